// What the table was measured on: processors (online, and usable by this
// process), the CPU model from /proc/cpuinfo, the kernel, the load average
// (other work on a shared machine shows there), and how the bench was built.
#pragma once

#include <string>

namespace zv::bench {

std::string DescribeMachine();
std::string LoadAverage();

}  // namespace zv::bench
