#include "host/name_escaping.h"

#include <cstdint>

namespace zv {

namespace {

// Length of the well-formed UTF-8 sequence at the start of bytes and its
// code point; 0 when there is none.
size_t DecodeUtf8(std::string_view bytes, char32_t& codePoint) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    const uint8_t lead = byte(0);
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (bytes.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        const uint8_t next = byte(i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    return length;
}

bool Shown(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    if (c == 0x2028 || c == 0x2029) return false;
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return false;
    return c != 0xFFFE && c != 0xFFFF;
}

void AppendHex(std::string& text, uint8_t byte) {
    constexpr char kDigits[] = "0123456789abcdef";
    text += "\\x";
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
}

}  // namespace

std::string EscapedName(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const char c = bytes[i];
        const auto byte = static_cast<uint8_t>(c);
        if (c == '\\') {
            text += "\\\\";
        } else if (c == '\t') {
            text += "\\t";
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\r') {
            text += "\\r";
        } else if (byte < 0x80) {
            if (Shown(byte))
                text += c;
            else
                AppendHex(text, byte);
        } else {
            char32_t codePoint = 0;
            const size_t length = DecodeUtf8(bytes.substr(i), codePoint);
            if (length > 0 && Shown(codePoint)) {
                text.append(bytes.substr(i, length));
                i += length;
                continue;
            }
            // A character that is not shown goes byte by byte; a byte that
            // begins no well-formed sequence goes alone.
            for (size_t k = 0; k < (length > 0 ? length : 1); ++k) AppendHex(text, static_cast<uint8_t>(bytes[i + k]));
            i += length > 0 ? length : 1;
            continue;
        }
        ++i;
    }
    return text;
}

}  // namespace zv
