// Sends this process's standard output into a temporary file while the
// object lives, so that a test can read what a plugin printed.
//
// Only what goes through file descriptor 1 is captured (stdio included,
// since every write is flushed first); nothing the test framework prints
// while a capture is active reaches the terminal, so assert after
// Restore().
#pragma once

#include <string>

class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything captured so far.
    std::string Text() const;
    // Standard output goes back where it went before; Text() still works.
    void Restore();

private:
    int savedStdout_;
    int file_;
};
