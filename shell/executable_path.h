// Where the program's own executable is, from argv[0]: an absolute name as
// it stands; a name with a directory part relative to the working directory
// (as the shell that started it resolved it); a bare name by a search of
// PATH. Normalised: dots and tilde resolved, absolute. Empty when a bare
// name is found nowhere on PATH.
#pragma once

#include <wx/filename.h>
#include <wx/string.h>

wxFileName ResolveExecutable(const wxString& argv0);
