// Opening the loaded plugins and publishing the module status document.
//
// Runs on the start-up thread after loading and before the worker threads
// start; the document is queued behind whatever plugins posted so far and
// reaches every plugin as IOCTL operation 2.
#pragma once

namespace zv {

struct Core;

inline constexpr unsigned kModuleStatusAddress = 0x1000010u;

// Calls every Open in table order, timing each, then posts the document.
// True once the document has been posted.
bool OpenPlugins(Core& core);

}  // namespace zv
