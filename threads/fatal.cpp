#include "threads/fatal.h"

#include <cstdio>
#include <unistd.h>

namespace zv::threads {

void fatal(int code, const char* message) {
    char line[256];
    int length = std::snprintf(line, sizeof line, "\nInternal [%04x]: %s\n", code, message);
    if (length < 0) length = 0;
    if (length > static_cast<int>(sizeof line) - 1) length = static_cast<int>(sizeof line) - 1;
    // One write(2): stdio buffers or locks may be in any state by now.
    ssize_t ignored = ::write(STDERR_FILENO, line, static_cast<size_t>(length));
    (void)ignored;
    ::_exit(1);
}

}  // namespace zv::threads
