// Where the core's own executable lies, as the bytes the file system knows
// it by: from the Core's executableBytes when set, otherwise from
// executablePath through the file-name conversion (which keeps every UTF-8
// name). Main thread, like the Core's Start.
#pragma once

#include <string>

namespace zv {

struct Core;

// The folder, without a trailing separator: "" for the root, or when no
// executable was found.
std::string ExecutableFolder(const Core& core);

// The file name without its folder.
std::string ExecutableFileName(const Core& core);

}  // namespace zv
