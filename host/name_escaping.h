// How the core shows bytes that name a file (a plugin's name, a path, a
// loader message quoting one) in log lines and in the module status
// document: one rule for both, so an operator can match the two.
//
// The result is valid UTF-8 without any control character, so a name can
// neither forge a log line nor break the document, and the original bytes
// can be told back from it exactly:
//  - a backslash becomes \\ (two backslashes);
//  - tab, line feed and carriage return become \t, \n and \r;
//  - every other byte that is not part of a shown character becomes \xHH,
//    two lower-case hexadecimal digits;
//  - shown characters stay as they are: every well-formed UTF-8 sequence
//    (shortest form, no surrogates, at most U+10FFFF) except the controls
//    U+0000 to U+001F and U+007F to U+009F, the line and paragraph
//    separators U+2028 and U+2029, the bidirectional controls U+202A to
//    U+202E and U+2066 to U+2069, and U+FFFE and U+FFFF (no XML
//    characters). Such a character is escaped byte by byte.
// Printable ASCII and printable UTF-8 names thus come out unchanged.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include <wx/string.h>

namespace zv {

std::string EscapedName(std::string_view bytes);

// The same text as a framework string, for the log functions.
inline wxString LoggedName(std::string_view bytes) { return wxString::FromUTF8(EscapedName(bytes)); }

}  // namespace zv
