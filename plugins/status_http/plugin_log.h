// Where the plugin's few messages go: standard error while it leads
// somewhere (the core in the foreground), the system log otherwise (the
// core as a service, whose standard error is /dev/null).
#pragma once

#include <string>

namespace status_http {

void LogError(const std::string& line);

}  // namespace status_http
