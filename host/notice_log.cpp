/*
 * Passes bus notices to the framework log by one of two routes: the usual wxLog dispatch on the
 * main thread, a remembered target under targetLock elsewhere. Installing stores the target before
 * setting the sink, and removal clears the sink before the target.
 */
#include "host/notice_log.h"

#include <cstdio>
#include <ctime>

#include <wx/log.h>
#include <wx/thread.h>
#include <wx/time.h>

#include "bus/notice.h"
#include "threads/mutex.h"

namespace zv {

namespace {

// Held for the whole LogRecord call, so clearing the pointer waits until a line being written is
// finished.
threads::mutex targetLock;
wxLog* target GUARDED_BY(targetLock) = nullptr;

wxLogLevel LevelOf(NoticeLevel level) {
    switch (level) {
        case NoticeLevel::kError: return wxLOG_Error;
        case NoticeLevel::kWarning: return wxLOG_Warning;
        case NoticeLevel::kMessage: return wxLOG_Message;
    }
    return wxLOG_Message;
}

void LogNotice(NoticeLevel level, const std::string& line) {
    const wxString text = wxString::FromUTF8(line.c_str());
    if (wxThread::IsMain()) {
        wxLog::OnLog(LevelOf(level), text, std::time(nullptr));
        return;
    }
    // Straight to the target, one line at a time.
    threads::scoped_lock hold(targetLock);
    if (target != nullptr) {
        wxLogRecordInfo info;
        // One clock reading feeds both fields: 5999 ms gives 5 s.
        info.timestampMS = wxGetUTCTimeMillis().GetValue();
        info.timestamp = static_cast<time_t>(info.timestampMS / 1000);
        target->LogRecord(LevelOf(level), text, info);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

}  // namespace

void InstallNoticeLog() {
    // Fetched before locking, as this may create a target.
    wxLog* active = wxLog::GetActiveTarget();
    {
        threads::scoped_lock hold(targetLock);
        target = active;
    }
    SetNoticeSink(&LogNotice);
}

void RemoveNoticeLog() {
    SetNoticeSink(nullptr);
    threads::scoped_lock hold(targetLock);
    target = nullptr;
}

}  // namespace zv
