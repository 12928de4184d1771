// The embedded HTTP server: its own threads (the library's), limits from
// the settings, and the four answers.
#pragma once

#include <functional>
#include <string>

#include "settings.h"

struct MHD_Daemon;

namespace status_http {

struct Answer {
    std::string body;
    const char* contentType;
};

// Gives the body for a path the service knows; called on the server's
// thread.
using Responder = std::function<bool(const std::string& path, Answer& answer)>;

class HttpService {
public:
    HttpService() = default;
    ~HttpService() { Stop(); }
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;

    // Listens as the settings say; false with a line for the log in error.
    bool Start(const Settings& settings, Responder responder, std::string& error);
    // Stops listening and joins the server's threads.
    void Stop();

    const Settings& settings() const { return settings_; }
    const Responder& responder() const { return responder_; }

private:
    Settings settings_;
    Responder responder_;
    MHD_Daemon* daemon_ = nullptr;
};

}  // namespace status_http
