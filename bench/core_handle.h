// The benchmark's only door to the core's own API: a Core built for an
// executable path (whose folder holds "plugins"), started and stopped. No
// other file of the bench includes a header of the core, so a change of the
// core's names or namespace is adapted here alone.
#pragma once

#include <memory>
#include <string>

namespace zv::bench {

// The framework the core logs through, initialised for the life of the
// object; one, on the main thread, before any CoreHandle.
class CoreFramework {
public:
    CoreFramework();
    ~CoreFramework();
    CoreFramework(const CoreFramework&) = delete;
    CoreFramework& operator=(const CoreFramework&) = delete;
    bool ok() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One Core at a time per process (the host callback serves the last one
// built). The destructor stops a started core.
class CoreHandle {
public:
    explicit CoreHandle(const std::string& executablePath);
    ~CoreHandle();
    CoreHandle(const CoreHandle&) = delete;
    CoreHandle& operator=(const CoreHandle&) = delete;

    bool Start();
    void Stop();

private:
    struct State;
    std::unique_ptr<State> state_;
    bool started_ = false;
};

}  // namespace zv::bench
