#include <gtest/gtest.h>

#include "host/core.h"
#include "support/plugin_folder.h"
#include "support/probe_handle.h"

TEST(CoreLifecycle, ProbeIsLoadedOpenedAndGetsTheStatusDocument) {
    PluginFolder folder;
    ProbeHandle probe(folder.Install("probe", "one.so"));
    probe->info.ID = 7;
    Core core(folder.executable());
    ASSERT_TRUE(core.Start());
    core.Stop();
    auto calls = probe->Calls();
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(calls.front().entryKind, ENTRY_KIND_LOAD);
    EXPECT_EQ(probe->CallsOf(ENTRY_KIND_IOCTL, IOCTL_NOTIFY_OTHERS).size(), 1u);
    EXPECT_EQ(calls.back().entryKind, ENTRY_KIND_UNLOAD);
}
