// A mosquitto broker for the bridge rows: started by the benchmark on a
// free loopback port with a configuration file it writes, stopped by its
// PID. Throws std::runtime_error when it does not come up.
#pragma once

#include <sys/types.h>

#include <string>

namespace zv::bench {

// Where Debian puts the broker.
inline constexpr const char* kBrokerProgram = "/usr/sbin/mosquitto";

class BrokerProcess {
public:
    explicit BrokerProcess(const std::string& folder);
    ~BrokerProcess();
    BrokerProcess(const BrokerProcess&) = delete;
    BrokerProcess& operator=(const BrokerProcess&) = delete;

    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace zv::bench
