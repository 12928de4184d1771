// A private MQTT broker for a test: the system's mosquitto executable run on
// a free loopback port with a configuration file the test writes, in a
// throw-away folder. Started and stopped by its PID only; a restart keeps
// the port, so that clients find it again.
#pragma once

#include <sys/types.h>

#include <string>

struct MqttBrokerOptions {
    // Empty: anonymous clients are allowed. Otherwise a password file made
    // with mosquitto_passwd.
    std::string passwordFile;
    // TLS: all three set turns the listener into a TLS one.
    std::string caFile, certFile, keyFile;
    bool requireClientCertificate = false;
    // Keeps sessions and retained messages across a restart.
    bool persistence = false;
    // Lines appended to the configuration as they are, e.g. a bridge to
    // another broker (connection, address, topic).
    std::string extraConfiguration;
};

class MqttBroker {
public:
    static constexpr const char* kExecutable = "/usr/sbin/mosquitto";

    explicit MqttBroker(MqttBrokerOptions options = {});
    ~MqttBroker();
    MqttBroker(const MqttBroker&) = delete;
    MqttBroker& operator=(const MqttBroker&) = delete;

    // Whether the executable is there at all (tests skip otherwise).
    static bool Installed();

    // Starts the broker and waits (bounded) until it accepts connections.
    // False, with reason() saying why, when it does not. A first start may
    // move to another port when the one chosen was taken meanwhile: read
    // port() after it.
    bool Start();
    // SIGTERM, then SIGKILL when it has not ended within a few seconds.
    void Stop();
    // SIGKILL at once: a broker that vanishes without a word.
    void Kill();
    bool Restart() {
        Stop();
        return Start();
    }

    bool running() const { return pid_ > 0; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::string& folder() const { return folder_; }
    const std::string& reason() const { return reason_; }
    // What the broker wrote to its log file so far.
    std::string Log() const;

private:
    void WriteConfiguration() const;
    void EndWith(int signal);

    MqttBrokerOptions options_;
    std::string folder_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool started_ = false;  // once running, the port is for good
    int portChanges_ = 0;
    std::string reason_;
};

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
int FreeLoopbackPort();
// Waits (bounded) until something accepts TCP connections on 127.0.0.1:port.
bool AcceptsConnections(int port, int timeoutMs);
