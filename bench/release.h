// The cost of one release: a keeper answers Keep 1 to `releases` events
// with a 16-byte payload, then posts one EVENT_RELEASE per payload, back to
// back on one thread; the figure is the time of all of them divided by
// their number. Measured on a fresh core with no request handle used
// before, and with handlesBeforeRelease distinct handles used before (by
// requests that no plugin takes), the same number of releases in each, so
// that the two rows differ in nothing else. The reference design releases the same
// way beside the first; it has no request handles.
#pragma once

#include <string>
#include <vector>

#include "options.h"
#include "table.h"

namespace zv::bench {

std::vector<std::string> ReleaseRowIds();
void MeasureRelease(const Plan& plan, Table& table);

}  // namespace zv::bench
