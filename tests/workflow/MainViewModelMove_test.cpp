// The move dialog's destinations and texts, and moves of real files through the view model:
// files, rows, settings and cache entries follow; moves and scans never overlap.
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>

#include "cache/ScanCache.h"
#include "tests/support/SecondDisk.h"
#include "tests/workflow/MainViewModelFixture.h"

namespace fs = std::filesystem;

namespace qm::test {
namespace {

// Adds the steps the move tests share: a scan that waits for its verdicts, a press of Move, and
// the choice of where the frames go. They all act on the one view model that Vm() makes at its
// first call, so mode, text and open dialog carry over from one step to the next.
class MainViewModelMoveTest : public MainViewModelTest {
protected:
    // Waits for the judging as well as for the scan, because a move is refused while verdicts are
    // still being worked out. A failed ASSERT here leaves this helper but not the test that called
    // it.
    void Scan() {
        QFuture<void> run = Vm().AnalyseAsync();
        ASSERT_TRUE(SpinUntil([&] { return run.isFinished(); }, 60000));
        ASSERT_TRUE(WaitJudged());
    }
    // The future also finishes when the move is refused, so this says nothing about success.
    // Callers read MoveError, IsMoveVisible or the files afterwards.
    void Confirm() {
        QFuture<void> run = Vm().ConfirmMoveAsync();
        ASSERT_TRUE(SpinUntil([&] { return run.isFinished(); }, 60000));
    }
    enum class Mode { Subfolder, Tree, Flat };
    // Sets the mode before its text. Modes are only ever switched on here: the tables go from one
    // mode to another on the same view model, so choosing one has to release the one before.
    void SetMode(Mode mode, const QString& text) {
        MainViewModel& vm = Vm();
        if (mode == Mode::Subfolder) {
            vm.SetMoveToSubfolder(true);
            vm.SetMoveSubfolder(text);
        } else {
            (mode == Mode::Tree ? vm.SetMoveToTree(true) : vm.SetMoveToFlat(true));
            // Tree and flat share this one destination text; the subfolder name is kept apart from
            // it.
            vm.SetMoveRoot(text);
        }
    }
};

// Works on paths alone: none of these folders exists, and MoveTarget is asked directly, without a
// dialog or any rows.
TEST_F(MainViewModelMoveTest, MoveTargetTable) {
    struct Case {
        const char* name;
        Mode mode;
        QString text;  // subfolder name or destination
        QString path;
        QStringList roots;  // scanned folders
        QString expected;   // destination, or the error when it starts with "!"
        QString base = {};  // where the tree is kept below for every root; none: the root itself
    };
    // The leading "!" marks an expected error within the same column as the expected paths; it is
    // cut off before the comparison.
    const QString plain = QStringLiteral("!Give the subfolder a plain name, e.g. rejected.");
    const QString choose = QStringLiteral("!Choose the destination folder.");
    const QString own = QStringLiteral("!That is the frames' own folder - choose another destination folder.");
    // In tree mode the part of the path below the root is kept. With roots /data and /data/M31,
    // the frame /data/M31/night1/f.fits belongs to the longer one, so night1/f.fits goes below
    // /dest. With base /data and root /data/M31/night1, M31/night1/f.fits is kept. A frame under
    // no root, such as /Data/M31/f.fits with root /data, keeps just its file name.
    const Case cases[] = {
        {"subfolder-trimmed", Mode::Subfolder, " rejected ", "/d/n/a.fits", {}, "/d/n/rejected/a.fits"},
        {"subfolder-empty", Mode::Subfolder, "  ", "/d/n/a.fits", {}, plain},
        {"subfolder-dot", Mode::Subfolder, ".", "/d/n/a.fits", {}, plain},
        {"subfolder-dotdot", Mode::Subfolder, "..", "/d/n/a.fits", {}, plain},
        {"subfolder-slash", Mode::Subfolder, "a/b", "/d/n/a.fits", {}, plain},
        {"relative-destination", Mode::Flat, "backup", "/d/n/a.fits", {}, choose},
        {"empty-destination", Mode::Tree, " ", "/d/n/a.fits", {}, choose},
        {"tree-keeps-folders", Mode::Tree, "/dest", "/data/M31/night1/f.fits", {"/data"}, "/dest/M31/night1/f.fits"},
        {"tree-directly-in-root", Mode::Tree, "/dest", "/data/f.fits", {"/data"}, "/dest/f.fits"},
        {"tree-longest-root-wins", Mode::Tree, "/dest", "/data/M31/night1/f.fits", {"/data", "/data/M31"}, "/dest/night1/f.fits"},
        {"tree-root-with-slash", Mode::Tree, "/dest/", "/data/M31/f.fits", {"/data/"}, "/dest/M31/f.fits"},
        {"tree-no-root-uses-own-folder", Mode::Tree, "/dest", "/x/y/f.fits", {"/data"}, "/dest/f.fits"},
        {"tree-case-counts", Mode::Tree, "/dest", "/Data/M31/f.fits", {"/data"}, "/dest/f.fits"},
        {"flat", Mode::Flat, "/dest", "/data/M31/f.fits", {"/data"}, "/dest/f.fits"},
        {"flat-into-own-folder", Mode::Flat, "/data/M31", "/data/M31/f.fits", {}, own},
        {"flat-into-own-folder-with-slash", Mode::Flat, "/data/M31/", "/data/M31/f.fits", {}, own},
        {"tree-onto-itself", Mode::Tree, "/data", "/data/M31/f.fits", {"/data"}, own},
        {"tree-kept-below-the-base", Mode::Tree, "/dest", "/data/M31/night1/f.fits", {"/data/M31/night1"}, "/dest/M31/night1/f.fits", "/data"},
        {"tree-base-not-above-root-is-ignored", Mode::Tree, "/dest", "/data/M31/f.fits", {"/data/M31"}, "/dest/f.fits", "/other"},
    };
    for (const Case& c : cases) {
        SetMode(c.mode, c.text);
        std::vector<MainViewModel::TreeRoot> roots;
        // A row without a base gives the root as its own base, which keeps the structure below the
        // scanned folder itself. One base serves all the roots of a row.
        for (const QString& root : c.roots) roots.push_back({root, c.base.isEmpty() ? root : c.base});
        const auto target = Vm().MoveTarget(c.path, roots);
        // A refusal must leave Path empty as well as give the text, since a caller may look at
        // either.
        if (c.expected.startsWith(QLatin1Char('!'))) {
            EXPECT_FALSE(target.Path) << c.name;
            EXPECT_EQ(target.Error, c.expected.mid(1)) << c.name;
        } else {
            // The placeholder turns a missing destination into a readable mismatch instead of
            // reading an empty optional.
            EXPECT_EQ(target.Path.value_or(QStringLiteral("<none>")), c.expected) << c.name;
        }
    }
}

// Both helpers compare whole folder names, not characters: /database is not under /data, and /a/bc
// and /a/b share /a, not /a/b. Case counts, a closing slash does not, and a folder is under
// itself.
TEST_F(MainViewModelMoveTest, IsUnderAndCommonFolderTables) {
    struct Under {
        QString path, root;
        bool expected;
    } unders[] = {
        {"/data", "/data", true},       {"/data/a", "/data", true},    {"/data/a", "/data/", true},
        {"/database", "/data", false},  {"/data", "/data/a", false},   {"/anything", "/", true},
        {"relative", "/", false},       {"/Data/a", "/data", false},
    };
    for (const Under& u : unders)
        EXPECT_EQ(MainViewModel::IsUnder(u.path, u.root), u.expected) << u.path.toStdString() << " under " << u.root.toStdString();

    // A single folder is its own common folder, and a folder together with its parent gives the
    // parent.
    struct Common {
        QStringList folders;
        QString expected;
    } commons[] = {
        {{"/a/b/c"}, "/a/b/c"},
        {{"/a/b/c", "/a/b/d"}, "/a/b"},
        {{"/a/b/c", "/a/b"}, "/a/b"},
        {{"/a/b", "/x/y"}, "/"},
        {{"/a/bc", "/a/b"}, "/a"},
        {{"rel/a", "other"}, "/"},  // relative folders share no folder; the walk ends at "/"
    };
    for (const Common& c : commons) EXPECT_EQ(MainViewModel::CommonFolder(c.folders), c.expected) << c.folders.join(",").toStdString();
}

// Follows the dialog from opening to Cancel with frames that exist in memory alone. No move gets
// as far as the disk: the one press of Move is refused for its name.
TEST_F(MainViewModelMoveTest, OpeningTextsAndPreview) {
    MainViewModel& vm = Vm();
    // With no frames the dialog stays shut and the reason goes to the status line as an error.
    vm.OpenMove({}, QStringLiteral("rejected"));
    EXPECT_EQ(vm.Status(), QStringLiteral("No rejected frames to move."));
    EXPECT_TRUE(vm.IsError());
    EXPECT_FALSE(vm.IsMoveVisible());

    // Changed after the view model was made, so the checks below also show that the dialog takes
    // these settings when it opens, not when the view model is built.
    AppSettings::Current().MoveMode = "flat";
    AppSettings::Current().MoveRoot = "/backup";
    AppSettings::Current().GoodSubfolder = "keepers";
    // The preview is made from the paths, so these frames need no files behind them.
    Drain({Light("/d/a/one.fits"), Light("/d/b/two.fits"), Light("/d/c/three.fits")});
    std::vector<FrameRowPtr> rows(vm.AllRows().begin(), vm.AllRows().end());
    // The second argument appears in the title and also picks the remembered subfolder name:
    // "good" brings up "keepers", while "rejected" further down has its own.
    vm.OpenMove({rows[0]}, QStringLiteral("good"));
    EXPECT_EQ(vm.MoveTitle(), QStringLiteral("Move 1 good frame"));
    EXPECT_TRUE(vm.MoveToFlat());
    EXPECT_FALSE(vm.MoveToSubfolder());
    EXPECT_EQ(vm.MoveSubfolder(), QStringLiteral("keepers"));
    EXPECT_EQ(vm.MovePreview(), QStringLiteral("e.g. /d/a/one.fits\n   → /backup/one.fits"));

    vm.OpenMove(rows, QStringLiteral("rejected"));
    EXPECT_EQ(vm.MoveTitle(), QStringLiteral("Move 3 rejected frames"));
    EXPECT_EQ(vm.MoveSubfolder(), QStringLiteral("rejected"));
    // The example is the first frame given. The line with the counts joins it here, where there
    // are several frames, and was absent for the single one above.
    EXPECT_EQ(vm.MovePreview(), QStringLiteral("e.g. /d/a/one.fits\n   → /backup/one.fits\n3 frames from 3 folders."));
    vm.SetMoveRoot(QStringLiteral("relative"));
    // A relative destination gives no example, so that part is blank, but the counts stay after
    // the line break.
    EXPECT_EQ(vm.MovePreview(), QStringLiteral("\n3 frames from 3 folders."));
    EXPECT_TRUE(vm.MoveError().isEmpty()) << "errors show only when Move is pressed";

    // Pressing Move with a bad name keeps the dialog open; nothing is saved.
    vm.SetMoveToSubfolder(true);
    vm.SetMoveSubfolder(QString());
    Confirm();
    EXPECT_EQ(vm.MoveError(), QStringLiteral("Give the subfolder a plain name, e.g. rejected."));
    EXPECT_TRUE(vm.IsMoveVisible());
    // The dialog stands on subfolder by now, yet the setting still says flat: the choices are
    // stored when a move goes ahead, not while they are being made.
    EXPECT_EQ(AppSettings::Current().MoveMode, "flat");
    vm.CancelMove();
    EXPECT_FALSE(vm.IsMoveVisible());
}

// A scanned night with two frames rejected by hand, moved out into their "rejected" subfolder.
TEST_F(MainViewModelMoveTest, MovesRealFilesAndTheCacheFollows) {
    const fs::path night = dir_ / "data" / "night";
    WriteLightFrames(night, 5);
    fs::create_directories(night / "rejected");
    // Takes the name light_100.fits in the destination beforehand, so that the move meets a clash.
    WriteFile(night / "rejected" / "light_100.fits", "an older frame of that name");
    MainViewModel& vm = Vm();
    vm.SetFolderPath(QString::fromStdString((dir_ / "data").string()));
    vm.SetScanSubfolders(true);
    vm.SetCalculateMetrics(true);
    Scan();
    // Five and not six: the older file in the "rejected" subfolder is left out of the scan even
    // though subfolders are on.
    ASSERT_EQ(vm.AllRows().size(), 5u);
    // Every frame gets a verdict by hand, so which frames are moved does not depend on how the
    // generated images happen to be judged.
    for (std::size_t i = 0; i < 5; ++i) vm.SetManualVerdict(vm.AllRows()[i], i < 2 ? QStringLiteral("bad") : QStringLiteral("good"));
    ASSERT_TRUE(WaitJudged());
    // The whole content of the frame, not a digest, taken before the move so that the renamed file
    // can be compared with it.
    const std::string hash100 = ReadFile(night / "light_100.fits");

    // This form takes a verdict and gathers the matching rows itself, whereas OpenMove is handed
    // its rows.
    vm.openMove(QStringLiteral("bad"), QStringLiteral("rejected"));
    ASSERT_TRUE(vm.IsMoveVisible());
    ASSERT_EQ(vm.MoveRows().size(), 2u);
    // The spaces are there to be trimmed: the folder on disk and the stored setting must both come
    // out as "rejected".
    vm.SetMoveSubfolder(QStringLiteral(" rejected "));
    // Not the Confirm helper, which would wait for the end: the calls that follow have to arrive
    // while the move is still under way.
    QFuture<void> run = vm.ConfirmMoveAsync();
    EXPECT_TRUE(vm.IsMoving());
    EXPECT_EQ(vm.Status(), QStringLiteral("Moving 2 rejected frames…"));
    // While the files move, the dialog keeps its frames, Cancel does nothing, and a scan is refused.
    vm.openMove(QStringLiteral("good"), QStringLiteral("good"));
    EXPECT_EQ(vm.MoveTitle(), QStringLiteral("Move 2 rejected frames"));
    vm.CancelMove();
    EXPECT_TRUE(vm.IsMoveVisible());
    QFuture<void> scan = vm.AnalyseAsync();
    // A refused scan still gives back a future, already finished, so whoever waits on it is not
    // left hanging.
    EXPECT_TRUE(scan.isFinished());
    EXPECT_EQ(vm.Status(), QStringLiteral("Frames are being moved - scan again when the move has ended."));
    ASSERT_TRUE(SpinUntil([&] { return run.isFinished(); }, 60000));

    EXPECT_FALSE(vm.IsMoving());
    EXPECT_FALSE(vm.IsMoveVisible());
    EXPECT_EQ(vm.Status(), QStringLiteral("Moved 2 rejected frames to a \"rejected\" subfolder beside each."));
    EXPECT_FALSE(vm.IsError());
    EXPECT_EQ(vm.AllRows().size(), 3u);
    EXPECT_EQ(ReadFile(night / "rejected" / "light_100.fits"), "an older frame of that name");
    // The newcomer gives way in a clash: it gets the suffix _2 and the file that was there keeps
    // its name and content. light_101.fits meets no clash and keeps its name.
    EXPECT_EQ(ReadFile(night / "rejected" / "light_100_2.fits"), hash100);
    EXPECT_TRUE(fs::exists(night / "rejected" / "light_101.fits"));
    EXPECT_FALSE(fs::exists(night / "light_100.fits"));
    EXPECT_EQ(AppSettings::Current().MoveMode, "subfolder");
    EXPECT_EQ(AppSettings::Current().RejectedSubfolder, "rejected");

    // The tree scanned again leaves the rejected subfolder out...
    Scan();
    EXPECT_EQ(vm.AllRows().size(), 3u);
    // ...and the moved frames, scanned where they are now, come from the cache.
    vm.ClearScan();
    vm.SetScanSubfolders(false);
    // Named directly, the "rejected" folder is scanned, although the scan of the tree above it
    // passes it by.
    vm.SetFolderPath(QString::fromStdString((night / "rejected").string()));
    Scan();
    // The folder holds three files but two are expected from the cache: the moved light_100_2.fits
    // and light_101.fits. The older file was never scanned, so it has no entry.
    EXPECT_EQ(vm.Worker()->Counters().Stored, 2) << vm.Status().toStdString();
}

// Moved to another file system the frames keep their time, so the cache still knows them there.
TEST_F(MainViewModelMoveTest, ACrossDiskMoveKeepsTheCacheEntries) {
    const fs::path night = dir_ / "night";
    WriteLightFrames(night, 3);
    // A rename cannot cross file systems, so this destination makes the move copy each frame and
    // remove the original. If no second disk can be had the test fails with the reason, as it
    // would otherwise prove nothing about copies.
    SecondDisk disk(dir_.Path(), "8m");
    ASSERT_FALSE(disk.Path().empty()) << disk.Why();
    const fs::path& dest = disk.Path();

    MainViewModel& vm = Vm();
    vm.SetFolderPath(QString::fromStdString(night.string()));
    vm.SetCalculateMetrics(true);
    Scan();
    std::vector<FrameRowPtr> rows(vm.AllRows().begin(), vm.AllRows().end());
    vm.OpenMove(rows, QStringLiteral("rejected"));
    vm.SetMoveToFlat(true);
    vm.SetMoveRoot(QString::fromStdString(dest.string()));
    Confirm();
    EXPECT_FALSE(vm.IsError()) << vm.Status().toStdString();
    EXPECT_TRUE(vm.AllRows().empty());
    // Counts every entry, not just the frames, so a leftover partial copy would be noticed too.
    EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 3);

    vm.SetFolderPath(QString::fromStdString(dest.string()));
    Scan();
    EXPECT_EQ(vm.AllRows().size(), 3u);
    EXPECT_EQ(vm.Worker()->Counters().Stored, 3) << vm.Status().toStdString();
}

// One dialog stays open through three refusals, for changed verdicts, a re-judge and a running
// scan, and the fourth press moves the two frames still rejected. After each refusal the disk is
// checked, since even an empty "rejected" folder would mean the move had begun.
TEST_F(MainViewModelMoveTest, ConfirmRechecksVerdictsAndRefusesDuringAScan) {
    const fs::path night = dir_ / "night";
    WriteLightFrames(night, 3);
    MainViewModel& vm = Vm();
    vm.SetFolderPath(QString::fromStdString(night.string()));
    vm.SetCalculateMetrics(true);
    Scan();
    for (const FrameRowPtr& row : vm.AllRows()) vm.SetManualVerdict(row, QStringLiteral("bad"));
    ASSERT_TRUE(WaitJudged());
    vm.openMove(QStringLiteral("bad"), QStringLiteral("rejected"));
    ASSERT_EQ(vm.MoveRows().size(), 3u);

    // Approved meanwhile: that frame must not leave with the rejected ones.
    vm.SetManualVerdict(vm.AllRows()[0], QStringLiteral("good"));
    // Without this wait the press could be refused for the judging under way instead of for the
    // changed verdict.
    ASSERT_TRUE(WaitJudged());
    Confirm();
    EXPECT_TRUE(vm.IsMoveVisible());
    // The refused press has already taken the approved frame out of the dialog, so the user sees
    // the new count and must press again to agree to it.
    EXPECT_EQ(vm.MoveRows().size(), 2u);
    EXPECT_EQ(vm.MoveTitle(), QStringLiteral("Move 2 rejected frames"));
    EXPECT_TRUE(vm.MoveError().startsWith(QStringLiteral("The verdicts changed"))) << vm.MoveError().toStdString();
    EXPECT_TRUE(fs::exists(night / "light_100.fits"));
    EXPECT_FALSE(fs::exists(night / "rejected"));

    // A re-judge under way: the move waits for its verdicts.
    vm.SetTrailThreshold(vm.TrailThreshold() + 0.05);
    // Asserted just before the press: had the judging already ended, Confirm would really move the
    // frames and the rest of the test would mean nothing.
    ASSERT_TRUE(vm.IsRejudging()) << "a threshold change re-judges at once";
    Confirm();
    EXPECT_EQ(vm.MoveError(), QStringLiteral("The frames are being judged again - press Move once that has ended."));
    EXPECT_FALSE(fs::exists(night / "rejected"));
    ASSERT_TRUE(WaitJudged());

    // A scan running: the move waits for it.
    QFuture<void> scan = vm.AnalyseAsync();
    ASSERT_TRUE(vm.IsRunning());
    Confirm();
    EXPECT_EQ(vm.MoveError(), QStringLiteral("A scan is running - wait for it to end, then move the frames."));
    EXPECT_FALSE(fs::exists(night / "rejected"));
    ASSERT_TRUE(SpinUntil([&] { return scan.isFinished(); }, 60000));
    ASSERT_TRUE(WaitJudged());

    // The dialog kept its two rows through the rescan and the manual verdicts still hold, so this
    // press goes through and light_100.fits, approved by hand, stays behind.
    Confirm();
    EXPECT_FALSE(vm.IsMoveVisible()) << vm.MoveError().toStdString();
    EXPECT_TRUE(fs::exists(night / "light_100.fits"));
    EXPECT_TRUE(fs::exists(night / "rejected" / "light_101.fits"));
    EXPECT_TRUE(fs::exists(night / "rejected" / "light_102.fits"));
}

// A destination that is the frames' own folder by another path (a link to it, a subfolder name
// that is a link back) is refused like the folder itself: nothing is renamed in place.
TEST_F(MainViewModelMoveTest, ALinkToTheFramesOwnFolderIsRefused) {
    const fs::path data = dir_ / "data";
    const fs::path night = data / "night";
    WriteLightFrames(night, 2);
    fs::create_directory_symlink(night, dir_ / "to-night");
    fs::create_directory_symlink(data, dir_ / "to-data");
    // A link to "." leads back to the folder it lies in, so the subfolder "here" has a path of its
    // own but is the night folder.
    fs::create_directory_symlink(".", night / "here");
    fs::create_directories(dir_ / "elsewhere");
    fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "to-elsewhere");
    MainViewModel& vm = Vm();
    vm.SetFolderPath(QString::fromStdString(data.string()));
    vm.SetScanSubfolders(true);
    vm.SetCalculateMetrics(true);
    Scan();
    // Two rows although night/here leads to the same frames again: the link must not bring them in
    // twice.
    ASSERT_EQ(vm.AllRows().size(), 2u);
    const QString own = QStringLiteral("That is the frames' own folder - choose another destination folder.");
    // The accepted case has to come last, because it moves the frames out and leaves no rows for
    // another. In the tree case the kept part is night/, so to-data/night is the frames' own
    // folder once the link is followed.
    struct Case {
        const char* name;
        Mode mode;
        fs::path text;
        bool refused;
    } cases[] = {
        {"flat-into-a-link-to-the-folder", Mode::Flat, dir_ / "to-night", true},
        {"tree-into-a-link-to-the-scanned-folder", Mode::Tree, dir_ / "to-data", true},
        {"subfolder-that-links-back", Mode::Subfolder, "here", true},
        {"flat-into-a-link-elsewhere", Mode::Flat, dir_ / "to-elsewhere", false},
    };
    for (const Case& c : cases) {
        std::vector<FrameRowPtr> rows(vm.AllRows().begin(), vm.AllRows().end());
        vm.OpenMove(rows, QStringLiteral("rejected"));
        SetMode(c.mode, QString::fromStdString(c.text.string()));
        Confirm();
        if (c.refused) {
            EXPECT_EQ(vm.MoveError(), own) << c.name;
            EXPECT_TRUE(vm.IsMoveVisible()) << c.name;
            EXPECT_EQ(vm.AllRows().size(), 2u) << c.name;
            // The refused dialog is still open; closing it lets the next case start from a fresh
            // one.
            vm.CancelMove();
        } else {
            EXPECT_FALSE(vm.IsError()) << c.name << ": " << vm.Status().toStdString();
            EXPECT_TRUE(vm.AllRows().empty()) << c.name;
        }
    }
    // Refused or not, no frame was renamed in its own folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(night), fs::directory_iterator()), 1) << "only the link back is left";
    EXPECT_TRUE(fs::exists(dir_ / "elsewhere" / "light_100.fits"));
    EXPECT_TRUE(fs::exists(dir_ / "elsewhere" / "light_101.fits"));
}

// Tree mode keeps the folder structure below the picker's root for nights the picker added (their
// capture counters restart, so a flattened move would suffix most of them), below the common
// parent of folders typed together, and a frame lying in its only scanned folder goes straight in.
// The status only claims a kept structure when there was one.
TEST_F(MainViewModelMoveTest, TreeModeKeepsTheTreeOfPickedAndTypedFolders) {
    // Both nights hold light_100.fits and light_101.fits, so the names would clash if the move
    // lost the folders.
    const fs::path root = dir_ / "sessions";
    WriteLightFrames(root / "M31" / "night1", 2);
    WriteLightFrames(root / "M31" / "night2", 2);
    WriteLightFrames(dir_ / "typed" / "a", 1);
    WriteLightFrames(dir_ / "typed" / "b", 1);
    WriteLightFrames(dir_ / "single", 2);
    MainViewModel& vm = Vm();
    vm.SetCalculateMetrics(true);

    FolderPickerViewModel& picker = *vm.FolderPicker();
    QFuture<void> listed = picker.SetRootAsync(QString::fromStdString(root.string()));
    ASSERT_TRUE(SpinUntil([&] { return listed.isFinished(); }));
    // The two nights are listed but M31 is not, as it holds no frames directly.
    ASSERT_EQ(picker.FullListing().size(), 2u);
    picker.SelectShown(QStringLiteral("all"));
    // Accepting fills the folder box, and the first case scans from what it finds there.
    picker.Accept();

    struct Case {
        const char* name;
        QString folderBox;  // empty: as the picker left it
        const char* destination;
        std::vector<fs::path> expected;  // below the destination
        const char* ending;
    } cases[] = {
        {"picked-nights", {}, "picked", {"M31/night1/light_100.fits", "M31/night1/light_101.fits", "M31/night2/light_100.fits", "M31/night2/light_101.fits"},
         " (folder structure kept)."},
        {"typed-together", QString::fromStdString((dir_ / "typed" / "a").string() + "; " + (dir_ / "typed" / "b").string()), "typed",
         {"a/light_100.fits", "b/light_100.fits"}, " (folder structure kept)."},
        {"one-folder", QString::fromStdString((dir_ / "single").string()), "single", {"light_100.fits", "light_101.fits"}, "."},
    };
    // The picked case must run first: later cases type over the folder box. ClearScan drops the
    // rows between cases but has to leave the box and what the picker chose.
    for (const Case& c : cases) {
        vm.ClearScan();
        if (!c.folderBox.isEmpty()) vm.SetFolderPath(c.folderBox);
        Scan();
        std::vector<FrameRowPtr> rows(vm.AllRows().begin(), vm.AllRows().end());
        ASSERT_EQ(rows.size(), c.expected.size()) << c.name;
        vm.OpenMove(rows, QStringLiteral("rejected"));
        // Each case has a destination of its own that does not exist yet, so the files found there
        // come from that case alone and the move has to create the folders.
        const fs::path destination = dir_ / "out" / c.destination;
        SetMode(Mode::Tree, QString::fromStdString(destination.string()));
        Confirm();
        EXPECT_EQ(vm.Status(), QStringLiteral("Moved ") + QString::number(rows.size()) + QStringLiteral(" rejected frames to ") +
                                   QString::fromStdString(destination.string()) + QString::fromUtf8(c.ending))
            << c.name;
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(destination))
            if (entry.is_regular_file()) found.push_back(entry.path().lexically_relative(destination));
        // Directory iteration has no set order; the expected lists are written in sorted order.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.expected) << c.name;
    }
}

// "Choose the destination folder." goes once a destination the frames can go to is typed.
TEST_F(MainViewModelMoveTest, AStaleDestinationErrorGoesOnceAValidOneIsTyped) {
    MainViewModel& vm = Vm();
    // The frame has no file. Nothing needs one, as each press of Move here is refused for its
    // text.
    Drain({Light("/d/n/a.fits")});
    std::vector<FrameRowPtr> rows(vm.AllRows().begin(), vm.AllRows().end());
    struct Case {
        const char* name;
        Mode mode;
        QString bad, good, error;
    } cases[] = {
        {"destination", Mode::Flat, "relative", "/backup", "Choose the destination folder."},
        {"subfolder", Mode::Subfolder, "a/b", "rejected", "Give the subfolder a plain name, e.g. rejected."},
    };
    for (const Case& c : cases) {
        vm.OpenMove(rows, QStringLiteral("rejected"));
        SetMode(c.mode, c.bad);
        Confirm();
        EXPECT_EQ(vm.MoveError(), c.error) << c.name;
        // Typing alone must not clear the error: "relativex" is still relative and "a/bx" still
        // has its slash.
        SetMode(c.mode, c.bad + QStringLiteral("x"));
        EXPECT_EQ(vm.MoveError(), c.error) << c.name << ": still no place to go";
        // No second press follows, so it is the setters themselves that have to take the error
        // away.
        SetMode(c.mode, c.good);
        EXPECT_TRUE(vm.MoveError().isEmpty()) << c.name;
        vm.CancelMove();
    }
}

// The notices count rows: a starless frame moved out, or the results cleared, leaves them.
TEST_F(MainViewModelMoveTest, TheNoticesFollowTheRows) {
    const fs::path night = dir_ / "night";
    WriteLightFrames(night, 3);
    // A frame with no stars at all is what raises the notice that is followed here.
    FrameSpec starless;
    starless.Stars = 0;
    WriteFrame(night / "light_200.fits", starless);
    MainViewModel& vm = Vm();
    vm.SetFolderPath(QString::fromStdString(night.string()));
    vm.SetCalculateMetrics(true);
    Scan();
    ASSERT_TRUE(vm.CheckGapBrief().contains(QStringLiteral("1 with no stars"))) << vm.CheckGapBrief().toStdString();
    // The row is found by its path, so the test does not lean on the order in which the scan
    // delivers frames.
    FrameRowPtr empty;
    for (const FrameRowPtr& row : vm.AllRows())
        if (row->Result().Path == (night / "light_200.fits").string()) empty = row;
    ASSERT_TRUE(empty);

    // No mode is set: with the settings reset in SetUp the dialog opens on the "rejected"
    // subfolder, where the file is looked for next.
    vm.OpenMove({empty}, QStringLiteral("rejected"));
    Confirm();
    ASSERT_TRUE(fs::exists(night / "rejected" / "light_200.fits")) << vm.Status().toStdString();
    EXPECT_FALSE(vm.CheckGapBrief().contains(QStringLiteral("no stars"))) << vm.CheckGapBrief().toStdString();
    EXPECT_FALSE(vm.CheckGapNotice().contains(QStringLiteral("no stars"))) << vm.CheckGapNotice().toStdString();

    vm.ClearScan();
    EXPECT_TRUE(vm.CheckGapBrief().isEmpty());
    EXPECT_TRUE(vm.CheckGapNotice().isEmpty());
    EXPECT_TRUE(vm.MixedRigBrief().isEmpty());
}

// The folder box holds several folders as one line of text split at semicolons. A name with a
// semicolon or line break, or with a space at its end, would not come back from it as the same
// folder, so it is refused and the box keeps its text.
TEST_F(MainViewModelMoveTest, TheBrowseDialogRefusesFoldersTheFolderBoxCannotHold) {
    MainViewModel& vm = Vm();
    vm.SetFolderPath(QStringLiteral("/kept"));
    const QString before = vm.Status();
    for (const char* bad : {"/data/a;b", "/data/line\nbreak", "/data/trailing "}) {
        vm.useBrowsedFolder(QString::fromUtf8(bad));
        EXPECT_EQ(vm.FolderPath(), QStringLiteral("/kept")) << bad;
        EXPECT_TRUE(vm.IsError()) << bad;
    }
    // A folder the box can hold takes the refusal off the status line: the line says what it
    // said before the refusals.
    vm.useBrowsedFolder(QStringLiteral("/data/M31 night"));
    EXPECT_EQ(vm.FolderPath(), QStringLiteral("/data/M31 night"));
    EXPECT_FALSE(vm.IsError());
    // Three refusals came in a row, so the status to restore is the one from before the first;
    // remembering the line at each refusal would bring back an earlier refusal.
    EXPECT_EQ(vm.Status(), before);
    // A status written since (a scan's outcome) is not the dialog's to take away.
    vm.useBrowsedFolder(QStringLiteral("/data/a;b"));
    // Written over the refusal, so the next good folder must find that the line no longer holds
    // the dialog's own text and leave it alone.
    vm.SetStatus(QStringLiteral("Folder not found: /data/M31 night"), true);
    vm.useBrowsedFolder(QStringLiteral("/data/M42 night"));
    EXPECT_TRUE(vm.IsError());
    EXPECT_EQ(vm.Status(), QStringLiteral("Folder not found: /data/M31 night"));
}

// One frame has no file and the other is a single character: a move does not need readable images,
// and one failure does not stop the others.
TEST_F(MainViewModelMoveTest, FailuresAreCountedAndTheRowsStay) {
    MainViewModel& vm = Vm();
    fs::create_directories(dir_ / "n");
    WriteFile(dir_ / "n" / "here.fits", "x");
    Drain({Light((dir_ / "n" / "gone.fits").string()), Light((dir_ / "n" / "here.fits").string())});
    std::vector<FrameRowPtr> rows(vm.AllRows().begin(), vm.AllRows().end());
    vm.OpenMove(rows, QStringLiteral("rejected"));
    vm.SetMoveToFlat(true);
    vm.SetMoveRoot(QString::fromStdString((dir_ / "out").string()));
    Confirm();
    EXPECT_TRUE(vm.IsError());
    // Compared up to the opening of the reason, because the words after it describe the error
    // itself and are not pinned here.
    EXPECT_TRUE(vm.Status().startsWith(QStringLiteral("Moved 1 rejected frame to ") + QString::fromStdString((dir_ / "out").string()) +
                                       QStringLiteral(" - 1 failed (gone.fits: ")))
        << vm.Status().toStdString();
    ASSERT_EQ(vm.AllRows().size(), 1u);
    // The frame that could not be moved keeps its row under its old path, so it can be tried
    // again.
    EXPECT_EQ(vm.AllRows()[0]->Result().Path, (dir_ / "n" / "gone.fits").string());
    // One frame did move, and that is enough for the mode and destination to be remembered.
    EXPECT_EQ(AppSettings::Current().MoveMode, "flat");
    EXPECT_EQ(AppSettings::Current().MoveRoot, (dir_ / "out").string());
}

// Links among the scanned frames still lead to the same frames after a move that takes both
// the links and the frames they lead to: a chain whose middle link moves too, and a link into
// the other scanned folder, whichever moves first.
TEST_F(MainViewModelMoveTest, MovedLinksStillLeadToTheFramesTheyLedTo) {
    const fs::path data = dir_ / "data";
    WriteLightFrames(data / "store", 1);
    WriteLightFrames(data / "night2", 1);
    fs::create_directories(data / "night");
    // The relative target is the hard part. Moved one level down into night/rejected,
    // "../store/light_100.fits" would point at night/store, which does not exist, so the link
    // cannot simply be renamed as it stands.
    fs::create_symlink("../store/light_100.fits", data / "night" / "mid.fits");
    fs::create_symlink("mid.fits", data / "night" / "chain.fits");
    // Here both ends move: the link goes to night/rejected and its frame to night2/rejected, so
    // the old target is wrong whichever goes first.
    fs::create_symlink("../night2/light_100.fits", data / "night" / "other.fits");
    const std::string store = ReadFile(data / "store" / "light_100.fits");
    const std::string x = ReadFile(data / "night2" / "light_100.fits");

    MainViewModel& vm = Vm();
    vm.SetFolderPath(QString::fromStdString((data / "night").string() + "; " + (data / "night2").string()));
    vm.SetCalculateMetrics(true);
    Scan();
    // Three links and the real frame in night2. The store folder is not scanned, so its frame is
    // no row and must not be moved.
    ASSERT_EQ(vm.AllRows().size(), 4u);
    for (const FrameRowPtr& row : vm.AllRows()) vm.SetManualVerdict(row, QStringLiteral("bad"));
    ASSERT_TRUE(WaitJudged());
    vm.openMove(QStringLiteral("bad"), QStringLiteral("rejected"));
    ASSERT_EQ(vm.MoveRows().size(), 4u);
    SetMode(Mode::Subfolder, QStringLiteral("rejected"));
    Confirm();
    EXPECT_EQ(vm.Status(), QStringLiteral("Moved 4 rejected frames to a \"rejected\" subfolder beside each."));
    EXPECT_TRUE(vm.AllRows().empty());

    const fs::path rejected = data / "night" / "rejected";
    // They must still be links: a move that put copies of the frames in their place would pass the
    // content checks below.
    for (const char* link : {"chain.fits", "mid.fits", "other.fits"}) EXPECT_TRUE(fs::is_symlink(rejected / link)) << link;
    EXPECT_EQ(ReadFile(rejected / "chain.fits"), store);
    EXPECT_EQ(ReadFile(rejected / "mid.fits"), store);
    EXPECT_EQ(ReadFile(rejected / "other.fits"), x);
    EXPECT_EQ(ReadFile(data / "night2" / "rejected" / "light_100.fits"), x);
    EXPECT_EQ(ReadFile(data / "store" / "light_100.fits"), store) << "the file a link leads to stays";
}

}  // namespace
}  // namespace qm::test
