#include <gtest/gtest.h>

#include <QMetaProperty>
#include <vector>

#include "tests/support/RowTestSupport.h"
#include "viewmodel/FrameRowListModel.h"

namespace qm {
namespace {

FrameRowPtr Row(const std::string& path) { return std::make_shared<FrameRow>(test::LightFrame(path)); }

class FrameRowListModelTest : public ::testing::Test {
protected:
    void SetUp() override { test::App(); }
};

// Every role names a property of the row with a matching notification, so the layout binds by
// the same names it reads from a row directly.
TEST_F(FrameRowListModelTest, RolesAreTheRowsPropertiesAndReadTheirValues) {
    FrameRowListModel model;
    const auto row = Row("/data/M31/M31_L_0001.fits");
    row->MutableResult().Verdict = "bad";
    model.Append(row);
    const QMetaObject& meta = FrameRow::staticMetaObject;
    const auto names = model.roleNames();
    EXPECT_EQ(names.size(), FrameRow::CellCount + 1);
    EXPECT_EQ(names.value(FrameRowListModel::RowRole), QByteArray("row"));
    for (int cell = 0; cell < FrameRow::CellCount; ++cell) {
        const int role = FrameRowListModel::RoleOf(static_cast<FrameRow::Cell>(cell));
        const QByteArray name = names.value(role);
        const int index = meta.indexOfProperty(name.constData());
        ASSERT_GE(index, 0) << name.constData();
        const QMetaProperty property = meta.property(index);
        EXPECT_TRUE(property.hasNotifySignal() || property.isConstant()) << name.constData();
        EXPECT_EQ(model.data(model.index(0), role), property.read(row.get())) << name.constData();
    }
    EXPECT_EQ(model.data(model.index(0), FrameRowListModel::RoleOf(FrameRow::VerdictTextCell)).toString(),
              QStringLiteral("REJECTED"));
    EXPECT_EQ(model.data(model.index(0), FrameRowListModel::RowRole).value<QObject*>(), row.get());
    EXPECT_FALSE(model.data(model.index(1), FrameRowListModel::RowRole).isValid());
}

TEST_F(FrameRowListModelTest, ChangesNameExactRolesOfTheRightRow) {
    FrameRowListModel model;
    std::vector<FrameRowPtr> rows = {Row("/d/a.fits"), Row("/d/b.fits"), Row("/d/c.fits")};
    model.Reset(rows);
    std::vector<std::pair<int, QList<int>>> changes;
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                         EXPECT_EQ(from, to);
                         changes.emplace_back(from.row(), roles);
                     });
    rows[2]->SetTargetName(QStringLiteral("M42"));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], (std::pair<int, QList<int>>{2, {FrameRowListModel::RoleOf(FrameRow::TargetNameCell)}}));

    // Insertions move the rows; notifications follow them.
    model.Insert(0, Row("/d/0.fits"));
    rows[2]->SetIsSelected(true);
    EXPECT_EQ(changes.back(), (std::pair<int, QList<int>>{3, {FrameRowListModel::RoleOf(FrameRow::IsSelectedCell)}}));

    // A refresh after judging is one dataChanged for all the cells it announces.
    rows[0]->Refresh();
    EXPECT_EQ(changes.back().first, 1);
    EXPECT_EQ(changes.back().second.size(), 29);
    EXPECT_EQ(changes.back().second.front(), FrameRowListModel::RoleOf(FrameRow::VerdictTextCell));

    // Removed rows stay silent.
    const std::size_t before = changes.size();
    EXPECT_TRUE(model.Remove(rows[0].get()));
    EXPECT_FALSE(model.Remove(rows[0].get()));
    rows[0]->SetTargetName(QStringLiteral("gone"));
    EXPECT_EQ(changes.size(), before);
    EXPECT_EQ(model.IndexOf(rows[2].get()), 2);
    model.Clear();
    rows[2]->SetTargetName(QStringLiteral("gone"));
    EXPECT_EQ(changes.size(), before);
}

// A reset to another order of mostly the same rows: every row the list holds is heard once, at
// its new place, whether it stayed or came; a row that left is silent.
TEST_F(FrameRowListModelTest, AResetHearsEveryRowItHoldsOnce) {
    FrameRowListModel model;
    const std::vector<FrameRowPtr> rows = {Row("/d/a.fits"), Row("/d/b.fits"), Row("/d/c.fits"), Row("/d/d.fits")};
    std::vector<int> heard;
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex&, const QList<int>&) { heard.push_back(from.row()); });
    const auto rename = [&](const QString& name) {
        heard.clear();
        for (const auto& row : rows) row->SetTargetName(name);
        return heard;
    };
    struct Step {
        const char* name;
        std::vector<int> order;  // indexes into rows
        std::vector<int> heard;  // places heard, in the order of rows
    } steps[] = {
        {"first-fill", {0, 1, 2}, {0, 1, 2}},
        {"c-and-a-stay-b-leaves-d-comes", {2, 3, 0}, {2, 0, 1}},
        {"the-same-rows-again", {2, 3, 0}, {2, 0, 1}},
        {"b-comes-back-first", {1, 2, 3, 0}, {3, 0, 1, 2}},
        {"empty", {}, {}},
    };
    int n = 0;
    for (const Step& step : steps) {
        std::vector<FrameRowPtr> order;
        for (int i : step.order) order.push_back(rows[static_cast<std::size_t>(i)]);
        model.Reset(order);
        EXPECT_EQ(rename(QStringLiteral("T") + QString::number(++n)), step.heard) << step.name;
    }
}

// The same rows in another order are a layout change: a view keeps its place and each persistent
// index follows its row. Other rows, or the same in the same order, are a reset.
TEST_F(FrameRowListModelTest, AReSortIsALayoutChangeThatIndexesFollow) {
    FrameRowListModel model;
    const std::vector<FrameRowPtr> rows = {Row("/d/a.fits"), Row("/d/b.fits"), Row("/d/c.fits"), Row("/d/d.fits")};
    model.Reset({rows[0], rows[1], rows[2]});
    int resets = 0, layouts = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(&model, &QAbstractItemModel::layoutChanged, [&] { ++layouts; });
    struct Step {
        const char* name;
        std::vector<int> order;  // indexes into rows
        int resets, layouts;
        int heldAt;  // where the persistent index on b stands afterwards, -1 when gone
    } steps[] = {
        {"reversed", {2, 1, 0}, 0, 1, 1},
        {"b-first", {1, 2, 0}, 0, 1, 0},
        {"the-same-order", {1, 2, 0}, 1, 0, -1},
        {"d-for-a", {1, 2, 3}, 1, 0, -1},
    };
    for (const Step& step : steps) {
        resets = layouts = 0;
        const QPersistentModelIndex held(model.index(model.IndexOf(rows[1].get())));
        std::vector<FrameRowPtr> order;
        for (int i : step.order) order.push_back(rows[static_cast<std::size_t>(i)]);
        model.Reset(order);
        EXPECT_EQ(resets, step.resets) << step.name;
        EXPECT_EQ(layouts, step.layouts) << step.name;
        EXPECT_EQ(held.isValid() ? held.row() : -1, step.heldAt) << step.name;
        for (std::size_t i = 0; i < order.size(); ++i) {
            EXPECT_EQ(model.get(int(i)), order[i].get()) << step.name << " row " << i;
            EXPECT_EQ(model.IndexOf(order[i].get()), int(i)) << step.name << " row " << i;
        }
    }
}

TEST_F(FrameRowListModelTest, CountAndStructureSignals) {
    FrameRowListModel model;
    int counts = 0, inserted = 0, removed = 0, resets = 0;
    QObject::connect(&model, &FrameRowListModel::countChanged, [&] { ++counts; });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    const auto a = Row("/d/a.fits");
    model.Append(a);
    model.Insert(99, Row("/d/z.fits"));  // past the end appends
    model.Insert(0, nullptr);            // no row, no change
    EXPECT_EQ(model.count(), 2);
    EXPECT_EQ(model.get(1)->Name(), QStringLiteral("z.fits"));
    EXPECT_EQ(model.get(5), nullptr);
    model.RemoveAt(7);
    model.RemoveAt(0);
    EXPECT_EQ(model.At(0)->Name(), QStringLiteral("z.fits"));
    model.Reset({model.At(0)});  // same count: no countChanged
    EXPECT_EQ(std::tuple(counts, inserted, removed, resets), std::tuple(3, 2, 1, 1));
}

TEST_F(FrameRowListModelTest, SheetLinesAreEqualOnlyWhenTheyHoldTheSameList) {
    const auto a = Row("/d/a.fits");
    const SheetRow line({a});
    const SheetRow copy = line;
    EXPECT_EQ(line, copy);
    EXPECT_FALSE(line == SheetRow({a})) << "same rows, another list";
    EXPECT_EQ(line.Frames().front(), a);
    EXPECT_TRUE(SheetRow().Frames().empty());
}

}  // namespace
}  // namespace qm
