// The statistics as a plugin reads them: the reader fixture, opened by the
// test before the core opens the same file, and one reading of every block.
#pragma once

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "zizuvavizav_plugin.h"

inline constexpr uint32_t kReaderId = 0x57A7u;

class StatisticsReader {
public:
    explicit StatisticsReader(const std::string& path) : library_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (library_ == nullptr) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
        function_ = Symbol<ReadStatisticsFunction (*)()>("StatisticsReaderFunction");
        writes_ = Symbol<uint32_t (*)()>("StatisticsReaderWrites");
        reading_ = Symbol<int32_t (*)(int, CoreStatistics*)>("StatisticsReaderReading");
    }
    ~StatisticsReader() { dlclose(library_); }
    StatisticsReader(const StatisticsReader&) = delete;
    StatisticsReader& operator=(const StatisticsReader&) = delete;

    // What the plugin's dlsym found in Load; null before its Load and in a
    // host without statistics.
    ReadStatisticsFunction Function() const { return function_(); }
    uint32_t Writes() const { return writes_(); }
    enum Entry { kLoad = 0, kOpen = 1, kClose = 2 };
    // What the call from inside that entry point returned (-2: not made).
    int32_t ReadingIn(Entry entry, CoreStatistics& core) const { return reading_(entry, &core); }

private:
    template <class Function>
    Function Symbol(const char* name) {
        void* symbol = dlsym(library_, name);
        if (symbol == nullptr) throw std::runtime_error(std::string("not the reader: ") + name);
        return reinterpret_cast<Function>(symbol);
    }

    void* library_;
    ReadStatisticsFunction (*function_)() = nullptr;
    uint32_t (*writes_)() = nullptr;
    int32_t (*reading_)(int, CoreStatistics*) = nullptr;
};

inline CoreStatistics PresetCore() {
    CoreStatistics core;
    std::memset(&core, 0, sizeof core);
    core.Size = sizeof core;
    core.Version = CORE_STATISTICS_VERSION;
    return core;
}

inline std::vector<PluginStatistics> PresetPlugins(size_t count) {
    std::vector<PluginStatistics> plugins(count);
    for (PluginStatistics& plugin : plugins) {
        std::memset(&plugin, 0, sizeof plugin);
        plugin.Size = sizeof plugin;
        plugin.Version = PLUGIN_STATISTICS_VERSION;
    }
    return plugins;
}

struct Reading {
    int32_t result = -3;
    CoreStatistics core{};
    std::vector<PluginStatistics> plugins;  // the elements filled

    // The element of the plugin with this ID; throws when there is none.
    const PluginStatistics& Of(uint32_t id) const {
        for (const PluginStatistics& plugin : plugins)
            if (plugin.ID == id) return plugin;
        throw std::runtime_error("no plugin with ID " + std::to_string(id));
    }
};

inline Reading ReadAll(ReadStatisticsFunction read, uint32_t capacity = 16) {
    Reading reading;
    reading.core = PresetCore();
    reading.plugins = PresetPlugins(capacity);
    reading.result = read(&reading.core, reading.plugins.data(), capacity);
    reading.plugins.resize(reading.result > 0 ? static_cast<size_t>(reading.result) : 0);
    return reading;
}

// A door a plugin's call waits at until the test opens it (or ten seconds
// pass), and that tells the test when a call has arrived at it.
class Gate {
public:
    void WaitHere() {
        std::unique_lock<std::mutex> hold(lock_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait_for(hold, std::chrono::seconds(10), [&] { return open_; });
    }
    bool Arrived(int count) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return arrived_ >= count; });
    }
    void Open() {
        std::lock_guard<std::mutex> hold(lock_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool open_ = false;
};
