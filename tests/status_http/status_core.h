// The real executable run in the foreground from a folder of its own, with
// the status plugin, a configuration file the test writes and fixture
// plugins, and the ways a test talks to it over loopback.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../shell/running_instance.h"
#include "support/plugin_folder.h"

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

struct HttpReply {
    int status = 0;  // 0: no HTTP answer at all
    std::string body;
    std::string headers;
};

class StatusCore {
public:
    // config is the configuration file's text; every "@PORT@" in it becomes
    // a free port. plugins: (fixture, file name) pairs installed beside the
    // status plugin, which is left out when withStatus is false.
    StatusCore(std::string config, const std::vector<std::pair<std::string, std::string>>& plugins,
               bool withStatus = true);
    ~StatusCore();

    int port() const { return port_; }
    const std::string& root() const { return folder_.root(); }
    std::string configPath() const { return folder_.root() + "/status-http.conf"; }
    std::string Url(const std::string& path) const;

    // Starts the core; true once the server accepts connections (or, with
    // expectListening false, once fixture reports the document). Where the
    // port was taken meanwhile, it starts the core again on another port,
    // twice at most, when the configuration came with "@PORT@".
    bool Start(const std::string& fixtureName, bool expectListening = true);
    // Closes the core's input and waits for its exit status.
    int Stop();
    std::string Error() const;

    // The module status document fixture file name received, "" if none.
    std::string DocumentSeenBy(const std::string& fileName) const;

    // curl with the given extra arguments; the body is kept.
    HttpReply Fetch(const std::string& path, const std::vector<std::string>& curlArguments = {}) const;

    // The addresses, as text, on which the running core itself listens on
    // port(), from the kernel's socket tables. A test that asks whether the
    // core serves some address must ask this way and not by connecting:
    // another test's server may hold the same port on that address.
    std::vector<std::string> ListeningAddresses() const;

private:
    bool StartOnce(const std::string& fixtureName, bool expectListening);
    void WriteConfig() const;  // config_ with the current port

    PluginFolder folder_;
    std::string config_;
    int port_ = 0;
    std::string executable_;
    std::unique_ptr<RunningInstance> instance_;
};

// Sends raw bytes to 127.0.0.1:port and reads until the server closes the
// connection or waitMs passes. The status is that of the first line.
HttpReply RawExchange(int port, const std::string& request, int waitMs = 10000);

// Runs a Python script of the test's source folder with Debian's python3 (where
// its packages are, whatever else is first on PATH) with input on stdin;
// its standard output.
std::string RunPython(const std::string& script, const std::vector<std::string>& arguments, const std::string& input);

std::string FileText(const std::string& path);
