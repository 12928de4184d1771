// A test's own reference to one probe instance: opened before the core
// opens the same file, so the test can configure it first and read its
// record of calls after the core has unloaded it.
#pragma once

#include <string>

#include "fixtures/probe_control.h"

class ProbeHandle {
public:
    explicit ProbeHandle(const std::string& path);
    ~ProbeHandle();
    ProbeHandle(const ProbeHandle&) = delete;
    ProbeHandle& operator=(const ProbeHandle&) = delete;

    ProbeControl* operator->() const { return control_; }
    ProbeControl& operator*() const { return *control_; }

private:
    void* library_;
    ProbeControl* control_;
};
