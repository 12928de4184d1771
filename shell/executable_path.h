// Where the program's own executable is, from argv[0]:
//  - an absolute name as it stands, without any search;
//  - a name with a directory part relative to the working directory, as the
//    shell that started it resolved it;
//  - a bare name by a search of the PATH list, first match wins.
// The result is normalised (dots and tilde resolved, absolute). Its name is
// empty when a bare name is found nowhere on the PATH, or argv[0] is empty.
//
// Both inputs are taken as the bytes the process received, not as text the
// framework decoded: it garbles a non-ASCII argv[0] under the C locale, and
// it reads PATH by the C library's locale, which the program never sets, so
// one non-ASCII entry empties the whole list. Bytes become file names by the
// conversion the core uses to turn file names back into bytes, so every
// UTF-8 name comes back unchanged; names that are not UTF-8 do not survive
// that conversion.

#pragma once

#include <string>

#include <wx/filename.h>

namespace zv {

// searchPath is the PATH value (entries separated by ':' only, an empty
// entry meaning the working directory), or null when PATH is unset.
wxFileName ResolveExecutable(const std::string& argv0, const char* searchPath);

// The same resolution kept in bytes from end to end, so that it holds for
// names that are not UTF-8 too: the absolute path with "." and ".." segments
// and repeated separators resolved by the text alone, or empty in the cases
// above. The PATH search takes the first entry holding a regular file (or a
// link to one) of that name. Unlike the wxFileName, it expands neither
// environment variables nor a tilde: it is the path the file has.
std::string ResolveExecutableBytes(const std::string& argv0, const char* searchPath);

// Makes the executable's folder the working directory: by the byte path
// when there is one (a folder whose name is not UTF-8 cannot be named by
// the wxFileName), else by the wxFileName. A failure is not reported: the
// process stays where it is.
void EnterExecutableFolder(const wxFileName& executableFile, const std::string& executableBytes);

// argv[0] exactly as main received it (empty when there was none). main
// keeps it before handing the command line to the framework.
void KeepArgumentZero(const char* argv0);
const std::string& ArgumentZero();

}  // namespace zv
