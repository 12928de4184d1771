// A plugin built against the statistics section of the header loads into a
// host that has no statistics (this program exports nothing) and runs as
// any plugin does: the lookup finds nothing and nothing else changes.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "statistics_reading.h"
#include "support/core_harness.h"
#include "support/records.h"
#include "support/wait.h"

TEST(StatisticsAbsent, AReaderLoadsAndRunsInAHostWithoutTheFunction) {
    ASSERT_EQ(dlsym(RTLD_DEFAULT, ZIZUVAVIZAV_STATISTICS_SYMBOL), nullptr) << "this program must not export it";
    CoreHarness bus;
    StatisticsReader reader(bus.folder().Install("statistics_reader", "reader.so"));
    bus.AddProbe("p.so", 0xE1u);
    bus.Start();

    EXPECT_EQ(reader.Function(), nullptr);
    CoreStatistics core;
    EXPECT_EQ(reader.ReadingIn(StatisticsReader::kLoad, core), -2) << "no call was made";
    ASSERT_EQ(bus.core().plugins.size(), 2u);
    ASSERT_EQ(bus.Post(MakeRecord(0xE1u, EVENT_CLASS_7, 7)), POST_OK);
    EXPECT_TRUE(WaitUntil([&] { return reader.Writes() == 1; }));
}
