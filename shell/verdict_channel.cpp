#include "shell/verdict_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace zv {

namespace {

using Clock = std::chrono::steady_clock;

// How often the service's process is looked at without a pidfd.
constexpr std::chrono::milliseconds kLookEvery(100);

// The descriptor moved to 3 or above, close-on-exec; -1 on failure.
int AboveStandardDescriptors(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return moved;
}

void Close(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Without a pidfd: the process no longer exists, or only as a zombie.
bool Gone(pid_t pid) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
    if (stat == nullptr) return false;
    char line[512];
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    if (!read) return false;
    // "pid (name) S ...": the name may hold anything, so look after the last ')'.
    const char* close = std::strrchr(line, ')');
    return close != nullptr && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X');
}

}  // namespace

VerdictChannel::VerdictChannel() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    reading_ = AboveStandardDescriptors(ends[0]);
    writing_ = AboveStandardDescriptors(ends[1]);
    if (reading_ < 0 || writing_ < 0) {
        Close(reading_);
        Close(writing_);
    }
}

VerdictChannel::~VerdictChannel() {
    Close(reading_);
    Close(writing_);
}

void VerdictChannel::KeepReadingEnd() { Close(writing_); }

void VerdictChannel::KeepWritingEnd() { Close(reading_); }

void VerdictChannel::Send(int value) {
    if (writing_ < 0) return;
    // Fewer bytes than PIPE_BUF: written whole or not at all.
    ssize_t written;
    do {
        written = write(writing_, &value, sizeof value);
    } while (written < 0 && errno == EINTR);
    Close(writing_);
}

std::optional<int> VerdictChannel::Wait(pid_t service, std::chrono::milliseconds timeout) {
    if (reading_ < 0) return std::nullopt;
    // Fails on kernels before 5.3, where a sandbox refuses the call, or when
    // the process has been reaped already (then the looks below see it gone).
    // Called directly: the C library's declaration has no C linkage in C++.
    int process = static_cast<int>(syscall(SYS_pidfd_open, service, 0));
    const auto deadline = Clock::now() + timeout;
    bool serviceGone = false;
    std::optional<int> verdict;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Once the service is gone, one last look at what it may have sent.
        int wait = serviceGone ? 0 : static_cast<int>(std::max<long long>(left.count(), 0));
        if (process < 0 && !serviceGone) wait = std::min(wait, static_cast<int>(kLookEvery.count()));
        pollfd watched[2] = {{reading_, POLLIN, 0}, {process, POLLIN, 0}};
        const int ready = poll(watched, 2, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (watched[0].revents != 0) {
            int value = 0;
            ssize_t read;
            do {
                read = ::read(reading_, &value, sizeof value);
            } while (read < 0 && errno == EINTR);
            // Anything but a whole value: the end of the pipe, every writer gone.
            if (read == sizeof value) verdict = value;
            break;
        }
        if (serviceGone || left.count() <= 0) break;
        serviceGone = process >= 0 ? watched[1].revents != 0 : Gone(service);
    }
    Close(process);
    Close(reading_);
    return verdict;
}

}  // namespace zv
