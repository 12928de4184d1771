// A Core running in the test process over a throw-away plugins folder of
// probe plugins, for tests that drive the bus end to end.
//
// Add probes (configured before Start), start the core, post as any
// plugin would, and Fence() to know that everything posted so far has been
// delivered: the fence is a NOTIFY_ALL broadcast that every probe receives
// as IOCTL operation 3, behind everything queued before it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/core.h"
#include "support/plugin_folder.h"
#include "support/probe_handle.h"

inline constexpr uint32_t kFenceSource = 0x0FE0CE00u;

class CoreHarness {
public:
    CoreHarness() = default;
    ~CoreHarness();
    CoreHarness(const CoreHarness&) = delete;
    CoreHarness& operator=(const CoreHarness&) = delete;

    // Installs a copy of the probe as plugins/<fileName> and opens it. The
    // probe takes events on every address of every class unless told
    // otherwise, and every probe answers IOCTL, so fences reach it.
    ProbeControl& AddProbe(const std::string& fileName, uint32_t id);

    PluginFolder& folder() { return folder_; }
    zv::Core& core();

    void Start();
    void Stop();

    // Posts through the host callback, as a plugin does; returns Result.
    int32_t Post(EventRecord record);
    // Returns once every record posted before it has been delivered to
    // every probe. False on time-out.
    bool Fence();

private:
    PluginFolder folder_;
    std::vector<std::unique_ptr<ProbeHandle>> probes_;
    std::unique_ptr<zv::Core> core_;
    bool started_ = false;
    unsigned fences_ = 0;
};

// Opens every mask of every class: the probe matches any address.
void OpenAllMasks(PluginInfo& info);
