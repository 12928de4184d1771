// A throw-away installation for one Core: a temporary folder standing for
// the executable's folder, with "plugins" in it holding file copies of the
// bench plugins, one copy per plugin instance. Removed on destruction.
//
// A ControlHandle opens a copy before the core does, so the benchmark can
// fill in the plugin's control block before Start and read its counters
// while the core runs (and after, until the handle goes).
#pragma once

#include <string>

namespace zv::bench {

class PluginFolder {
public:
    PluginFolder();
    ~PluginFolder();
    PluginFolder(const PluginFolder&) = delete;
    PluginFolder& operator=(const PluginFolder&) = delete;

    // Where the executable would be: <root>/zizuvavizav (never created).
    std::string executable() const { return root_ + "/zizuvavizav"; }
    std::string plugins() const { return root_ + "/plugins"; }

    // Copies the bench plugin <plugin>.so into plugins/<name>; returns the
    // copy's path.
    std::string Install(const std::string& plugin, const std::string& name) const;

private:
    std::string root_;
};

class ControlHandle {
public:
    explicit ControlHandle(const std::string& path);
    ~ControlHandle();
    ControlHandle(const ControlHandle&) = delete;
    ControlHandle& operator=(const ControlHandle&) = delete;

    template <class Block>
    Block& block() const {
        return *static_cast<Block*>(block_);
    }

private:
    void* library_;
    void* block_;
};

// Where the built bench plugins are; set once from the command line.
void SetBenchPluginDirectory(const std::string& directory);
const std::string& BenchPluginDirectory();

}  // namespace zv::bench
