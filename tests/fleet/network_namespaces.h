// A private network for a test: one network namespace per host, each with
// an interface eth0 on one switch (a Linux bridge in a namespace of its
// own), addresses 10.213.0.<n>/24. Nothing of it touches the machine's own
// network: the switch and every host live only in their namespaces, which
// the destructor deletes.
//
// A process joins a host by being started from a thread that has entered
// the host's namespace (RunIn): a child inherits the namespace of the thread
// that forks it, and keeps it after exec.
//
// Needs the ip command and the right to make namespaces (root, with
// CAP_SYS_ADMIN and CAP_NET_ADMIN); Create says why not otherwise.
#pragma once

#include <functional>
#include <string>
#include <vector>

class NetworkNamespaces {
public:
    NetworkNamespaces();
    ~NetworkNamespaces();
    NetworkNamespaces(const NetworkNamespaces&) = delete;
    NetworkNamespaces& operator=(const NetworkNamespaces&) = delete;

    // Makes the switch. False, with reason() saying why, where this
    // process may not make namespaces.
    bool Create();
    // Adds a host on the switch; returns its address (10.213.0.<n>), empty
    // on failure (see reason()).
    std::string AddHost(const std::string& name);
    // Runs work on a thread of its own inside the host's namespace; false
    // when the thread could not enter it.
    bool RunIn(const std::string& name, const std::function<void()>& work);

    const std::string& reason() const { return reason_; }

private:
    std::string NamespaceOf(const std::string& host) const;
    // Runs ip with these arguments, without a shell; false (reason set) when
    // it does not exit with 0.
    bool Ip(const std::vector<std::string>& arguments);

    std::string prefix_;  // unique to this test process
    std::string ip_;      // the ip command's path; empty when there is none
    std::vector<std::string> namespaces_;
    int hosts_ = 0;
    std::string reason_;
};
