#include "shell/executable_path.h"

#include <wx/filefn.h>

wxFileName ResolveExecutable(const wxString& argv0) {
    wxFileName file;
    file.Assign(argv0, wxPATH_NATIVE);
    if (!wxIsAbsolutePath(file.GetFullPath()) && !argv0.Contains(wxFILE_SEP_PATH)) {
        wxPathList path;
        path.AddEnvList("PATH");
        file.Assign(path.FindAbsoluteValidPath(argv0), wxPATH_NATIVE);
    }
    file.Normalize(wxPATH_NORM_ENV_VARS | wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE |
                       wxPATH_NORM_LONG | wxPATH_NORM_SHORTCUT,
                   wxEmptyString, wxPATH_NATIVE);
    return file;
}
