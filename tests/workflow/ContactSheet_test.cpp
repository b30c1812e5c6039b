// Contact-sheet lines: cut from the shown rows, rebuilt once per burst of changes, empty outside
// the contact sheet.
#include "tests/workflow/MainViewModelFixture.h"

namespace qm::test {
namespace {

class ContactSheetTest : public MainViewModelTest {
protected:
    // Builds n frames numbered upward from `from`, so a second batch with another start brings new
    // paths: Frames(5, 1000) gives f01000 to f01004. The five-digit padding lets a filter such as
    // "f00003" match a single name.
    std::vector<std::shared_ptr<FrameResult>> Frames(int n, int from = 0) {
        std::vector<std::shared_ptr<FrameResult>> out;
        for (int i = from; i < from + n; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/n/f%05d.fits", i);
            out.push_back(Light(name));
        }
        return out;
    }
    std::vector<int> LineSizes() {
        std::vector<int> sizes;
        for (const SheetRow& line : Vm().SheetRows()) sizes.push_back(static_cast<int>(line.Frames().size()));
        return sizes;
    }
};

TEST_F(ContactSheetTest, LinesColumnsAndTheLineOfARow) {
    MainViewModel& vm = Vm();
    vm.SetViewMode(int(ViewMode::Grid));
    EXPECT_TRUE(vm.SheetRows().empty()) << "no rows, no lines";
    Drain(Frames(10));
    ASSERT_TRUE(SpinUntil([&] { return !vm.SheetPending(); }));
    EXPECT_EQ(LineSizes(), (std::vector<int>{4, 4, 2}));
    EXPECT_EQ(vm.SheetLineOf(vm.Rows()[8].get()), 2);
    EXPECT_EQ(vm.SheetRowsModel()->data(vm.SheetRowsModel()->index(2), SheetRowListModel::FramesRole).value<QList<QObject*>>().size(), 2);

    // Zero and negative column counts are stored as 1. The last entry leaves one column, so ten
    // rows become ten lines below.
    struct Case {
        int written, stored;
    } cases[] = {{0, 1}, {-7, 1}, {3, 3}, {1, 1}};
    for (const Case& c : cases) {
        vm.SetSheetColumns(c.written);
        EXPECT_EQ(vm.SheetColumns(), c.stored) << c.written;
    }
    ASSERT_TRUE(SpinUntil([&] { return !vm.SheetPending(); }));
    EXPECT_EQ(LineSizes(), std::vector<int>(10, 1));

    // A row the filter hides has no line.
    vm.SetNameFilter(QStringLiteral("f00003"));
    const FrameRowPtr hidden = vm.AllRows()[0];
    // Asked before the wait: the lookup already answers -1 while the rebuild for the new filter
    // may still be pending.
    EXPECT_EQ(vm.SheetLineOf(hidden.get()), -1);
    ASSERT_TRUE(SpinUntil([&] { return !vm.SheetPending(); }));
    EXPECT_EQ(LineSizes(), (std::vector<int>{1}));
}

TEST_F(ContactSheetTest, ABurstOfRowsRebuildsOnceAndLeavingTheViewEmptiesIt) {
    MainViewModel& vm = Vm();
    vm.SetViewMode(int(ViewMode::Grid));
    int resetCount = 0;
    // Connected after the switch to the grid, so a reset caused by the switch itself is not
    // counted.
    QObject::connect(vm.SheetRowsModel(), &QAbstractItemModel::modelReset, [&] { ++resetCount; });
    EXPECT_EQ(Drain(Frames(250)), 250);
    EXPECT_TRUE(vm.SheetPending());
    EXPECT_EQ(resetCount, 0);
    ASSERT_TRUE(SpinUntil([&] { return !vm.SheetPending(); }));
    EXPECT_EQ(resetCount, 1);
    // 250 rows at four columns are 62 full lines and one of two.
    EXPECT_EQ(vm.SheetRows().size(), 63u);

    // Leaving while a rebuild is posted: it runs and does nothing.
    Drain(Frames(5, 1000));
    ASSERT_TRUE(vm.SheetPending());
    vm.SetViewMode(int(ViewMode::Table));
    EXPECT_TRUE(vm.SheetRows().empty());
    ASSERT_TRUE(SpinUntil([&] { return !vm.SheetPending(); }));
    EXPECT_TRUE(vm.SheetRows().empty());

    // Coming back builds at once.
    vm.SetViewMode(int(ViewMode::Grid));
    // 255 rows at four columns make 63 full lines and one of three. There is no wait here, unlike
    // after a burst.
    EXPECT_EQ(vm.SheetRows().size(), 64u);
}

}  // namespace
}  // namespace qm::test
