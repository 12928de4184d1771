// The broker goes away and comes back on the same port while core A posts
// to core B at QoS 1. Stopped with SIGTERM, with persistence and
// persistent sessions, it saves every session and queued message, so
// nothing A posted is lost on its way to B's Write (copies sent again
// are counted and reported), even when B comes back only after A has
// published again (B is paused meanwhile), so that A's events wait in B's
// session at the broker.
// Killed with SIGKILL it saves at most its last snapshot: the cores still
// go on, and what was lost is counted and reported.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fleet/fleet_core.h"
#include "fleet/fleet_log.h"
#include "fleet/fleet_skips.h"
#include "fleet/fleet_support.h"
#include "support/mqtt_broker.h"
#include "support/wait.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct RestartCase {
    const char* name;
    bool kill;          // SIGKILL; otherwise SIGTERM
    bool receiverLate;  // B paused from the stop until A has been back a while
    bool lossless;      // whether every event must arrive
};

class BrokerRestart : public testing::TestWithParam<RestartCase> {};

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

}  // namespace

TEST_P(BrokerRestart, TheCoresGoOnAndEveryEventAPostedIsAccountedFor) {
    ZV_SKIP_OUTSIDE_NATIVE_BUILD();
    ZV_SKIP_WITHOUT_BRIDGE();
    const RestartCase& scenario = GetParam();
    const uint32_t events = FleetFigure("ZV_RESTART_EVENTS", 400, 5000);
    const uint32_t rate = FleetFigure("ZV_RESTART_RATE", 100, 500);
    const uint32_t awayMs = FleetFigure("ZV_RESTART_AWAY_MS", 1000, 5000);

    ScratchFolder scratch;
    MqttBrokerOptions options;
    options.persistence = true;
    MqttBroker broker(options);
    ASSERT_TRUE(broker.Start()) << broker.reason();
    const std::string go = scratch.path() + "/go";

    FleetCore a(BridgeConfiguration(broker.port(), "site-a", 1));
    FleetCore b(BridgeConfiguration(broker.port(), "site-b", 1));
    NodeSettings sender{0, 2, events, rate, 64, go};
    NodeSettings receiver{1, 2, 0, 0, 64, go};
    ASSERT_TRUE(a.Start(sender));
    ASSERT_TRUE(b.Start(receiver));
    ASSERT_TRUE(WaitForNodes(
        {&a, &b}, [](const NodeLog& log) { return log.ready; }, seconds(30)))
        << a.Error() << b.Error() << broker.Log();

    Touch(go);
    // The broker goes while A is a quarter through its sequence.
    ASSERT_TRUE(WaitForNodes(
        {&b}, [&](const NodeLog& log) { return log.received >= events / 4; }, seconds(30)))
        << b.Error();
    const pid_t stopped = broker.pid();
    if (scenario.receiverLate) {
        ASSERT_EQ(kill(b.pid(), SIGSTOP), 0);
    }
    if (scenario.kill)
        broker.Kill();
    else
        broker.Stop();
    ASSERT_FALSE(broker.running());
    EXPECT_NE(kill(stopped, 0), 0) << "the broker did not end";
    std::this_thread::sleep_for(milliseconds(awayMs));
    EXPECT_TRUE(a.Running()) << a.Error();
    EXPECT_TRUE(b.Running()) << b.Error();
    const size_t logBefore = broker.Log().size();
    const bool restarted = broker.Start();
    if (scenario.receiverLate) {
        // B comes back only once the broker has taken a good number of A's
        // events after its restart: those wait in B's session.
        const bool aBack = WaitUntil(
            [&] {
                const std::string log = broker.Log();
                const std::string since = log.size() > logBefore ? log.substr(logBefore) : log;
                return Occurrences(since, "Received PUBLISH from zizuvavizav-site-a") >= 50;
            },
            seconds(30));
        EXPECT_TRUE(aBack) << "A published nothing after the restart";
        EXPECT_EQ(kill(b.pid(), SIGCONT), 0);
    }
    ASSERT_TRUE(restarted) << "the broker did not start again on port " << broker.port() << ": " << broker.reason();

    // B has all once it counts every event; A is through once it has
    // posted them all.
    const auto through = [&](const NodeLog& log) { return log.posted == 0 ? log.received >= events : log.done; };
    bool allArrived = false;
    if (scenario.lossless) {
        allArrived = WaitForNodes({&a, &b}, through, seconds(60));
    } else {
        // What was lost never comes: once A is through, wait only until B
        // has everything or its count has stood still for three seconds.
        EXPECT_TRUE(WaitForNodes(
            {&a}, [](const NodeLog& log) { return log.done; }, seconds(60)));
        uint64_t last = ReadNodeLog(b.logPath()).received;
        for (int still = 0, round = 0; still < 6 && round < 60 && !allArrived; ++round) {
            std::this_thread::sleep_for(milliseconds(500));
            const uint64_t now = ReadNodeLog(b.logPath()).received;
            still = now == last ? still + 1 : 0;
            last = now;
            allArrived = now >= events;
        }
    }
    std::this_thread::sleep_for(milliseconds(300));

    const NodeLog sent = ReadNodeLog(a.logPath());
    const NodeLog got = ReadNodeLog(b.logPath());
    const Tally tally = Count(got, 1, {0}, events);
    std::printf("broker restart after %s%s, away %u ms: A posted %u of %u at %u/s (%u refused); B: %s\n", scenario.name,
                scenario.receiverLate ? ", B back late" : "", awayMs, sent.posted, events, rate, sent.refused,
                tally.Describe().c_str());
    EXPECT_TRUE(sent.done);
    EXPECT_EQ(sent.posted, events);
    EXPECT_EQ(tally.damaged, 0u) << (got.damaged.empty() ? "" : got.damaged[0]);
    EXPECT_EQ(tally.echoes, 0u);
    EXPECT_EQ(tally.foreign, 0u);
    if (scenario.lossless) {
        EXPECT_TRUE(allArrived);
        EXPECT_EQ(tally.lost, 0u) << tally.Describe();
    }
    EXPECT_TRUE(a.Running()) << a.Error();
    EXPECT_TRUE(b.Running()) << b.Error();
    EXPECT_EQ(a.Stop(), 0) << a.Error();
    EXPECT_EQ(b.Stop(), 0) << b.Error();
}

INSTANTIATE_TEST_SUITE_P(Signals, BrokerRestart,
                         testing::Values(RestartCase{"SIGTERM", false, false, true},
                                         RestartCase{"SIGTERM_ReceiverLate", false, true, true},
                                         RestartCase{"SIGKILL", true, false, false}),
                         [](const testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });
