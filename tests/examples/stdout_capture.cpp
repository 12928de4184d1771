/*
 * Points descriptor 1 at an already unlinked temporary file and keeps a duplicate of the old
 * descriptor, which is -1 once Restore() has run, so that the destructor can call it again.
 */
#include "examples/stdout_capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

StdoutCapture::StdoutCapture() {
    char path[] = "/tmp/zv-stdout-XXXXXX";
    file_ = mkstemp(path);
    if (file_ < 0) throw std::runtime_error("mkstemp failed");
    unlink(path);
    // Text still buffered here would otherwise be flushed into the capture later.
    std::fflush(stdout);
    savedStdout_ = dup(STDOUT_FILENO);
    dup2(file_, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() {
    Restore();
    close(file_);
}

void StdoutCapture::Restore() {
    if (savedStdout_ < 0) return;
    std::fflush(stdout);
    dup2(savedStdout_, STDOUT_FILENO);
    close(savedStdout_);
    savedStdout_ = -1;
}

std::string StdoutCapture::Text() const {
    std::fflush(stdout);
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
        // Descriptor 1 shares this file's offset; pread leaves it alone, so later output still
        // lands at the end.
        const ssize_t n = pread(file_, buffer, sizeof buffer, offset);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
    return text;
}
