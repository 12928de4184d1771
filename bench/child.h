// Measurements that need a fresh process: resident size depends on what
// malloc and the kernel kept from earlier rows, so each memory figure runs
// in a new run of this program ("--child=NAME --key=value ..."), which
// prints its results as one line of key=value pairs.
#pragma once

#include <map>
#include <string>

namespace zv::bench {

using ChildValues = std::map<std::string, std::string>;
using ChildResult = std::map<std::string, double>;

// Runs the child and returns what it printed; throws when it fails.
ChildResult RunChild(const std::string& name, const ChildValues& values);

// In the child: the result line.
void PrintChildResult(const ChildResult& result);

}  // namespace zv::bench
