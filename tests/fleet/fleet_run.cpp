/*
 * Carries a started fleet through one measured run: wait for readiness, release the nodes through
 * the go file, wait for completion, then tally the logs and stop the cores. Progress is seen only
 * through the log files, which are polled during the waits and read once more for the verdict.
 * NodeOf and Pointers prepare what the callers pass in.
 */
#include "fleet/fleet_run.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "fleet/fleet_log.h"
#include "fleet/fleet_support.h"

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

NodeSettings NodeOf(const FleetWork& work, uint32_t index, uint32_t nodes) {
    NodeSettings node;
    node.index = index;
    node.nodes = nodes;
    node.events = work.events;
    node.rate = work.rate;
    node.goFile = work.goFile;
    return node;
}

// The pointers are borrowed: the vector of owners must outlive their use.
std::vector<FleetCore*> Pointers(const std::vector<std::unique_ptr<FleetCore>>& cores) {
    std::vector<FleetCore*> pointers;
    for (const auto& core : cores) pointers.push_back(core.get());
    return pointers;
}

void RunFleetAndExpectEveryEventOnce(const std::vector<FleetCore*>& cores, const FleetWork& work,
                                     const std::string& what, const std::function<std::string()>& brokerLog) {
    const uint32_t coreCount = static_cast<uint32_t>(cores.size());
    // Every path through the broker is open once every node has heard
    // every other's beacon.
    const bool ready = WaitForNodes(
        cores, [](const NodeLog& log) { return log.ready; }, seconds(60));
    if (!ready) {
        for (uint32_t i = 0; i < coreCount; ++i)
            if (!ReadNodeLog(cores[i]->logPath()).ready)
                ADD_FAILURE() << "node" << i << " not ready; running " << cores[i]->Running() << "\n"
                              << cores[i]->Error();
        // FAIL() returns from this function, so the cores are not stopped here and it is left to
        // their owners to end them.
        FAIL() << "the fleet did not come together\n" << brokerLog();
    }

    const auto begun = Clock::now();
    Touch(work.goFile);
    // What one node should receive: with 20 cores and 300 events, 19 * 300 = 5700. There must be
    // at least one core, as the subtraction is unsigned.
    const uint64_t perCore = uint64_t{coreCount - 1} * work.events;
    // Three times the nominal posting time plus 30 seconds: 300 events at 200/s take 1500 ms, so
    // the limit is 34500 ms. A rate of 0 has no nominal time and is reckoned as 1000/s, which also
    // avoids dividing by zero.
    const auto limit =
        seconds(30) + milliseconds(uint64_t{work.events} * 1000 / (work.rate > 0 ? work.rate : 1000) * 3);
    // received includes duplicates and echoes, so reaching perCore only ends the wait; whether
    // each event came once is for Count to decide.
    const bool complete = WaitForNodes(
        cores, [&](const NodeLog& log) { return log.done && log.received >= perCore; }, limit);
    // Taken before the pause below, which would otherwise inflate the printed time.
    const double took = std::chrono::duration<double>(Clock::now() - begun).count();
    // A copy sent twice, or an echo, would come right behind the last
    // event: give it a moment to show.
    std::this_thread::sleep_for(milliseconds(300));

    Tally total;
    uint64_t posted = 0, refused = 0;
    for (uint32_t i = 0; i < coreCount; ++i) {
        const NodeLog log = ReadNodeLog(cores[i]->logPath());
        // Indices includes node i itself; Count leaves it out of the expected events.
        const Tally tally = Count(log, i, Indices(coreCount), work.events);
        posted += log.posted;
        refused += log.refused;
        // Checked per node, and without aborting, so that each faulty node is named with its own
        // figures before the totals are judged.
        EXPECT_TRUE(tally.lost == 0 && tally.duplicated == 0 && tally.outOfOrder == 0 && tally.echoes == 0 &&
                    tally.foreign == 0 && tally.damaged == 0)
            << "node" << i << ": " << tally.Describe() << (log.damaged.empty() ? "" : "; " + log.damaged[0]);
        total += tally;
    }
    std::printf("%s: %u cores at QoS 1, %u events each at %u/s (%llu posted, %llu refused); %s; %.2f s\n", what.c_str(),
                coreCount, work.events, work.rate, static_cast<unsigned long long>(posted),
                static_cast<unsigned long long>(refused), total.Describe().c_str(), took);
    EXPECT_TRUE(complete) << "not every event arrived within " << limit.count() << " ms";
    EXPECT_EQ(posted, uint64_t{coreCount} * work.events);
    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(total.expected, uint64_t{coreCount} * perCore);
    EXPECT_EQ(total.lost, 0u);
    EXPECT_EQ(total.duplicated, 0u);
    EXPECT_EQ(total.outOfOrder, 0u);
    EXPECT_EQ(total.echoes, 0u);

    for (uint32_t i = 0; i < coreCount; ++i) {
        // Asked before Stop(), which ends the core: only here does an early exit show.
        EXPECT_TRUE(cores[i]->Running()) << "node" << i << " ended early\n" << cores[i]->Error();
        EXPECT_EQ(cores[i]->Stop(), 0) << "node" << i << "\n" << cores[i]->Error();
    }
}
