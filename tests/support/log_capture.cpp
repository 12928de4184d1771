/*
 * Swaps in a log target that stores each record as UTF-8 text, and puts the previous target back
 * before deleting its own, so the framework never holds a dangling one.
 */
#include "support/log_capture.h"

class LogCapture::Target : public wxLog {
public:
    std::mutex lock;
    std::vector<LogLine> lines;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo&) override {
        std::lock_guard<std::mutex> hold(lock);
        lines.push_back({level, std::string(message.utf8_str())});
    }
};

LogCapture::LogCapture() : target_(new Target), previous_(wxLog::SetActiveTarget(target_)) {}

LogCapture::~LogCapture() {
    wxLog::SetActiveTarget(previous_);
    delete target_;
}

std::vector<LogLine> LogCapture::Lines() {
    // Flushing can deliver held-back records through DoLogRecord, which takes the same
    // non-recursive lock, so it must come first.
    wxLog::FlushActive();
    std::lock_guard<std::mutex> hold(target_->lock);
    return target_->lines;
}

std::vector<std::string> LogCapture::At(wxLogLevel level) {
    std::vector<std::string> texts;
    for (const LogLine& line : Lines())
        if (line.level == level) texts.push_back(line.text);
    return texts;
}
