/*
 * Checks a user name and password against the wanted name and a crypt hash. Texts are compared to
 * the end even after a mismatch, so the time taken does not tell how much of a guess was right.
 */
#include "password_check.h"

#include <crypt.h>

#include <memory>

namespace status_http {

bool SameText(const std::string& a, const std::string& b) {
    // Unequal lengths count as a difference from the start, since a missing character is compared
    // as 0 and would match a real zero byte.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const std::string& longer = a.size() >= b.size() ? a : b;
    const std::string& shorter = a.size() >= b.size() ? b : a;
    for (size_t i = 0; i < longer.size(); ++i) {
        const unsigned char other = i < shorter.size() ? static_cast<unsigned char>(shorter[i]) : 0;
        difference |= static_cast<unsigned char>(static_cast<unsigned char>(longer[i]) ^ other);
    }
    return difference == 0;
}

bool CredentialsMatch(const std::string& user, const std::string& password, const std::string& wantedUser,
                      const std::string& wantedHash) {
    // The hash is computed whatever the user name, so a wrong name costs as
    // long as a wrong password.
    auto data = std::make_unique<crypt_data>();
    // The stored hash also serves as the setting, as it names the method and salt; the right
    // password therefore reproduces it whole.
    const char* hashed = crypt_rn(password.c_str(), wantedHash.c_str(), data.get(), sizeof *data);
    const bool passwordOk = hashed != nullptr && SameText(hashed, wantedHash);
    const bool userOk = SameText(user, wantedUser);
    return passwordOk && userOk;
}

}  // namespace status_http
