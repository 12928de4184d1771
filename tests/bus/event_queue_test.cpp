// The queue of records on its own: order across block boundaries, posters
// on many threads against one consumer, refusal once shut, and blocks
// reused in steady traffic and given back after a backlog.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "bus/event_queue.h"

using namespace zv;

namespace {

constexpr size_t kPerBlock = QueueBlock::kRecords;

EventRecord Numbered(uint32_t source, uint32_t number) {
    EventRecord record{};
    record.Source = source;
    record.Handle = number;
    record.Body[0] = static_cast<uint8_t>(number);
    return record;
}

using Pushed = EventQueue::Pushed;

Pushed Push(EventQueue& queue, uint32_t number, uint32_t source = 1) {
    return queue.Push(Numbered(source, number), nullptr, 0);
}

std::vector<uint32_t> DrainNumbers(EventQueue& queue) {
    std::vector<uint32_t> numbers;
    while (EventRecord* record = queue.Next()) {
        EXPECT_EQ(record->Body[0], static_cast<uint8_t>(record->Handle)) << "record bytes mixed up";
        numbers.push_back(record->Handle);
    }
    return numbers;
}

class EventQueueOrder : public testing::TestWithParam<std::vector<size_t>> {};

// Every record comes out exactly once, in the order it went in, however the
// posts and the consumer's reads interleave with the block boundaries.
TEST_P(EventQueueOrder, RecordsComeOutOnceInOrder) {
    EventQueue queue;
    queue.Open();
    uint32_t next = 1;
    uint32_t expected = 1;
    for (size_t pushes : GetParam()) {
        for (size_t i = 0; i < pushes; ++i) ASSERT_EQ(Push(queue, next++), Pushed::kQueued);
        EXPECT_EQ(queue.size(), pushes);
        for (uint32_t number : DrainNumbers(queue)) EXPECT_EQ(number, expected++);
        EXPECT_EQ(queue.size(), 0u);
    }
    EXPECT_EQ(expected, next);
}

INSTANTIATE_TEST_SUITE_P(
    Rounds, EventQueueOrder,
    testing::Values(std::vector<size_t>{1}, std::vector<size_t>{kPerBlock, 1}, std::vector<size_t>{kPerBlock + 1, 0, 2},
                    std::vector<size_t>{kPerBlock - 1, 1, 1, kPerBlock},
                    std::vector<size_t>{kPerBlock * 7 + 3, 5, kPerBlock * 3},
                    std::vector<size_t>{kPerBlock * (EventQueue::kSpareBlocks + 5), kPerBlock * 2 + 1}));

// Posters on many threads against a consumer that reads as they post: each
// poster's records arrive complete and in its own order.
TEST(EventQueue, ManyPostersOneConsumerKeepEachPostersOrder) {
    constexpr uint32_t kPosters = 4;
    constexpr uint32_t kEach = 20000;
    EventQueue queue;
    queue.Open();
    std::vector<uint32_t> nextOf(kPosters + 1, 0);
    uint64_t received = 0;
    bool inOrder = true;
    std::thread consumer([&] {
        do {
            while (EventRecord* record = queue.Next()) {
                if (record->Handle != nextOf[record->Source]) inOrder = false;
                nextOf[record->Source] = record->Handle + 1;
                ++received;
            }
        } while (queue.WaitForRecords());
    });
    std::vector<std::thread> posters;
    for (uint32_t source = 1; source <= kPosters; ++source)
        posters.emplace_back([&, source] {
            for (uint32_t i = 0; i < kEach; ++i) ASSERT_EQ(Push(queue, i, source), Pushed::kQueued);
        });
    for (std::thread& poster : posters) poster.join();
    queue.Shut();
    queue.Stop();
    consumer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(received, uint64_t{kPosters} * kEach);
}

TEST(EventQueue, OnceShutPostsAreRefusedAndWhatCameBeforeIsStillThere) {
    EventQueue queue;
    EXPECT_EQ(Push(queue, 1), Pushed::kShut) << "not open yet";
    queue.Open();
    ASSERT_EQ(Push(queue, 2), Pushed::kQueued);
    queue.Shut();
    EXPECT_EQ(Push(queue, 3), Pushed::kShut);
    EXPECT_EQ(DrainNumbers(queue), std::vector<uint32_t>{2});
    queue.Stop();
    EXPECT_FALSE(queue.WaitForRecords()) << "stopped with nothing left";
}

// The limit counts each record's payload and the record itself, from the
// post until the consumer is done with it.
TEST(EventQueue, BeyondItsLimitAPostIsRefusedUntilTheConsumerHasTakenRecords) {
    EventQueue queue;
    const uint64_t eventCost = EventQueue::CostOf(100);
    queue.SetLimit(eventCost * 3);
    queue.Open();
    int payload = 0;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(queue.Push(Numbered(1, i), &payload, 100), Pushed::kQueued);
    EXPECT_TRUE(queue.WouldOverflow(eventCost));
    EXPECT_EQ(queue.Push(Numbered(1, 9), &payload, 100), Pushed::kFull);
    EXPECT_EQ(queue.QueuedBytes(), eventCost * 3);

    ASSERT_NE(queue.Next(), nullptr);  // in delivery: still counted
    ASSERT_NE(queue.Next(), nullptr);  // the first is done with
    while (queue.Next() != nullptr) {
    }
    EXPECT_EQ(queue.QueuedBytes(), 0u);
    EXPECT_FALSE(queue.WouldOverflow(eventCost));
    EXPECT_EQ(queue.Push(Numbered(1, 10), &payload, 100), Pushed::kQueued);
}

// Steady traffic cycles through the spare blocks, trimmed or not; a
// backlog's blocks stay spare through the trim that saw them needed, and go
// back to the system at the next one.
TEST(EventQueue, SteadyTrafficMapsNoNewBlocksAndABacklogGivesItsBlocksBackAtTheSecondTrim) {
    const size_t before = QueueBlock::Mapped();
    {
        EventQueue queue;
        queue.Open();
        uint32_t number = 0;
        for (int round = 0; round < 3; ++round) {
            for (size_t i = 0; i < kPerBlock * 2; ++i) Push(queue, number++);
            DrainNumbers(queue);
        }
        const size_t steady = QueueBlock::Mapped();
        for (int round = 0; round < 50; ++round) {
            for (size_t i = 0; i < kPerBlock * 2; ++i) Push(queue, number++);
            DrainNumbers(queue);
            if (round % 5 == 0) queue.TrimSpares();
        }
        EXPECT_EQ(QueueBlock::Mapped(), steady);

        const size_t backlog = EventQueue::kSpareBlocks + 20;
        for (size_t i = 0; i < kPerBlock * backlog; ++i) Push(queue, number++);
        EXPECT_GE(QueueBlock::Mapped(), before + backlog);
        DrainNumbers(queue);
        queue.TrimSpares();
        EXPECT_GE(QueueBlock::Mapped(), before + backlog);
        queue.TrimSpares();
        // The block being read, and the spares.
        EXPECT_LE(QueueBlock::Mapped(), before + 1 + EventQueue::kSpareBlocks);
        // Traffic after the trims finds its spares.
        for (size_t i = 0; i < kPerBlock * 2; ++i) Push(queue, number++);
        DrainNumbers(queue);
        EXPECT_LE(QueueBlock::Mapped(), before + 1 + EventQueue::kSpareBlocks);
    }
    EXPECT_EQ(QueueBlock::Mapped(), before);
}

// What a poster leaves in its record's padding (a stack's leftovers) never
// reaches the consumer, since receivers get the record's bytes verbatim.
TEST(EventQueue, PaddingOfAQueuedRecordIsZero) {
    EventQueue queue;
    queue.Open();
    EventRecord record;
    std::memset(&record, 0xAB, sizeof record);
    int payload = 0;
    ASSERT_EQ(queue.Push(record, &payload, 4), Pushed::kQueued);
    EventRecord* queued = queue.Next();
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(queued->Data, &payload);
    EXPECT_EQ(queued->Length, 4u);
    const auto* bytes = reinterpret_cast<const unsigned char*>(queued);
    for (size_t i = offsetof(EventRecord, Length) + sizeof(uint32_t); i < offsetof(EventRecord, Data); ++i)
        EXPECT_EQ(bytes[i], 0u) << "padding byte " << i;
    EXPECT_EQ(queued->Source, 0xABABABABu);
}

}  // namespace
