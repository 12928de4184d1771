// Where the queue's bound comes from: the lowest memory cgroup limit on the
// process's path, read from files laid out as the kernel lays them out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bus/queue_limits.h"
#include "support/plugin_folder.h"

using namespace zv;

namespace {

// Lays out a small cgroup tree in a scratch folder and checks the memory limit read from it. The
// fixture's tests write limit files first, then call Limit, which stores the process's cgroup
// lines in "self" and passes that file and the tree's root on, so the machine's real cgroups play
// no part. A result of 0 means no limit.
class CgroupFiles : public testing::Test {
protected:
    void Write(const std::string& relative, const std::string& content) {
        const std::filesystem::path path = root() + "/" + relative;
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the content is written
        // before Limit reads it, and a second Write replaces the first.
        std::ofstream(path) << content;
    }
    std::string root() const { return scratch.root() + "/cgroup"; }
    uint64_t Limit(const std::string& selfCgroup) {
        Write("self", selfCgroup);
        return CgroupMemoryLimit(root() + "/self", root());
    }
    PluginFolder scratch;
};

TEST_F(CgroupFiles, VersionTwoTakesTheLowestLimitOnThePath) {
    Write("a/memory.max", "max\n");
    Write("a/b/memory.max", "1073741824\n");
    Write("a/b/c/memory.max", "max\n");
    EXPECT_EQ(Limit("0::/a/b/c\n"), uint64_t{1} << 30);
    // The outer group now allows 2^29, half of b's 2^30, so the lowest value must win over the
    // nearest one.
    Write("a/memory.max", "536870912\n");
    EXPECT_EQ(Limit("0::/a/b/c\n"), uint64_t{1} << 29);
}

TEST_F(CgroupFiles, NoLimitAnywhereIsZero) {
    Write("a/memory.max", "max\n");
    EXPECT_EQ(Limit("0::/a\n"), 0u);
    EXPECT_EQ(Limit("0::/\n"), 0u);
    EXPECT_EQ(Limit(""), 0u);
}

TEST_F(CgroupFiles, VersionOneReadsTheMemoryControllerAndIgnoresItsNoLimitValue) {
    Write("memory/x/memory.limit_in_bytes", "268435456\n");
    EXPECT_EQ(Limit("12:cpu,cpuacct:/x\n7:memory:/x\n"), uint64_t{1} << 28);
    // This is 2^63 - 4096, which version 1 shows when no limit is set.
    Write("memory/x/memory.limit_in_bytes", "9223372036854771712\n");
    EXPECT_EQ(Limit("7:memory:/x\n"), 0u);
}

TEST(QueueLimits, TheDefaultIsAtLeastTheFloorAndSaysWhereItCameFrom) {
    const QueueLimits limits = DefaultQueueLimits();
    EXPECT_GE(limits.bytes, kFloorBytes);
    if (sizeof(void*) == 4) {
        EXPECT_LE(limits.bytes, kCeiling32Bytes);
    }
    EXPECT_FALSE(limits.source.empty());
}

}  // namespace
