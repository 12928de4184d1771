// The module status document: the core with its version and every plugin of
// the table with its open code and its load and open times, as compact XML
// (no indentation, no line breaks), the way plugins learn which modules run.
#pragma once

#include <string>
#include <vector>

#include "bus/plugin_table.h"

namespace zv {

// The project version in four numbers, "4.0.7.20335" (host/core_version.h).
std::string CoreVersionText();

// The printed document; executableName is the file name without directory.
// File names are bytes, shown escaped as in the log (host/name_escaping.h),
// so the text is well-formed XML 1.0 whatever bytes they hold.
std::string ModuleStatusDocument(const std::string& executableName, const std::vector<PluginRecord>& plugins);

}  // namespace zv
