// The queue of records on its own: order across block boundaries, batches
// taken while posters keep appending, and blocks reused rather than
// allocated in steady traffic.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bus/event_queue.h"

using namespace zv;

namespace {

EventRecord Numbered(uint32_t number) {
    EventRecord record{};
    record.Handle = number;
    record.Body[0] = static_cast<uint8_t>(number);
    return record;
}

// Pushes, allocating a block whenever the queue asks for one.
void Push(EventQueue& queue, uint32_t number, int& blocksAllocated) {
    QueueBlock* fresh = nullptr;
    while (!queue.TryPush(Numbered(number), fresh)) {
        fresh = QueueBlock::Allocate();
        ASSERT_NE(fresh, nullptr);
        ++blocksAllocated;
    }
    ASSERT_EQ(fresh, nullptr) << "a block the queue took was not accounted for";
}

std::vector<uint32_t> Drain(QueueBatch& batch) {
    std::vector<uint32_t> numbers;
    while (EventRecord* record = batch.Next()) {
        EXPECT_EQ(record->Body[0], static_cast<uint8_t>(record->Handle)) << "record bytes mixed up";
        numbers.push_back(record->Handle);
    }
    return numbers;
}

struct Round {
    const char* name;
    size_t pushes;  // records appended before the consumer takes a batch
};

class EventQueueOrder : public testing::TestWithParam<std::vector<Round>> {};

// Every record comes out exactly once, in the order it went in, however the
// appends and takes interleave with the block boundaries.
TEST_P(EventQueueOrder, RecordsComeOutOnceInOrder) {
    EventQueue queue;
    int blocks = 0;
    uint32_t next = 1;
    uint32_t expected = 1;
    for (const Round& round : GetParam()) {
        for (size_t i = 0; i < round.pushes; ++i) Push(queue, next++, blocks);
        EXPECT_EQ(queue.size(), round.pushes) << round.name;
        QueueBatch batch = queue.TakeAll();
        EXPECT_TRUE(queue.empty()) << round.name;
        EXPECT_EQ(batch.size(), round.pushes) << round.name;
        // Appends while the consumer holds the batch go to new blocks.
        for (uint32_t number : Drain(batch)) EXPECT_EQ(number, expected++) << round.name;
        QueueBlock::Release(queue.Recycle(batch));
    }
    EXPECT_EQ(expected, next);
}

constexpr size_t kPerBlock = QueueBlock::kRecords;

INSTANTIATE_TEST_SUITE_P(
    Rounds, EventQueueOrder,
    testing::Values(std::vector<Round>{{"one record", 1}},
                    std::vector<Round>{{"exactly one block", kPerBlock}, {"then one more", 1}},
                    std::vector<Round>{{"a block and one", kPerBlock + 1}, {"empty take", 0}, {"two", 2}},
                    std::vector<Round>{{"many blocks", kPerBlock * 7 + 3}, {"few", 5}, {"many again", kPerBlock * 3}},
                    std::vector<Round>{{"more blocks than are kept", kPerBlock * (EventQueue::kSpareBlocks + 5)},
                                       {"after recycling", kPerBlock * 2 + 1}}));

TEST(EventQueue, WithoutASpareOrAFreshBlockAFullQueueRefusesAndChangesNothing) {
    EventQueue queue;
    QueueBlock* none = nullptr;
    EXPECT_FALSE(queue.TryPush(Numbered(1), none));
    EXPECT_TRUE(queue.empty());
    int blocks = 0;
    for (uint32_t i = 1; i <= kPerBlock; ++i) Push(queue, i, blocks);
    EXPECT_EQ(blocks, 1);
    EXPECT_FALSE(queue.TryPush(Numbered(0), none));
    EXPECT_EQ(queue.size(), kPerBlock);
    QueueBatch batch = queue.TakeAll();
    EXPECT_EQ(Drain(batch).size(), kPerBlock);
    QueueBlock::Release(queue.Recycle(batch));
}

// Steady traffic, a batch at a time, reuses the blocks it gave back.
TEST(EventQueue, SteadyTrafficAllocatesNoBlockAfterTheFirstRounds) {
    EventQueue queue;
    int blocks = 0;
    uint32_t number = 1;
    for (int round = 0; round < 50; ++round) {
        for (size_t i = 0; i < kPerBlock * 2; ++i) Push(queue, number++, blocks);
        QueueBatch batch = queue.TakeAll();
        Drain(batch);
        QueueBlock::Release(queue.Recycle(batch));
        if (round == 1) blocks = 0;
    }
    EXPECT_EQ(blocks, 0);
}

// Recycling keeps a few blocks and hands back the rest, so that a drained
// backlog gives its memory back.
TEST(EventQueue, RecycleKeepsOnlyAFewSpareBlocks) {
    EventQueue queue;
    int blocks = 0;
    const size_t backlogBlocks = EventQueue::kSpareBlocks + 6;
    for (size_t i = 0; i < kPerBlock * backlogBlocks; ++i) Push(queue, static_cast<uint32_t>(i + 1), blocks);
    QueueBatch batch = queue.TakeAll();
    Drain(batch);
    size_t handedBack = 0;
    for (QueueBlock* block = queue.Recycle(batch); block != nullptr;) {
        QueueBlock* next = block->next;
        block->next = nullptr;
        QueueBlock::Release(block);
        block = next;
        ++handedBack;
    }
    EXPECT_EQ(handedBack, backlogBlocks - EventQueue::kSpareBlocks);
}

}  // namespace
