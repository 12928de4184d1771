// Start and Stop, each timed on its own, with 1 and with 200 plugins: file
// copies of the receiver plugin, which needs no configuration (it names
// itself after its path, so the benchmark never opens the copies before the
// core does) and stops at once. A fresh Core per run; one unmeasured run
// first. The limit is the dynamic loader alone: dlopen and dlsym of every
// copy beside Start, dlclose of every copy beside Stop.
#pragma once

#include <string>
#include <vector>

#include "options.h"
#include "table.h"

namespace zv::bench {

std::vector<std::string> LifecycleRowIds();
void MeasureLifecycle(const Plan& plan, Table& table);

}  // namespace zv::bench
