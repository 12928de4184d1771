// How the log shows a plugin ID: eight upper-case hexadecimal digits, and
// after them the four bytes as letters, most significant first, when every
// one is printable ASCII (0x20 to 0x7E): "0x42454154 (BEAT)", "0x00000001".
// Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace zv {

std::string IdText(uint32_t id);

}  // namespace zv
