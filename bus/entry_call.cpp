#include "bus/entry_call.h"

#include <exception>

#include "bus/notice.h"

namespace zv {

void ReportEscapedException(const char* plugin, const char* entryName) noexcept {
    try {
        throw;
    } catch (const std::exception& thrown) {
        char message[200];
        CopyPrintableAscii(thrown.what(), message, sizeof message);
        Notice(NoticeLevel::kError, "plugin %s: %s threw a C++ exception: %s", plugin, entryName, message);
    } catch (...) {
        Notice(NoticeLevel::kError, "plugin %s: %s threw an exception", plugin, entryName);
    }
}

}  // namespace zv
