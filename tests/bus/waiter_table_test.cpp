// The waiter table on its own: the one-answer-at-a-time rule for every
// handle state, the waits it imposes and what ends them, and what an idle
// handle costs.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "bus/handle_set.h"
#include "bus/waiters.h"

using namespace zv;

namespace {

constexpr uint32_t kHandle = 42;
constexpr auto kStillBlocked = std::chrono::milliseconds(100);
constexpr auto kReturns = std::chrono::seconds(10);

int first = 1, second = 2;

// Steps that never wait (mayWait false): what each answers, in order.
struct Step {
    enum Kind { kRequest, kAnswer, kRelease, kCancel, kShut } kind;
    void* payload = nullptr;
    bool admitted = false;  // for kAnswer
};

struct HandleCase {
    const char* name;
    std::vector<Step> steps;
    bool inFlightAfter;
};

Step Request() { return {Step::kRequest}; }
Step Answer(void* payload, bool admitted) { return {Step::kAnswer, payload, admitted}; }
Step Release(void* payload) { return {Step::kRelease, payload}; }
Step Cancel() { return {Step::kCancel}; }
Step Shut() { return {Step::kShut}; }

class HandleStates : public testing::TestWithParam<HandleCase> {};

TEST_P(HandleStates, AnswersAreAdmittedOneAtATime) {
    WaiterTable table;
    size_t index = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        switch (step.kind) {
            case Step::kRequest: table.BeforeRequest(kHandle, false); break;
            case Step::kAnswer: EXPECT_EQ(table.AdmitAnswer(kHandle, step.payload, false), step.admitted); break;
            case Step::kRelease: table.ReleaseWaiter(kHandle, step.payload); break;
            case Step::kCancel: table.Cancel(kHandle); break;
            case Step::kShut: table.Shut(); break;
        }
    }
    EXPECT_EQ(table.InFlight(kHandle), GetParam().inFlightAfter);
    // An idle handle keeps its registration only.
    if (!GetParam().inFlightAfter) {
        EXPECT_EQ(table.ActiveWaiters(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, HandleStates,
    testing::Values(
        HandleCase{"unregistered handle drops answers", {Answer(&first, false)}, false},
        HandleCase{"registered handle admits one answer", {Request(), Answer(&first, true)}, true},
        HandleCase{
            "second answer while one is in flight", {Request(), Answer(&first, true), Answer(&second, false)}, true},
        HandleCase{"release of that payload frees the handle",
                   {Request(), Answer(&first, true), Release(&first), Answer(&second, true), Release(&second)},
                   false},
        HandleCase{"release of another payload does not", {Request(), Answer(&first, true), Release(&second)}, true},
        HandleCase{"answer without payload, released by null",
                   {Request(), Answer(nullptr, true), Release(nullptr), Answer(&first, true)},
                   true},
        HandleCase{"cancelled handle drops answers for good",
                   {Request(), Cancel(), Answer(&first, false), Request(), Answer(&first, false)},
                   false},
        HandleCase{"cancel leaves the answer in flight until its release",
                   {Request(), Answer(&first, true), Cancel(), Answer(&second, false)},
                   true},
        HandleCase{
            "cancelling an unregistered handle registers nothing", {Cancel(), Request(), Answer(&first, true)}, true},
        HandleCase{"a request for a free handle leaves it free", {Request(), Request(), Answer(&first, true)}, true},
        HandleCase{"shut drops every answer", {Request(), Shut(), Answer(&first, false)}, false}),
    [](const testing::TestParamInfo<HandleCase>& info) {
        std::string name;
        for (const char* c = info.param.name; *c != '\0'; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

class BlockedPoster : public testing::Test {
protected:
    void SetUp() override {
        table.BeforeRequest(kHandle, false);
        ASSERT_TRUE(table.AdmitAnswer(kHandle, &first, false));
    }
    // A poster a failed check left waiting is woken, so that the test ends
    // instead of waiting for it; the fixture keeps a copy of every future,
    // so that the test's own copies go without waiting.
    void TearDown() override { table.Shut(); }
    // An answer from a thread of its own; it waits while one is in flight.
    std::shared_future<bool> AnswerAgain(void* payload = &second) {
        answers_.push_back(std::async(std::launch::async, [this, payload] {
                               return table.AdmitAnswer(kHandle, payload, true);
                           }).share());
        return answers_.back();
    }
    std::shared_future<void> RequestAgain() {
        requests_.push_back(std::async(std::launch::async, [this] { table.BeforeRequest(kHandle, true); }).share());
        return requests_.back();
    }
    template <class Future>
    static bool Blocked(Future& future) {
        return future.wait_for(kStillBlocked) == std::future_status::timeout;
    }
    // Declared before the posters' futures, so that it outlives their
    // threads: the futures, destroyed first, wait for them.
    WaiterTable table;
    std::vector<std::shared_future<bool>> answers_;
    std::vector<std::shared_future<void>> requests_;
};

TEST_F(BlockedPoster, AnAnswerWaitsForTheReleaseOfThePreviousOne) {
    auto answer = AnswerAgain();
    ASSERT_TRUE(Blocked(answer));
    table.ReleaseWaiter(kHandle, &first);
    ASSERT_EQ(answer.wait_for(kReturns), std::future_status::ready);
    EXPECT_TRUE(answer.get());
    EXPECT_TRUE(table.InFlight(kHandle));
}

TEST_F(BlockedPoster, ARequestWaitsTooAndLeavesTheHandleToTheNextAnswer) {
    auto request = RequestAgain();
    ASSERT_TRUE(Blocked(request));
    table.ReleaseWaiter(kHandle, &first);
    ASSERT_EQ(request.wait_for(kReturns), std::future_status::ready);
    EXPECT_FALSE(table.InFlight(kHandle));
    EXPECT_TRUE(table.AdmitAnswer(kHandle, &second, false));
}

// The turn passes on: of two answers waiting, one gets the handle at each
// release, and neither is lost.
TEST_F(BlockedPoster, WaitingAnswersTakeTheHandleInTurn) {
    auto one = AnswerAgain();
    auto two = AnswerAgain(&first);
    ASSERT_TRUE(Blocked(one));
    ASSERT_TRUE(Blocked(two));
    table.ReleaseWaiter(kHandle, &first);
    // Whichever took it, the other still waits.
    std::shared_future<bool>* taken = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + kReturns;
    while (taken == nullptr && std::chrono::steady_clock::now() < deadline) {
        if (one.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready)
            taken = &one;
        else if (two.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready)
            taken = &two;
    }
    ASSERT_NE(taken, nullptr);
    std::shared_future<bool>& other = taken == &one ? two : one;
    ASSERT_TRUE(Blocked(other));
    table.ReleaseWaiter(kHandle, taken == &one ? &second : &first);
    ASSERT_EQ(other.wait_for(kReturns), std::future_status::ready);
    EXPECT_TRUE(taken->get());
    EXPECT_TRUE(other.get());
}

// A request that goes ahead leaves the handle free, so an answer waiting
// beside it must get its turn too, whichever of the two woke first.
TEST_F(BlockedPoster, ARequestThatGoesAheadPassesTheTurnToAWaitingAnswer) {
    auto request = RequestAgain();
    auto answer = AnswerAgain();
    ASSERT_TRUE(Blocked(request));
    ASSERT_TRUE(Blocked(answer));
    table.ReleaseWaiter(kHandle, &first);
    ASSERT_EQ(answer.wait_for(kReturns), std::future_status::ready) << "the turn was lost";
    EXPECT_TRUE(answer.get());
    // If the answer came first, the request still waits for its release.
    table.ReleaseWaiter(kHandle, &second);
    EXPECT_EQ(request.wait_for(kReturns), std::future_status::ready);
}

TEST_F(BlockedPoster, ACancellationWakesTheWaitingAnswerWhichIsDropped) {
    auto answer = AnswerAgain();
    auto request = RequestAgain();
    ASSERT_TRUE(Blocked(answer));
    ASSERT_TRUE(Blocked(request));
    table.Cancel(kHandle);
    ASSERT_EQ(answer.wait_for(kReturns), std::future_status::ready);
    ASSERT_EQ(request.wait_for(kReturns), std::future_status::ready);
    EXPECT_FALSE(answer.get());
    EXPECT_TRUE(table.InFlight(kHandle)) << "the answer in flight is still delivered";
}

TEST_F(BlockedPoster, ShutWakesEveryWaiterAndNobodyWaitsAfterIt) {
    auto answer = AnswerAgain();
    auto request = RequestAgain();
    ASSERT_TRUE(Blocked(answer));
    ASSERT_TRUE(Blocked(request));
    table.Shut();
    ASSERT_EQ(answer.wait_for(kReturns), std::future_status::ready);
    ASSERT_EQ(request.wait_for(kReturns), std::future_status::ready);
    EXPECT_FALSE(answer.get());
    EXPECT_FALSE(table.AdmitAnswer(kHandle, &second, true));
    table.BeforeRequest(kHandle, true);  // returns at once
}

// Handles stay registered for good, but an idle one costs its registration
// only: no waiter, and a few bytes.
TEST(WaiterTable, IdleHandlesCostAFewBytesAndNoWaiter) {
    WaiterTable table;
    constexpr uint32_t kHandles = 100000;
    for (uint32_t handle = 1; handle <= kHandles; ++handle) {
        table.BeforeRequest(handle, false);
        ASSERT_TRUE(table.AdmitAnswer(handle, nullptr, false));
        table.ReleaseWaiter(handle, nullptr);
    }
    EXPECT_EQ(table.RegisteredHandles(), kHandles);
    EXPECT_EQ(table.ActiveWaiters(), 0u);
    EXPECT_LE(table.RegistrationBytes(), kHandles * 16);
    // Still registered: a late answer is admitted.
    EXPECT_TRUE(table.AdmitAnswer(7, &first, false));
}

TEST(HandleSet, HoldsEveryHandleItWasGivenAndNoOther) {
    HandleSet set;
    for (uint32_t handle = 1; handle < 5000; handle += 2) EXPECT_TRUE(set.insert(handle));
    for (uint32_t handle = 1; handle < 5000; handle += 2) EXPECT_FALSE(set.insert(handle));
    for (uint32_t handle = 1; handle < 5000; ++handle) EXPECT_EQ(set.contains(handle), handle % 2 == 1) << handle;
    EXPECT_TRUE(set.insert(0xFFFFFFFFu));
    EXPECT_TRUE(set.contains(0xFFFFFFFFu));
    EXPECT_EQ(set.size(), 2501u);
}

}  // namespace
