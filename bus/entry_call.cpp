/*
 * Turns a plugin call's abnormal end into a notice naming plugin and entry point.
 */
#include "bus/entry_call.h"

#include <exception>

#include "bus/notice.h"

namespace zv {

void ReportEscapedException(const char* plugin, const char* entryName) noexcept {
    try {
        // Rethrows what CallEntry's handler caught, to learn its type; with no exception being
        // handled, this would terminate the process.
        throw;
    } catch (const std::exception& thrown) {
        char message[200];
        CopyPrintableAscii(thrown.what(), message, sizeof message);
        Notice(NoticeLevel::kError, "plugin %s: %s threw a C++ exception: %s", plugin, entryName, message);
    } catch (...) {
        Notice(NoticeLevel::kError, "plugin %s: %s threw an exception", plugin, entryName);
    }
}

void ReportThreadEnded(const char* plugin, const char* entryName, bool fatal) noexcept {
    // CallEntry aborts right after the fatal notice; otherwise it rethrows, and the unwinding goes
    // on.
    if (fatal)
        Notice(NoticeLevel::kError, "plugin %s: %s ended one of the core's own threads; the core cannot go on", plugin,
               entryName);
    else
        Notice(NoticeLevel::kWarning, "plugin %s: %s ended the thread it was called on", plugin, entryName);
}

}  // namespace zv
