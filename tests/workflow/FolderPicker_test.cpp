// The multi-folder picker: which folders a walk lists, their order and filter, the ticks, and
// listings that replace or cancel each other.
#include <gtest/gtest.h>

#include <QFuture>

#include "shell/AppSettings.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ScanTestSupport.h"
#include "tests/support/Unprivileged.h"
#include "workflow/FolderPicker.h"

namespace fs = std::filesystem;

namespace qm::test {
namespace {

class FolderPickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        App();
        AppSettings::Current() = AppSettings{};
        picker_ = std::make_unique<FolderPickerViewModel>(AppSettings::Current(), [this](const QStringList& f) { accepted_ = f; });
    }
    void Touch(const fs::path& path) {
        fs::create_directories(path.parent_path());
        WriteFile(path, "x");
    }
    void List(const fs::path& root) {
        QFuture<void> f = picker_->SetRootAsync(QString::fromStdString(root.string()));
        ASSERT_TRUE(SpinUntil([&] { return f.isFinished(); }));
    }
    QStringList Shown() const {
        QStringList out;
        for (const auto& c : picker_->Folders()) out << c->RelativePath() + QLatin1Char('=') + c->FrameLabel();
        return out;
    }
    TempDir dir_;
    std::unique_ptr<FolderPickerViewModel> picker_;
    QStringList accepted_;
};

TEST_F(FolderPickerTest, WhatAWalkListsAndInWhichOrder) {
    const fs::path root = dir_ / "root";
    Touch(root / "light_1.fits");
    Touch(root / "b" / "Light" / "x.fits");
    Touch(root / "b" / "Light" / "y.FIT");
    Touch(root / "A" / "light" / "y.fits");
    Touch(root / "a" / "Flat" / "z.fts");
    Touch(root / "masters" / "master_dark.fits");    // processed products only
    Touch(root / ".hidden" / "h.fits");              // hidden folder, not entered
    Touch(root / "v" / ".h.fits");                   // hidden file
    Touch(root / "docs" / "readme.txt");
    Touch(root / "semi;colon" / "s.fits");           // cannot go into the folder box
    Touch(root / "trailing " / "t.fits");
    Touch(root / "line\nbreak" / "l.fits");
    fs::create_directory_symlink(root, root / "b" / "loop");  // a link back up is walked once
    List(root);

    EXPECT_EQ(Shown(), (QStringList{"(this folder)=1 frame", "a/Flat=1 frame", "A/light=1 frame", "b/Light=2 frames"}));
    EXPECT_FALSE(picker_->IsListing());
    EXPECT_TRUE(picker_->Message().isEmpty());
    EXPECT_TRUE(picker_->LeftOutNote().startsWith(QStringLiteral("3 folders left out"))) << picker_->LeftOutNote().toStdString();
    EXPECT_EQ(AppSettings::Current().MultiFolderRoot, root.string());

    const fs::path empty = dir_ / "empty";
    Touch(empty / "x" / "notes.txt");
    List(empty);
    EXPECT_EQ(picker_->Message(), QStringLiteral("No FITS frames anywhere under this folder."));
    List(dir_ / "missing");
    EXPECT_TRUE(picker_->Message().startsWith(QStringLiteral("Could not read the folder: "))) << picker_->Message().toStdString();
    EXPECT_TRUE(picker_->Folders().empty());

    for (const char* bad : {"/a;b", "/x\ny", "/ends ", " /starts"})
        EXPECT_FALSE(FolderPickerViewModel::FolderBoxProblem(QString::fromUtf8(bad)).isEmpty()) << bad;
    EXPECT_TRUE(FolderPickerViewModel::FolderBoxProblem(QStringLiteral("/mid dle/ok")).isEmpty());

    // A long root loses whole folder names from its middle, never parts of one.
    struct Elide {
        int most;
        QString expected;
    } elides[] = {{100, "/home/me/astro/2024/sessions/M31"},
                  {30, "/home/me/…/2024/sessions/M31"},
                  {25, "/home/me/…/sessions/M31"},
                  {18, "/home/…/M31"},
                  {5, "/home/…/M31"}};
    for (const Elide& e : elides)
        EXPECT_EQ(FolderPickerViewModel::ElideSegments(QStringLiteral("/home/me/astro/2024/sessions/M31"),
                                                       [&](const QString& t) { return t.size() <= e.most; }),
                  e.expected) << e.most;
}

TEST_F(FolderPickerTest, DialogsOpenAtTheFolderBoxsFirstFolderElseAtHome) {
    fs::create_directories(dir_ / "b");
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    fs::create_directories(dir_ / "home");
    const QString a = QString::fromStdString((dir_ / "missing").string());
    const QString b = QString::fromStdString((dir_ / "b").string());
    struct Case {
        QString box;
        fs::path expected;
    } cases[] = {{a + "; " + b, dir_ / "b"}, {" " + b + " \n", dir_ / "b"}, {a, dir_ / "home"}, {"", dir_ / "home"}};
    for (const Case& c : cases)
        EXPECT_EQ(picker_->startFolder(c.box).toLocalFile().toStdString(), c.expected.string()) << c.box.toStdString();
}

// A first opening has no root to list: the picker says what to do instead of showing an empty list.
TEST_F(FolderPickerTest, OpeningWithoutARootSaysWhatToDo) {
    ASSERT_FALSE(picker_->RootExists());
    QFuture<void> opened = picker_->OpenAsync();
    EXPECT_TRUE(opened.isFinished());
    EXPECT_TRUE(picker_->IsVisible());
    EXPECT_EQ(picker_->Message().toStdString(), "Choose the root folder that holds your sessions.");
    fs::create_directories(dir_ / "empty");
    List(dir_ / "empty");
    EXPECT_EQ(picker_->Message().toStdString(), "No FITS frames anywhere under this folder.") << "a listing says its own outcome";
}

TEST_F(FolderPickerTest, FilterTicksAndAccept) {
    const fs::path root = dir_ / "r";
    Touch(root / "2024" / "M31" / "Ha" / "1.fits");
    Touch(root / "2024" / "M31" / "Ha" / "2.fits");
    Touch(root / "2024" / "M31" / "OIII" / "1.fits");
    Touch(root / "2024" / "M42" / "L" / "1.fits");
    List(root);
    EXPECT_EQ(picker_->SelectionSummary(), QStringLiteral("Nothing selected"));

    picker_->SetFilter(QStringLiteral("m31 ha"));
    EXPECT_EQ(Shown(), (QStringList{"2024/M31/Ha=2 frames"}));
    picker_->SelectShown(QStringLiteral("all"));
    picker_->SetFilter(QStringLiteral("   "));
    EXPECT_EQ(picker_->Folders().size(), 3u);
    EXPECT_EQ(picker_->SelectionSummary(), QStringLiteral("1 folder · 2 frames"));

    // "none" unticks only what is shown.
    picker_->SetFilter(QStringLiteral("OIII"));
    picker_->SelectShown(QStringLiteral("all"));
    picker_->SelectShown(QStringLiteral("none"));
    EXPECT_TRUE(picker_->HasSelection());

    // Space: some ticked → all ticked; again → all unticked.
    picker_->SetFilter(QString());
    picker_->toggleShown({0, 1, 2});
    EXPECT_EQ(picker_->SelectionSummary(), QStringLiteral("3 folders · 4 frames"));
    picker_->toggleShown({0, 1, 2});
    EXPECT_FALSE(picker_->HasSelection());

    // Accept with nothing ticked stays open; a ticked folder hidden by the filter is accepted.
    picker_->SetIsVisible(true);
    picker_->Accept();
    EXPECT_TRUE(picker_->IsVisible());
    picker_->Folders()[2]->SetIsChecked(true);
    picker_->SetFilter(QStringLiteral("M31"));
    picker_->Accept();
    EXPECT_FALSE(picker_->IsVisible());
    EXPECT_EQ(accepted_, (QStringList{QString::fromStdString((root / "2024" / "M42" / "L").string())}));
}

// Moved rejects lie in subfolders named like the rejected-frames subfolder: the picker does not
// offer them back (the scan's listing leaves them out too); a "good" subfolder is listed.
TEST_F(FolderPickerTest, FoldersOfMovedRejectsAreLeftOut) {
    const fs::path root = dir_ / "r";
    Touch(root / "M31" / "night1" / "a.fits");
    Touch(root / "M31" / "night1" / "rejected" / "b.fits");
    Touch(root / "M31" / "night1" / "rejected" / "deeper" / "c.fits");
    Touch(root / "M31" / "night1" / "good" / "d.fits");
    Touch(root / "M31" / "night1" / "keeps" / "e.fits");
    struct Case {
        const char* name;
        std::string setting;
        QStringList expected;
    } cases[] = {
        {"default-name", "rejected", {"M31/night1=1 frame", "M31/night1/good=1 frame", "M31/night1/keeps=1 frame"}},
        {"own-name-trimmed", " keeps ", {"M31/night1=1 frame", "M31/night1/good=1 frame", "M31/night1/rejected=1 frame",
                                         "M31/night1/rejected/deeper=1 frame"}},
    };
    for (const Case& c : cases) {
        AppSettings::Current().RejectedSubfolder = c.setting;
        List(root);
        EXPECT_EQ(Shown(), c.expected) << c.name;
    }
    // The root itself may carry the name: only folders below it count.
    AppSettings::Current().RejectedSubfolder = "rejected";
    List(root / "M31" / "night1" / "rejected");
    EXPECT_EQ(Shown(), (QStringList{"(this folder)=1 frame", "deeper=1 frame"}));
}

// A filter typed for one root goes with it: the next root shows all its folders.
TEST_F(FolderPickerTest, ANewRootClearsTheFilter) {
    Touch(dir_ / "a" / "M31" / "x.fits");
    Touch(dir_ / "b" / "M42" / "y.fits");
    List(dir_ / "a");
    picker_->SetFilter(QStringLiteral("m31"));
    EXPECT_EQ(Shown(), (QStringList{"M31=1 frame"}));
    List(dir_ / "a");
    EXPECT_EQ(picker_->Filter(), QStringLiteral("m31")) << "the same root listed again keeps it";
    List(dir_ / "b");
    EXPECT_TRUE(picker_->Filter().isEmpty());
    EXPECT_EQ(Shown(), (QStringList{"M42=1 frame"}));
}

TEST_F(FolderPickerTest, ANewListingReplacesARunningOneAndCancelStopsIt) {
    const fs::path big = dir_ / "big";
    for (int i = 0; i < 300; ++i) Touch(big / ("d" + std::to_string(i)) / "f.fits");
    const fs::path small = dir_ / "small";
    Touch(small / "n" / "f.fits");

    QFuture<void> first = picker_->ListAsync(QString::fromStdString(big.string()));
    QFuture<void> second = picker_->ListAsync(QString::fromStdString(small.string()));
    EXPECT_TRUE(picker_->IsListing());
    ASSERT_TRUE(SpinUntil([&] { return first.isFinished(); }));
    if (!second.isFinished()) {
        EXPECT_TRUE(picker_->IsListing()) << "only the current listing clears the flag";
    }
    ASSERT_TRUE(SpinUntil([&] { return second.isFinished(); }));
    EXPECT_FALSE(picker_->IsListing());
    EXPECT_EQ(Shown(), (QStringList{"n=1 frame"}));

    // Cancelled part way: nothing listed, so opening again lists anew.
    QFuture<void> third = picker_->SetRootAsync(QString::fromStdString(big.string()));
    picker_->Cancel();
    EXPECT_FALSE(picker_->IsListing());
    ASSERT_TRUE(SpinUntil([&] { return third.isFinished(); }));
    EXPECT_TRUE(picker_->FullListing().empty());
    QFuture<void> reopened = picker_->OpenAsync();
    EXPECT_TRUE(picker_->IsVisible());
    ASSERT_TRUE(SpinUntil([&] { return reopened.isFinished(); }));
    EXPECT_EQ(picker_->FullListing().size(), 300u);

    std::atomic<bool> cancelled{true};
    EXPECT_TRUE(FolderPickerViewModel::WalkTree(big.string(), cancelled).Cancelled);
}

// Read as a user without rights to some folders: a closed folder (mode 000) and one that can be
// listed but not entered (644) are named as unreadable, not counted, not listed; a frame that
// cannot be opened is not counted in a folder that can.
TEST_F(FolderPickerTest, FoldersAndFramesThatCannotBeReadAreNotCountedAndAreNamed) {
    const fs::path root = dir_ / "root";
    WriteLightFrames(root / "open", 2);
    WriteLightFrames(root / "closed", 3);
    WriteLightFrames(root / "closed" / "inner", 1);
    WriteLightFrames(root / "listonly", 2);
    WriteLightFrames(root / "partial", 3);
    for (const fs::path& folder : {dir_.Path(), root, root / "open", root / "closed", root / "closed" / "inner",
                                   root / "listonly", root / "partial"})
        OpenToEveryone(folder);
    fs::permissions(root / "partial" / "light_102.fits", fs::perms::none);
    fs::permissions(root / "closed", fs::perms::none);
    fs::permissions(root / "listonly", fs::perms(0644));

    const std::string seen = ReadAsNobody([&] {
        const FolderPickerViewModel::Walk walk = FolderPickerViewModel::WalkTree(root.string(), false);
        std::string text;
        for (const auto& [folder, count] : walk.Counts)
            text += FolderPickerViewModel::RelativeTo(QString::fromStdString(root.string()), QString::fromStdString(folder))
                        .toStdString() + "=" + std::to_string(count) + "; ";
        return text + FolderPickerViewModel::UnreadableNote(QString::fromStdString(root.string()), walk.Unreadable).toStdString();
    });
    fs::permissions(root / "closed", fs::perms(0755));
    fs::permissions(root / "listonly", fs::perms(0755));
    EXPECT_EQ(seen,
              "open=2; partial=2; Could not read 2 folders: closed (permission denied), listonly (permission denied).");
}

}  // namespace
}  // namespace qm::test
