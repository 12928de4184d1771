/*
 * Splits the executable's path at its last slash into folder and file name, preferring the Core's
 * raw bytes to its wxFileName.
 */
#include "host/executable_location.h"

#include <wx/strconv.h>

#include "host/core.h"

namespace zv {

std::string ExecutableFolder(const Core& core) {
    if (core.executableBytes.empty()) return std::string(core.executablePath.GetPath(wxPATH_GET_VOLUME).fn_str());
    const std::string::size_type slash = core.executableBytes.rfind('/');
    // "/opt/zv/core" gives "/opt/zv"; a bare "core" gives "", and ExecutableFileName then returns
    // it whole.
    return slash == std::string::npos ? std::string() : core.executableBytes.substr(0, slash);
}

std::string ExecutableFileName(const Core& core) {
    if (core.executableBytes.empty()) return std::string(core.executablePath.GetFullName().utf8_str());
    const std::string::size_type slash = core.executableBytes.rfind('/');
    return slash == std::string::npos ? core.executableBytes : core.executableBytes.substr(slash + 1);
}

}  // namespace zv
