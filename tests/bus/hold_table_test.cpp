// The hold table on its own: who frees a payload, for every order in which
// a delivery pass, its receivers' Keep answers and their releases can come.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "bus/holds.h"

using namespace zv;

namespace {

// One step, on the delivery thread (Begin, Keep, End) or on a releasing
// thread (Drop).
struct Step {
    enum Kind { kBegin, kKeep, kEnd, kDrop } kind;
    uint32_t who = 0;     // the receiver keeping or releasing
    bool answer = false;  // what the step must answer: Keep recorded / freed now
};

struct HoldCase {
    const char* name;
    std::vector<Step> steps;
    size_t keptAfter;  // payloads still kept at the end
};

Step Begin() { return {Step::kBegin}; }
Step Keep(uint32_t who, bool recorded = true) { return {Step::kKeep, who, recorded}; }
Step End(bool freeNow) { return {Step::kEnd, 0, freeNow}; }
Step Drop(uint32_t who, bool freed) { return {Step::kDrop, who, freed}; }

class HoldOrder : public testing::TestWithParam<HoldCase> {};

TEST_P(HoldOrder, ThePayloadIsFreedOnceByWhoeverLetsGoLast) {
    HoldTable table;
    int payload = 0;
    bool anyKept = false;
    int freed = 0;
    size_t step = 0;
    for (const Step& s : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(step++));
        switch (s.kind) {
            case Step::kBegin: table.BeginPass(&payload); break;
            case Step::kKeep: {
                const bool recorded = table.AddHold(&payload, s.who, 77, 4);
                EXPECT_EQ(recorded, s.answer);
                anyKept |= recorded;
                break;
            }
            case Step::kEnd: {
                const bool freeNow = table.EndPass(&payload, anyKept);
                EXPECT_EQ(freeNow, s.answer);
                freed += freeNow;
                break;
            }
            case Step::kDrop: {
                const HoldTable::Release release = table.DropHolds(&payload, s.who);
                EXPECT_EQ(release.freed, s.answer);
                if (release.freed) {
                    EXPECT_EQ(release.kept.payload, &payload);
                    EXPECT_EQ(release.kept.handle, 77u);
                    EXPECT_EQ(release.kept.length, 4u);
                }
                freed += release.freed;
                break;
            }
        }
    }
    EXPECT_EQ(table.KeptPayloads(), GetParam().keptAfter);
    EXPECT_EQ(freed, GetParam().keptAfter == 0 ? 1 : 0) << "freed more than once, or never";
}

INSTANTIATE_TEST_SUITE_P(
    Orders, HoldOrder,
    testing::Values(
        HoldCase{"nobody keeps", {Begin(), End(true)}, 0},
        HoldCase{"one keeper releases after the pass", {Begin(), Keep(1), End(false), Drop(1, true)}, 0},
        HoldCase{"two keepers, the second release frees",
                 {Begin(), Keep(1), Keep(2), End(false), Drop(2, false), Drop(1, true)},
                 0},
        HoldCase{"a keeper releases while the pass still runs", {Begin(), Keep(1), Drop(1, false), End(true)}, 0},
        HoldCase{"a receiver releases during its own call, before it answers Keep",
                 {Begin(), Drop(1, false), Keep(1, false), End(true)},
                 0},
        HoldCase{"an early release cancels only its own receiver's Keep",
                 {Begin(), Drop(1, false), Keep(1, false), Keep(2), End(false), Drop(2, true)},
                 0},
        HoldCase{"a release by a receiver that did not keep changes nothing",
                 {Begin(), Keep(1), Drop(2, false), End(false), Drop(2, false), Drop(1, true)},
                 0},
        HoldCase{"a second release by the same keeper changes nothing",
                 {Begin(), Keep(1), Keep(2), End(false), Drop(1, false), Drop(1, false), Drop(2, true)},
                 0},
        HoldCase{"a keeper that never releases keeps it", {Begin(), Keep(1), End(false)}, 1},
        HoldCase{"a late release of a pass that ended is no release", {Begin(), End(true), Drop(1, false)}, 0}),
    [](const testing::TestParamInfo<HoldCase>& info) {
        std::string name;
        for (const char* c = info.param.name; *c != '\0'; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// A release during a pass that no receiver answers with Keep must not
// linger: the next pass of a payload at the same address starts clean.
TEST(HoldTable, AnEarlyReleaseThatNoKeepMatchesIsForgottenAtTheEndOfItsPass) {
    HoldTable table;
    int payload = 0;
    table.BeginPass(&payload);
    table.DropHolds(&payload, 1);
    EXPECT_TRUE(table.EndPass(&payload, false));
    // The same address, a new payload, the same receiver keeping it.
    table.BeginPass(&payload);
    EXPECT_TRUE(table.AddHold(&payload, 1, 0, 4));
    EXPECT_FALSE(table.EndPass(&payload, true));
    EXPECT_EQ(table.CountHolds(&payload), 1u);
}

TEST(HoldTable, NullPayloadsAreNeverHeld) {
    HoldTable table;
    EXPECT_FALSE(table.DropHolds(nullptr, 1).freed);
    EXPECT_EQ(table.KeptPayloads(), 0u);
}

TEST(HoldTable, TakeAllHandsOverWhatIsStillKeptAndLaterReleasesFindNothing) {
    HoldTable table;
    int first = 0, second = 0;
    for (int* payload : {&first, &second}) {
        table.BeginPass(payload);
        ASSERT_TRUE(table.AddHold(payload, 5, payload == &first ? 1 : 2, 4));
        ASSERT_FALSE(table.EndPass(payload, true));
    }
    std::vector<KeptPayload> kept = table.TakeAll();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(table.KeptPayloads(), 0u);
    EXPECT_FALSE(table.DropHolds(&first, 5).freed);
}

}  // namespace
