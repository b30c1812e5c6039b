// A judging pass's snapshot over thousands of results is copied by several threads: every copy
// is a whole, separate copy of its own result, in order, missing results left out, pass after
// pass (the helpers of one copy may still be finishing when the next begins).
#include "workflow/JudgeExecutor.h"

#include <string>

#include <gtest/gtest.h>

namespace qm {
namespace {

FrameList Results(int count, int missingEvery) {
    FrameList results;
    for (int i = 0; i < count; ++i) {
        if (missingEvery > 0 && i % missingEvery == 0) {
            results.push_back(nullptr);
            continue;
        }
        auto r = std::make_shared<FrameResult>();
        r->Path = "/night/frames/frame_" + std::to_string(i) + ".fits";
        r->NStars = i;
        r->Reasons = {"reason " + std::to_string(i)};
        r->Object = "M" + std::to_string(i % 110);
        results.push_back(r);
    }
    return results;
}

TEST(JudgeCopies, ManyPassesOfThousandsGiveWholeSeparateCopiesInOrder) {
    struct Case {
        const char* name;
        int count, missingEvery;
    } cases[] = {
        {"below-the-parallel-size", 1999, 0},
        {"parallel-with-a-partial-last-chunk", 2001, 0},
        {"parallel-with-missing-results", 6013, 7},
    };
    for (const auto& c : cases) {
        const FrameList live = Results(c.count, c.missingEvery);
        for (int pass = 0; pass < 40; ++pass) {
            const FrameList copies = JudgeExecutor::CopyOf(live);
            std::size_t j = 0;
            int wrong = 0;
            for (const auto& r : live) {
                if (!r) continue;
                ASSERT_LT(j, copies.size()) << c.name;
                const auto& copy = copies[j++];
                if (!copy || copy.get() == r.get() || copy->Path != r->Path || copy->NStars != r->NStars ||
                    copy->Reasons != r->Reasons)
                    ++wrong;
            }
            EXPECT_EQ(j, copies.size()) << c.name << ": missing results are left out";
            EXPECT_EQ(wrong, 0) << c.name << " pass " << pass;
            // The copies are the caller's alone: writing them leaves the live results as they were.
            for (const auto& copy : copies) copy->Verdict = "bad";
        }
        for (const auto& r : live) {
            if (r) {
                EXPECT_EQ(r->Verdict, "unknown") << c.name;
            }
        }
    }
}

}  // namespace
}  // namespace qm
