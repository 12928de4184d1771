// HTTP Basic credentials against the configured user and crypt(3) hash.
#pragma once

#include <string>

namespace status_http {

// Constant time in the length of the shorter text's partner: no early exit
// on the first differing byte.
bool SameText(const std::string& a, const std::string& b);
bool CredentialsMatch(const std::string& user, const std::string& password, const std::string& wantedUser,
                      const std::string& wantedHash);

}  // namespace status_http
