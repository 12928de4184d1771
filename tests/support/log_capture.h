// Captures what the framework's log functions write on the main thread,
// for as long as the object lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <wx/log.h>

struct LogLine {
    wxLogLevel level;
    std::string text;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> Lines();
    // Lines at level, in order.
    std::vector<std::string> At(wxLogLevel level);

private:
    class Target;
    Target* target_;
    wxLog* previous_;
};
