/*
 * Passes the framework's log records to syslog(): both constructors and Reopen() go through
 * OpenLog(), and both overrides end in DoLogRecord(), which maps the level with PriorityOf().
 */
#include "shell/log_syslog.h"

wxLogSyslog::wxLogSyslog() : identity("UNKNOWN"), identityBytes(identity.utf8_str()) { OpenLog(); }

// identityBytes is made from identity, so identity has to be declared first in the class.
wxLogSyslog::wxLogSyslog(const char* ident)
    : identity(ident != nullptr ? wxString::FromUTF8(ident) : wxString()), identityBytes(identity.utf8_str()) {
    OpenLog();
}

// The body runs before the members are destroyed, so the log is closed while identityBytes still
// exists.
wxLogSyslog::~wxLogSyslog() { closelog(); }

void wxLogSyslog::OpenLog() { openlog(identityBytes.data(), LOG_PID | LOG_CONS, LOG_DAEMON); }

int wxLogSyslog::PriorityOf(wxLogLevel level) {
    switch (level) {
        case wxLOG_FatalError: return LOG_CRIT;
        case wxLOG_Error: return LOG_ERR;
        case wxLOG_Warning: return LOG_WARNING;
        case wxLOG_Message: return LOG_INFO;
        case wxLOG_Status: return LOG_NOTICE;
        case wxLOG_Info: return LOG_INFO;
        case wxLOG_Debug: return LOG_DEBUG;
        case wxLOG_Trace: return LOG_DEBUG;
        default: return LOG_INFO;
    }
}

void wxLogSyslog::DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo&) {
    // The text is data, never the format: a '%' reaches the log unchanged.
    syslog(PriorityOf(level), "%s", static_cast<const char*>(message.utf8_str()));
}

void wxLogSyslog::DoLogText(const wxString& message) { DoLogRecord(wxLOG_Message, message, wxLogRecordInfo()); }
