// A judging pass over more rows than one turn of the event loop announces: every row still ends
// up showing its own verdict, the pass counts as running until the last row is out, and the
// views that follow the verdicts hear of it once.
#include "tests/workflow/MainViewModelFixture.h"

namespace qm::test {
namespace {

std::string Joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "; ") + p;
    return out;
}

TEST_F(MainViewModelTest, APassOverManyRowsReachesEveryRow) {
    const int count = MainViewModel::kRefreshPerTick * 3 + 17;
    std::vector<std::shared_ptr<FrameResult>> results;
    for (int i = 0; i < count; ++i) {
        auto r = Light("/big/f" + std::to_string(100000 + i) + ".fits");
        r->CoherentEllip = i % 4 == 0 ? 0.2 : 0.05;  // every fourth trailed at the start's 0.15
        results.push_back(r);
    }
    MainViewModel& vm = Vm();
    int shown = 0;
    QObject::connect(&vm, &MainViewModel::verdictsShown, [&] { ++shown; });
    std::size_t next = 0;
    while (next < results.size()) {
        const std::size_t from = next;
        vm.DrainFrom([&](ScanItem& item) {
            if (next >= results.size() || next - from >= std::size_t(MainViewModel::kMaxRowsPerTick)) return false;
            item = ScanItem{results[next++], vm.ScanGeneration()};
            return true;
        });
    }
    ASSERT_EQ(int(vm.AllRows().size()), count);
    ASSERT_TRUE(WaitJudged());
    const auto trailedRows = [&] {
        int n = 0;
        for (const FrameRowPtr& row : vm.AllRows()) n += row->Reasons().contains(QStringLiteral("trailed"));
        return n;
    };
    ASSERT_EQ(trailedRows(), (count + 3) / 4);
    const int before = shown;

    // A threshold change judges every row again; the rows catch up over several turns.
    vm.SetTrailThreshold(0.25);
    ASSERT_TRUE(WaitJudged());
    EXPECT_EQ(shown, before + 1) << "the views hear once, after the last row";
    int mismatched = 0, rejected = 0;
    for (const FrameRowPtr& row : vm.AllRows()) {
        if (row->Reasons().toStdString() != Joined(row->Result().Reasons)) ++mismatched;
        rejected += row->Result().Verdict == "bad";
    }
    EXPECT_EQ(mismatched, 0);
    EXPECT_EQ(trailedRows(), 0) << "every row shows that 0.2 is under the new limit";
    EXPECT_EQ(vm.BadCount(), rejected);
}

}  // namespace
}  // namespace qm::test
