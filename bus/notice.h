// How the bus reports what an operator must hear about (a plugin that threw,
// a call that could not be started, a backlog that refuses posts): one line
// of text and a severity, from whatever thread noticed it.
//
// The host installs the sink once, before the core starts; until then lines
// go to standard error. The sink must accept lines from any thread at any
// time. Text handed to Notice is already safe to show: plugin names as the
// host escaped them, and no control characters.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "threads/mutex.h"

namespace zv {

enum class NoticeLevel { kError, kWarning, kMessage };

using NoticeSink = void (*)(NoticeLevel level, const std::string& line);

void SetNoticeSink(NoticeSink sink);

// Never throws; a line that cannot be built is dropped.
void Notice(NoticeLevel level, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));

// Copies the printable ASCII of text from a plugin (an exception's message)
// into out, every other byte as '?', so that it cannot forge log lines.
// Truncates to fit; out is always terminated.
void CopyPrintableAscii(const char* text, char* out, size_t size) noexcept;

// Lets one line through per interval and counts the ones it held back, for
// warnings a misbehaving plugin could otherwise repeat thousands of times a
// second.
class NoticeLimiter {
public:
    explicit NoticeLimiter(std::chrono::steady_clock::duration interval) : interval_(interval) {}

    // True when a line may go out now; suppressed is then how many were
    // held back since the last one.
    bool Allow(unsigned long& suppressed) EXCLUDES(lock_);

private:
    const std::chrono::steady_clock::duration interval_;
    threads::mutex lock_;
    std::chrono::steady_clock::time_point next_ GUARDED_BY(lock_){};
    unsigned long held_ GUARDED_BY(lock_) = 0;
};

}  // namespace zv
