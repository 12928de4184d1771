// Read calls started per second by requests with fresh handles, to 1 and to
// 8 request-taking plugins: one posting thread posts requests back to back
// (no payload, a new handle each); each reader counts the calls first thing
// in Read. A run ends when every reader has counted every request. The
// limit is raw detached thread creation with the same accounting: one
// thread creates as many threads as the run makes Read calls, and the run
// ends when the last has started.
#pragma once

#include <string>
#include <vector>

#include "options.h"
#include "table.h"

namespace zv::bench {

std::vector<std::string> ReadCallRowIds();
void MeasureReadCalls(const Plan& plan, Table& table);
bool ProfileReadCalls(const Plan& plan, const std::string& id, const ProfileSpan& span);

}  // namespace zv::bench
