#pragma once

#include <string>

#include <wx/string.h>

namespace zv {

// File names are bytes: shown through the file-name encoding when they fit
// it, byte for byte otherwise.
inline wxString DisplayName(const std::string& name) {
    wxString shown(name.c_str(), *wxConvFileName);
    return shown.empty() && !name.empty() ? wxString::From8BitData(name.c_str()) : shown;
}

}  // namespace zv
