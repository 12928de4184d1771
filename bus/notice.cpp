/*
 * Formats a report into a fixed buffer and hands it to the installed sink, an atomic pointer that
 * can be swapped while other threads report; separate helpers filter plugin text and hold back
 * repeated warnings.
 */
#include "bus/notice.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace zv {

namespace {

void StandardErrorSink(NoticeLevel, const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

std::atomic<NoticeSink> sink{&StandardErrorSink};

}  // namespace

// Null restores standard error, so Notice can call the pointer unchecked.
void SetNoticeSink(NoticeSink newSink) { sink.store(newSink != nullptr ? newSink : &StandardErrorSink); }

void Notice(NoticeLevel level, const char* format, ...) noexcept {
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    // The result is the untruncated length: a line over 511 characters is cut short, not dropped.
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    try {
        sink.load()(level, std::string(line));
    } catch (...) {
        // Reporting must never take the bus down with it.
    }
}

void CopyPrintableAscii(const char* text, char* out, size_t size) noexcept {
    if (size == 0) return;
    size_t used = 0;
    // With size 4, three characters fit before the terminator; null text gives an empty string.
    for (const char* c = text; c != nullptr && *c != '\0' && used + 1 < size; ++c)
        out[used++] = *c >= 0x20 && *c < 0x7f ? *c : '?';
    out[used] = '\0';
}

bool NoticeLimiter::Allow(unsigned long& suppressed) {
    const auto now = std::chrono::steady_clock::now();
    threads::scoped_lock hold(lock_);
    if (now < next_) {
        ++held_;
        return false;
    }
    next_ = now + interval_;
    suppressed = held_;
    held_ = 0;
    return true;
}

}  // namespace zv
