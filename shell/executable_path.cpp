/*
 * Works out the program's own path from argument zero and the PATH list, once as a wxFileName and
 * once as undecoded bytes, and moves the process into its folder. KeepArgumentZero must have
 * stored the name before ArgumentZero hands it out. Both resolvers make relative paths absolute
 * against the working directory, so they have to run before EnterExecutableFolder changes it.
 */
#include "shell/executable_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/strconv.h>

namespace zv {

namespace {

std::string argumentZero;

wxString AsFileName(const std::string& bytes) { return wxString(bytes.c_str(), *wxConvFileName); }

// The PATH list as the shell reads it: ':' alone separates entries (the
// framework's own reader also splits at ';' and decodes by locale).
wxPathList SearchList(const char* searchPath) {
    wxPathList list;
    if (searchPath == nullptr) return list;
    const std::string value(searchPath);
    std::string::size_type begin = 0;
    for (;;) {
        const std::string::size_type end = value.find(':', begin);
        const std::string entry = value.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        // An empty entry means the working directory: "/a::/b" gives /a, . and /b, and an empty
        // list gives just the dot.
        list.Add(entry.empty() ? wxString(".") : AsFileName(entry));
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return list;
}

bool IsRegularFile(const std::string& path) {
    struct stat status;
    // stat follows symbolic links, so a link to a file counts, while a folder of that name is
    // passed over.
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

wxFileName ResolveExecutable(const std::string& argv0, const char* searchPath) {
    const wxString name = AsFileName(argv0);
    wxFileName file;
    file.Assign(name, wxPATH_NATIVE);
    // An empty name is searched for nowhere: the search takes it for a
    // folder and asserts.
    if (!argv0.empty() && !wxIsAbsolutePath(file.GetFullPath()) && argv0.find('/') == std::string::npos)
        file.Assign(SearchList(searchPath).FindAbsoluteValidPath(name), wxPATH_NATIVE);
    file.Normalize(wxPATH_NORM_ENV_VARS | wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE |
                       wxPATH_NORM_LONG | wxPATH_NORM_SHORTCUT,
                   wxEmptyString, wxPATH_NATIVE);
    return file;
}

std::string ResolveExecutableBytes(const std::string& argv0, const char* searchPath) {
    if (argv0.empty()) return {};
    std::string found = argv0;
    if (argv0.find('/') == std::string::npos) {
        found.clear();
        const std::string value(searchPath != nullptr ? searchPath : "");
        std::string::size_type begin = 0;
        // A null list is not searched at all, while an empty one yields a single empty entry and
        // so tries the working directory.
        while (searchPath != nullptr && found.empty()) {
            const std::string::size_type end = value.find(':', begin);
            const std::string entry = value.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
            const std::string candidate = (entry.empty() ? std::string(".") : entry) + "/" + argv0;
            if (IsRegularFile(candidate)) found = candidate;
            if (end == std::string::npos) break;
            begin = end + 1;
        }
        if (found.empty()) return {};
    }
    // std::filesystem paths are byte strings here: nothing is decoded.
    std::filesystem::path path(found);
    if (path.is_relative()) {
        std::error_code error;
        // On failure current_path gives an empty path here instead of throwing, and the result
        // stays relative.
        path = std::filesystem::current_path(error) / path;
    }
    // Folds . and .. as text without following links: /opt/x/../bin/app becomes /opt/bin/app.
    return path.lexically_normal().native();
}

void EnterExecutableFolder(const wxFileName& executableFile, const std::string& executableBytes) {
    if (!executableBytes.empty()) {
        const std::string::size_type slash = executableBytes.rfind('/');
        // For /app the slash is at 0 and the part before it is empty, so the root is named
        // outright.
        const std::string folder = slash == 0 || slash == std::string::npos ? "/" : executableBytes.substr(0, slash);
        if (chdir(folder.c_str()) != 0) {
            // Not reported, as with the framework's own change below.
        }
        // A failed change ends here too; the wxFileName is used only when there are no bytes.
        return;
    }
    wxLogNull quiet;
    wxSetWorkingDirectory(executableFile.GetPath(wxPATH_GET_VOLUME));
}

void KeepArgumentZero(const char* argv0) { argumentZero = argv0 != nullptr ? argv0 : ""; }

const std::string& ArgumentZero() { return argumentZero; }

}  // namespace zv
