/*
 * Formats an ID as hexadecimal, adding its bytes as letters where possible.
 */
#include "host/id_text.h"

#include <cstdio>

namespace zv {

std::string IdText(uint32_t id) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(id));
    std::string letters;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char byte = static_cast<char>((id >> shift) & 0xFF);
        // One unprintable byte drops all letters: 0x48454C00 stays hexadecimal only.
        if (byte < 0x20 || byte > 0x7E) return hex;
        letters += byte;
    }
    return std::string(hex) + " (" + letters + ")";
}

}  // namespace zv
