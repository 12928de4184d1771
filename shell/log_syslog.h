// A log target for the framework's logging that writes every message to the
// system log: one entry per message, the bare text (the system logger adds
// its own time stamp and the identity with the process ID), under
// LOG_DAEMON with LOG_PID | LOG_CONS, the priority taken from the level.
// Usable from any thread: it holds no state that changes after
// construction.
#pragma once

#include <syslog.h>

#include <wx/buffer.h>
#include <wx/log.h>
#include <wx/string.h>

class wxLogSyslog : public wxLog {
public:
    // Writes under the identity "UNKNOWN".
    wxLogSyslog();
    // Writes under identity; a null pointer gives the empty identity.
    explicit wxLogSyslog(const char* identity);
    // Closes the process's connection to the system logger.
    ~wxLogSyslog() override;

    // The syslog priority for a framework level; unknown levels, the
    // user-defined ones included, are LOG_INFO.
    static int PriorityOf(wxLogLevel level);

    // Opens the system log again with this target's identity and options:
    // an openlog() of other code (libdaemon's, for one) replaces them for
    // the whole process.
    void Reopen() { OpenLog(); }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;
    // Text logged without a level is written as a plain message.
    void DoLogText(const wxString& message) override;

private:
    void OpenLog();

    const wxString identity;
    // openlog() keeps the pointer it is given, so the bytes live as long as
    // this target.
    const wxCharBuffer identityBytes;
};
