/*
 * Runs one Core inside the test process and feeds it records through HostCallback, the way in that
 * plugins use. The core is built on first use, and Stop acts only after a Start that succeeded.
 * The destructor goes through Stop, so the core is down before the core object, the probe handles
 * and the folder are destroyed, in that order.
 */
#include "support/core_harness.h"

#include <gtest/gtest.h>

#include <string>

#include "host/host_callback.h"
#include "support/records.h"
#include "support/wait.h"

using namespace zv;

void OpenAllMasks(PluginInfo& info) {
    for (uint32_t& mask : info.SubscriptionMasks) mask = 0xFFFFFFFFu;
}

CoreHarness::~CoreHarness() { Stop(); }

ProbeControl& CoreHarness::AddProbe(const std::string& fileName, uint32_t id) {
    probes_.push_back(std::make_unique<ProbeHandle>(folder_.Install("probe", fileName)));
    ProbeControl& probe = **probes_.back();
    probe.info.ID = id;
    OpenAllMasks(probe.info);
    probe.info.TakesEvents = 1;
    return probe;
}

Core& CoreHarness::core() {
    if (!core_) core_ = std::make_unique<Core>(folder_.executable());
    return *core_;
}

void CoreHarness::Start() {
    ASSERT_TRUE(core().Start());
    started_ = true;
}

void CoreHarness::Stop() {
    if (started_) core().Stop();
    started_ = false;
}

int32_t CoreHarness::Post(EventRecord record) {
    PostResult result{sizeof(PostResult), 1, 12345};
    HostCallback(&record, &result);
    return result.Result;
}

bool CoreHarness::Fence() {
    // The number grows with each call, so a second fence waits for "fence 2" and cannot be
    // satisfied by the first one's record. With no probes added the wait succeeds at once.
    const std::string marker = "fence " + std::to_string(++fences_);
    if (Post(MakeEvent(kFenceSource, EVENT_NOTIFY_ALL, 0, marker)) != POST_OK) return false;
    return WaitUntil([&] {
        for (auto& probe : probes_) {
            bool seen = false;
            for (const ProbeCall& call : (*probe)->CallsOf(ENTRY_KIND_IOCTL, IOCTL_NOTIFY_ALL))
                if (AsText(call.payload) == marker) seen = true;
            if (!seen) return false;
        }
        return true;
    });
}
