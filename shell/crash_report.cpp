#include "shell/crash_report.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "bus/plugin_call_mark.h"

namespace zv {

namespace {

constexpr size_t kSignalCount = std::size(CrashReport::kSignals);
constexpr int kMaxFrames = 48;
// The report as it goes to standard error; the system log entry is the same
// text behind its header. 8 KiB is what system loggers take in one entry.
constexpr size_t kTextSize = 8192;
constexpr size_t kEntrySize = kTextSize + 256;
// How long a second crashing thread waits for the first one's report.
constexpr int kWaitTicks = 500;
constexpr long kWaitTickNanoseconds = 10'000'000;

// Set up before the handlers are installed, only read by them.
struct sigaction previousActions[kSignalCount];
const char* logIdentity = "";
sockaddr_un logAddress{};

// The thread that writes the report; 0 until one does.
std::atomic<pid_t> reporter{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read and written in a signal handler");

// Text in a fixed buffer, without allocation; cut short when it is full.
class Text {
public:
    Text(char* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

    void Add(const char* text, size_t length) {
        if (length > Room()) length = Room();
        std::memcpy(buffer_ + length_, text, length);
        length_ += length;
    }
    void Add(const char* text) { Add(text, std::strlen(text)); }
    void AddNumber(unsigned long value) {
        char digits[24];
        size_t count = 0;
        do {
            digits[sizeof digits - ++count] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        Add(digits + sizeof digits - count, count);
    }
    void AddAddress(const void* address) {
        char digits[2 + 2 * sizeof(uintptr_t)];
        uintptr_t value = reinterpret_cast<uintptr_t>(address);
        size_t count = 0;
        do {
            digits[sizeof digits - ++count] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value != 0);
        digits[sizeof digits - ++count] = 'x';
        digits[sizeof digits - ++count] = '0';
        Add(digits + sizeof digits - count, count);
    }

    // For writing into the buffer directly.
    char* End() { return buffer_ + length_; }
    size_t Room() const { return capacity_ - length_; }
    void Grow(size_t length) { length_ += length < Room() ? length : Room(); }

    const char* data() const { return buffer_; }
    size_t length() const { return length_; }

private:
    char* buffer_;
    size_t capacity_;
    size_t length_ = 0;
};

const char* SignalName(int signalNumber) {
    switch (signalNumber) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        default: return "?";
    }
}

// One frame a line, with the module and symbol where the loader knows them.
// backtrace_symbols_fd() writes only to a descriptor, so the lines go
// through a pipe into the text; without a pipe, the bare addresses.
void AddBacktrace(Text& text) {
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    int lines[2];
    if (pipe2(lines, O_NONBLOCK | O_CLOEXEC) == 0) {
        // Lines beyond what the pipe holds are lost, not waited for.
        backtrace_symbols_fd(frames, count, lines[1]);
        close(lines[1]);
        for (;;) {
            const ssize_t read = ::read(lines[0], text.End(), text.Room());
            if (read <= 0) break;
            text.Grow(static_cast<size_t>(read));
        }
        close(lines[0]);
        return;
    }
    for (int frame = 0; frame < count; ++frame) {
        text.AddAddress(frames[frame]);
        text.Add("\n");
    }
}

void WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t written = write(fd, data, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        length -= static_cast<size_t>(written);
    }
}

// What syslog() would send, without its time stamp: a datagram, or, where
// the logger listens on a stream socket, the entry ended by a zero byte.
void SendToSystemLog(const char* text, size_t length) {
    static char entryBuffer[kEntrySize];
    Text entry(entryBuffer, sizeof entryBuffer - 1);
    entry.Add("<");
    entry.AddNumber(LOG_DAEMON | LOG_CRIT);
    entry.Add(">");
    entry.Add(logIdentity);
    entry.Add("[");
    entry.AddNumber(static_cast<unsigned long>(getpid()));
    entry.Add("]: ");
    entry.Add(text, length);
    const sockaddr* address = reinterpret_cast<const sockaddr*>(&logAddress);
    const int datagram = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (datagram < 0) return;
    const bool sent =
        sendto(datagram, entry.data(), entry.length(), MSG_DONTWAIT | MSG_NOSIGNAL, address, sizeof logAddress) >= 0;
    const int error = errno;
    close(datagram);
    if (sent || error != EPROTOTYPE) return;

    const int stream = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (stream < 0) return;
    if (connect(stream, address, sizeof logAddress) == 0) {
        entryBuffer[entry.length()] = '\0';
        (void)send(stream, entry.data(), entry.length() + 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    close(stream);
}

void Report(int signalNumber) {
    static char textBuffer[kTextSize];
    Text text(textBuffer, sizeof textBuffer);
    text.Add("Fatal signal ");
    text.AddNumber(static_cast<unsigned long>(signalNumber));
    text.Add(" (");
    text.Add(SignalName(signalNumber));
    text.Add(") in ");
    if (const PluginCallMark* call = CurrentPluginCall()) {
        text.Add("plugin ");
        text.Add(call->file != nullptr ? call->file : "?");
        text.Add(", entry point ");
        text.Add(call->entry != nullptr ? call->entry : "?");
    } else {
        text.Add("core");
    }
    text.Add("\nBacktrace:\n");
    AddBacktrace(text);

    WriteAll(STDERR_FILENO, "\n", 1);
    WriteAll(STDERR_FILENO, text.data(), text.length());
    size_t length = text.length();
    while (length > 0 && text.data()[length - 1] == '\n') --length;
    SendToSystemLog(text.data(), length);
}

void RestorePreviousAction(int signalNumber) {
    for (size_t i = 0; i < kSignalCount; ++i) {
        if (CrashReport::kSignals[i] == signalNumber) sigaction(signalNumber, &previousActions[i], nullptr);
    }
}

void OnFatalSignal(int signalNumber, siginfo_t*, void*) {
    const int savedErrno = errno;
    pid_t none = 0;
    if (reporter.compare_exchange_strong(none, static_cast<pid_t>(syscall(SYS_gettid)))) {
        Report(signalNumber);
    } else {
        // The first thread's signal ends the process once its report is out.
        for (int tick = 0; tick < kWaitTicks; ++tick) {
            const timespec pause{0, kWaitTickNanoseconds};
            nanosleep(&pause, nullptr);
        }
    }
    // Blocked until the handler returns, then taken with the earlier action.
    RestorePreviousAction(signalNumber);
    raise(signalNumber);
    errno = savedErrno;
}

}  // namespace

CrashReport::CrashReport(const char* identity) {
    logIdentity = identity != nullptr ? identity : "";
    logAddress.sun_family = AF_UNIX;
    std::strncpy(logAddress.sun_path, "/dev/log", sizeof logAddress.sun_path - 1);
    void* warmUp[1];
    (void)backtrace(warmUp, 1);

    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    // The five are blocked in the handler: a fault in the report itself ends
    // the process at once, by the kernel, instead of running it again.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kSignals) sigaddset(&action.sa_mask, signalNumber);
    for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &previousActions[i]);
}

CrashReport::~CrashReport() {
    for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &previousActions[i], nullptr);
}

}  // namespace zv
