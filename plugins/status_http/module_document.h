// The module status document the core broadcasts at start, read back into
// rows for the page, the JSON and the metrics. The text itself is kept and
// served byte for byte; this is only a view of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace status_http {

struct ModuleRow {
    std::string file;  // as the document has it: escaped like the core's log
    uint32_t id = 0;
    bool opened = false;
    int32_t openCode = 0;
    bool hasTimes = false;  // the core's own row has no load and open times
    int64_t loadMillis = 0;
    int64_t openMillis = 0;
};

struct ModuleDocument {
    bool received = false;
    bool readable = false;
    std::string coreVersion;
    std::vector<ModuleRow> rows;  // the core first, then each plugin in table order
};

// True when a broadcast payload is a module status document.
bool LooksLikeModuleDocument(const char* data, size_t length);
ModuleDocument ReadModuleDocument(const std::string& text);

}  // namespace status_http
