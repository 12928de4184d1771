// The foreground run (-d / --debug): start the core, wait for one character
// on standard input (Enter, or end of input), stop the core.
#pragma once

namespace zv {
struct Core;
}

// 0 after a clean stop; 1 when the core did not start.
int RunInForeground(zv::Core& core);
