// The move dialog, the summary view, the contact sheet and the folder picker in the real window
// over a real main view model, offscreen, driven by clicks and keys. Any QML warning fails.
#include <gtest/gtest.h>

#include <QDir>
#include <QFontMetricsF>
#include <QQmlContext>
#include <QQmlProperty>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <QUrl>
#include <filesystem>

#include "Views/MainWindow.h"
#include "app/App.h"
#include "tests/support/QtTestApp.h"
#include "tests/Views/WindowSession.h"
#include "tests/Views/WindowTest.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ScanTestSupport.h"
#include "workflow/MainViewModel.h"

namespace fs = std::filesystem;

namespace qm {
namespace {

using test::Centre;
using test::Session;

class WorkflowViewsTest : public test::WindowTest {
protected:
    void SetUp() override { AppSettings::Current() = AppSettings{}; }
    static void Shot(QQuickWindow* w, const char* view) {
        if (!qEnvironmentVariableIsSet("QM_SHOTS")) return;
        w->grabWindow().save(qEnvironmentVariable("QM_SHOTS") + QStringLiteral("/h-workflow-") + view + QStringLiteral(".png"));
    }
    static QColor Pixel(const QImage& shot, QPoint p) {
        const double r = shot.devicePixelRatio();
        return shot.pixelColor(QPoint(int(p.x() * r), int(p.y() * r)));
    }
};

TEST_F(WorkflowViewsTest, MoveDialogFromTheRejectedFramesAndFromTheSummary) {
    test::TempDir data;
    test::WriteLightFrames(data / "night", 4);
    Session s(*home_ / "move.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    Scan(s.Vm(), data / "night");
    ASSERT_EQ(vm.AllRows().size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) vm.SetManualVerdict(vm.AllRows()[i], i < 3 ? QStringLiteral("good") : QStringLiteral("bad"));
    ASSERT_TRUE(test::WaitUntil([&] { return vm.IsJudgeIdle() && vm.BadCount() == 1; }));

    // The inspector's move-rejected button opens the dialog on the rejected frames.
    QQuickItem* card = s.Item("MoveCard");
    w->resize(1400, 1000);
    QQuickItem* moveButton = s.Item("MoveRejectedButton");
    ASSERT_TRUE(test::WaitUntil([&] {
        const QPointF at = moveButton->mapToScene(QPointF(moveButton->width() / 2, moveButton->height() / 2));
        return w->height() == 1000 && moveButton->isVisible() && moveButton->isEnabled() && at.y() < w->height() - 40;
    })) << "the inspector's move button in sight";
    ASSERT_TRUE(s.Click("MoveRejectedButton", [&] { return vm.IsMoveVisible(); }));
    ASSERT_TRUE(test::WaitUntil([&] { return card->isVisible(); }));
    EXPECT_EQ(s.Item("MoveTitle")->property("text").toString(), QStringLiteral("Move 1 rejected frame"));
    EXPECT_TRUE(s.Item("MovePreview")->isVisible());
    EXPECT_FALSE(s.Item("MoveError")->isVisible()) << "an empty error line takes no room";

    // An empty subfolder name: Move keeps the dialog open and shows the error in its colour.
    QQuickItem* nameBox = s.Item("MoveSubfolderBox");
    ASSERT_TRUE(s.ClickUntil([&] { return Centre(nameBox, 20, nameBox->height() / 2); }, [&] { return nameBox->hasActiveFocus(); }));
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w, Qt::Key_Delete);
    ASSERT_TRUE(test::WaitUntil([&] { return vm.MoveSubfolder().isEmpty(); }));
    EXPECT_FALSE(s.Item("MovePreview")->isVisible());
    ASSERT_TRUE(s.Click("MoveConfirmButton", [&] { return !vm.MoveError().isEmpty(); }));
    QQuickItem* error = s.Item("MoveError");
    ASSERT_TRUE(test::WaitUntil([&] { return error->isVisible(); }));
    EXPECT_EQ(error->property("text").toString(), QStringLiteral("Give the subfolder a plain name, e.g. rejected."));
    EXPECT_TRUE(vm.IsMoveVisible());
    const QImage shot = w->grabWindow();
    Shot(w, "move-dialog");
    bool reddish = false;
    for (int x = 0; x < int(error->width()) && !reddish; ++x)
        for (int y = 0; y < int(error->height()) && !reddish; ++y) {
            const QColor c = Pixel(shot, Centre(error, x, y));
            reddish = c.red() > 160 && c.green() < 140 && c.blue() < 140;
        }
    EXPECT_TRUE(reddish) << "the error line is drawn in the error colour";

    // Escape cancels; a press on the backdrop does nothing.
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(5, int(w->height() / 2)));
    EXPECT_TRUE(vm.IsMoveVisible());
    QTest::keyClick(w, Qt::Key_Escape);
    ASSERT_TRUE(test::WaitUntil([&] { return !vm.IsMoveVisible(); }));
    EXPECT_TRUE(fs::exists(data / "night" / "light_103.fits"));

    // The summary: one frame rejected by hand of four is recommended; its button opens the dialog.
    vm.SetMinKeptHours(0);
    vm.SetViewMode(int(ViewMode::Summary));
    QQuickItem* headline = s.Item("SummaryHeadline");
    ASSERT_TRUE(test::WaitUntil([&] { return headline->isVisible(); }));
    EXPECT_TRUE(headline->property("text").toString().startsWith(QStringLiteral("Move out 1 frame to free "))) << headline->property("text").toString().toStdString();
    Shot(w, "summary");
    // The unusable count shows exactly that frame in the contact sheet; back to the summary after.
    ASSERT_TRUE(s.Click("SummaryPick_bad", [&] { return vm.IsGridView(); }));
    EXPECT_TRUE(vm.HasFocus());
    EXPECT_EQ(vm.FocusTitle(), QStringLiteral("M31 · L - 1 unusable frame"));
    ASSERT_EQ(vm.Rows().size(), 1u);
    EXPECT_EQ(vm.Rows()[0]->Result().Path, (data / "night" / "light_103.fits").string());
    vm.BackToSummaryCommand()->execute();
    ASSERT_TRUE(test::WaitUntil([&] { return headline->isVisible() && !vm.HasFocus(); }));
    ASSERT_TRUE(s.Click("MoveRecommendedButton", [&] { return vm.IsMoveVisible(); }));
    EXPECT_EQ(vm.MoveTitle(), QStringLiteral("Move 1 rejected frame"));
    EXPECT_EQ(vm.MoveSubfolder(), QStringLiteral("rejected"));
    ASSERT_TRUE(s.Click("MoveConfirmButton", [&] { return !vm.IsMoveVisible() && !vm.IsMoving(); }));
    EXPECT_TRUE(fs::exists(data / "night" / "rejected" / "light_103.fits"));
    EXPECT_EQ(vm.AllRows().size(), 3u);
    ASSERT_TRUE(test::WaitUntil([&] { return headline->property("text").toString().startsWith(QStringLiteral("Nothing needs removing")); }));
}

// Our folder dialog, used where the desktop offers none (offscreen, a bare X server): it chooses
// the folder it shows, also one without subfolders, for the toolbar, the move destination and
// the picker's root; each opening starts at its box's folder (else home), whatever the last one
// showed; it is drawn in the theme's colours.
TEST_F(WorkflowViewsTest, FolderDialogsChooseTheFolderShown) {
    test::TempDir data;
    test::WriteLightFrames(data / "M33" / "night1", 2);
    fs::create_directories(data / "M42");
    fs::create_directories(data / "backup");
    Session s(*home_ / "folders.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    const auto path = [](const fs::path& p) { return QString::fromStdString(p.string()); };
    const QColor before = w->color();

    // The dialog behind an opener, and the items inside it.
    QObject* toolbarDialog = s.Item("Toolbar")->findChild<QObject*>("FolderDialog");
    QObject* moveDialog = s.Item("MoveCard")->findChild<QObject*>("MoveRootDialog");
    QObject* rootDialog = s.Item("FolderPickerCard")->findChild<QObject*>("PickerRootDialog");
    for (QObject* d : {toolbarDialog, moveDialog, rootDialog}) ASSERT_NE(d, nullptr);
    const auto chooserOf = [](QObject* dialog) { return dialog->findChild<QObject*>("FolderChooser"); };
    const auto in = [&](QObject* dialog, const char* name) {
        QQuickItem* found = MainWindow::FindItem(qvariant_cast<QQuickItem*>(chooserOf(dialog)->property("contentItem")), QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    };
    const auto clickIn = [&](QObject* dialog, const char* name, const std::function<bool()>& done) {
        return s.ClickUntil([&] { QQuickItem* i = in(dialog, name); return Centre(i, i->width() / 2, i->height() / 2); }, done);
    };
    const auto shown = [](QObject* dialog) { return dialog->property("currentFolder").toUrl().toLocalFile(); };
    const auto showing = [](QObject* dialog) { return dialog->property("showing").toBool(); };
    const auto typeText = [&](const QString& text) {
        for (const QChar c : text) QTest::keyClick(w, c.toLatin1());
    };
    const auto open = [&](const char* button, QObject* dialog) {
        return s.Click(button, [&] { return showing(dialog) && MainWindow::HasToolkitDialog(w); });
    };

    // The toolbar: a night's folder has no subfolders; "Choose this folder" takes it.
    vm.SetFolderPath(path(data / "missing") + QStringLiteral("; ") + path(data / "M33" / "night1"));
    ASSERT_TRUE(open("BrowseButton", toolbarDialog));
    EXPECT_EQ(shown(toolbarDialog), path(data / "M33" / "night1")) << "the box's first existing folder";
    ASSERT_TRUE(test::WaitUntil([&] { return in(toolbarDialog, "FolderChooserEmpty")->isVisible(); }));
    ASSERT_TRUE(test::WaitUntil([&] { return !in(toolbarDialog, "FolderChooserInfo")->property("text").toString().isEmpty(); }));
    EXPECT_EQ(in(toolbarDialog, "FolderChooserInfo")->property("text").toString(), QStringLiteral("2 FITS frames in this folder."));
    ASSERT_TRUE(test::WaitUntil([&] {
        const QImage shot = w->grabWindow();
        return Pixel(shot, QPoint(int(w->width() / 2), int(w->height() / 2))).lightness() < 80;
    })) << "drawn dark, in the theme";
    Shot(w, "folder-chooser");
    ASSERT_TRUE(clickIn(toolbarDialog, "FolderChooserChoose", [&] { return !showing(toolbarDialog); }));
    EXPECT_EQ(vm.FolderPath(), path(data / "M33" / "night1"));

    // A folder with subfolders: a double click opens one, Backspace goes back up; Esc leaves the
    // box as it was, and the next opening starts at the box's folder again.
    vm.SetFolderPath(QStringLiteral(" ") + path(data.Path()) + QStringLiteral(" "));
    ASSERT_TRUE(open("BrowseButton", toolbarDialog));
    EXPECT_EQ(shown(toolbarDialog), path(data.Path()));
    QQuickItem* list = in(toolbarDialog, "FolderChooserList");
    ASSERT_TRUE(test::WaitUntil([&] { return list->property("count").toInt() == 3; }));
    const auto rowCentre = [&](int row) { return Centre(list, list->width() / 2, 15 + 30 * row); };  // backup, M33, M42
    // A listing just read is drawn on the next frame: a click before then finds no row.
    const auto rowDrawn = [&](int row) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, row));
        return item && item->isVisible() && std::abs(item->y() - 30 * row) < 0.5;
    };
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 150);
    ASSERT_TRUE(test::WaitUntil([&] { return rowDrawn(2); }));
    QTest::mouseDClick(w, Qt::LeftButton, {}, rowCentre(2));
    ASSERT_TRUE(test::WaitUntil([&] { return shown(toolbarDialog) == path(data / "M42"); }));
    QTest::keyClick(w, Qt::Key_Backspace);
    ASSERT_TRUE(test::WaitUntil([&] { return shown(toolbarDialog) == path(data.Path()) && list->property("currentIndex").toInt() == 2; }))
        << "back up, the folder left is highlighted";
    ASSERT_TRUE(test::WaitUntil([&] { return rowDrawn(1); }));
    QTest::mouseDClick(w, Qt::LeftButton, {}, rowCentre(1));
    ASSERT_TRUE(test::WaitUntil([&] { return shown(toolbarDialog) == path(data / "M33"); }));
    QTest::keyClick(w, Qt::Key_Escape);
    ASSERT_TRUE(test::WaitUntil([&] { return !showing(toolbarDialog); }));
    EXPECT_EQ(vm.FolderPath(), QStringLiteral(" ") + path(data.Path()) + QStringLiteral(" "));
    ASSERT_TRUE(open("BrowseButton", toolbarDialog));
    EXPECT_EQ(shown(toolbarDialog), path(data.Path())) << "not the folder the last opening showed";
    // A highlighted subfolder is not what is chosen: the folder shown is.
    ASSERT_TRUE(s.ClickUntil([&] { return rowCentre(1); }, [&] { return list->property("currentIndex").toInt() == 1; }));
    ASSERT_TRUE(clickIn(toolbarDialog, "FolderChooserChoose", [&] { return !showing(toolbarDialog); }));
    EXPECT_EQ(vm.FolderPath(), path(data.Path()));

    // The move destination, typed into the dialog's path box.
    test::WriteLightFrames(data / "M42", 1);
    Scan(vm, data / "M42", 1);
    vm.OpenMove({vm.AllRows().begin(), vm.AllRows().end()}, QStringLiteral("rejected"));
    vm.SetMoveToFlat(true);
    vm.SetMoveRoot(path(data / "backup") + QStringLiteral("/"));
    ASSERT_TRUE(open("MoveBrowseButton", moveDialog));
    EXPECT_EQ(shown(moveDialog), path(data / "backup"));
    QQuickItem* pathBox = in(moveDialog, "FolderChooserPath");
    ASSERT_TRUE(s.ClickUntil([&] { return Centre(pathBox, 20, pathBox->height() / 2); }, [&] { return pathBox->hasActiveFocus(); }));
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    typeText(QStringLiteral("../nowhere"));
    QTest::keyClick(w, Qt::Key_Return);
    ASSERT_TRUE(test::WaitUntil([&] { return in(moveDialog, "FolderChooserInfo")->property("text").toString().startsWith(QStringLiteral("No such folder")); }));
    EXPECT_EQ(shown(moveDialog), path(data / "backup"));
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    typeText(QStringLiteral("../M33"));
    QTest::keyClick(w, Qt::Key_Return);
    ASSERT_TRUE(test::WaitUntil([&] { return shown(moveDialog) == path(data / "M33"); }));
    ASSERT_TRUE(clickIn(moveDialog, "FolderChooserChoose", [&] { return !showing(moveDialog); }));
    EXPECT_EQ(vm.MoveRoot(), path(data / "M33"));
    EXPECT_TRUE(vm.MoveToFlat());
    vm.CancelMove();

    // The picker's root: asked for at once on a first opening (at the folder box's folder, not
    // at home), chosen, listed.
    ASSERT_TRUE(QMetaObject::invokeMethod(s.Item("FolderPickerCard"), "open"));
    ASSERT_TRUE(test::WaitUntil([&] { return showing(rootDialog); }));
    EXPECT_EQ(shown(rootDialog), path(data / "M42"));
    pathBox = in(rootDialog, "FolderChooserPath");
    ASSERT_TRUE(s.ClickUntil([&] { return Centre(pathBox, 20, pathBox->height() / 2); }, [&] { return pathBox->hasActiveFocus(); }));
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    typeText(path(data.Path()));
    QTest::keyClick(w, Qt::Key_Return);
    ASSERT_TRUE(test::WaitUntil([&] { return shown(rootDialog) == path(data.Path()); }));
    ASSERT_TRUE(clickIn(rootDialog, "FolderChooserChoose", [&] { return !showing(rootDialog); }));
    FolderPickerViewModel& picker = *vm.FolderPicker();
    EXPECT_EQ(picker.RootPath(), path(data.Path()));
    ASSERT_TRUE(test::WaitUntil([&] { return !picker.IsListing() && picker.FullListing().size() == 2; }));
    QTest::keyClick(w, Qt::Key_Escape);
    ASSERT_TRUE(test::WaitUntil([&] { return !picker.IsVisible(); }));
    EXPECT_EQ(w->color(), before);
}

// Our folder dialog takes folders of any name: "#", "?" and "%20" in a name are characters of
// the name, not of a URL, so such folders list their subfolders and frames and open like the
// rest. A path typed into the box is what "Choose this folder" chooses, Enter or not (or it says
// why it cannot be chosen); a folder that cannot be read says so; the title asks for one folder.
TEST_F(WorkflowViewsTest, TheFolderChooserTakesEveryNameAndTheTypedPath) {
    test::TempDir data;
    const std::vector<std::string> names = {"a#b", "a?b", "a%20b", "a b", "a%zzb", "\xc3\xbc"};
    for (const std::string& name : names) {
        test::WriteLightFrames(data / name, 2);
        test::WriteLightFrames(data / name / "inner", 1);
    }
    Session s(*home_ / "chooser.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    const auto path = [](const fs::path& p) { return QString::fromStdString(p.string()); };
    QObject* dialog = s.Item("Toolbar")->findChild<QObject*>("FolderDialog");
    ASSERT_NE(dialog, nullptr);
    const auto in = [&](const char* name) {
        QObject* chooser = dialog->findChild<QObject*>("FolderChooser");
        QQuickItem* found = MainWindow::FindItem(qvariant_cast<QQuickItem*>(chooser->property("contentItem")), QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    };
    const auto text = [&](const char* name) { return in(name)->property("text").toString(); };
    const auto shown = [&] { return dialog->property("currentFolder").toUrl().toLocalFile(); };
    const auto showing = [&] { return dialog->property("showing").toBool(); };
    const auto open = [&] { return s.Click("BrowseButton", [&] { return showing() && MainWindow::HasToolkitDialog(w); }); };
    QQuickItem* list = nullptr;
    // The row showing `name`, once drawn where a click finds it; -1 when there is none.
    const auto rowOf = [&](const QString& name) {
        for (int row = 0; row < list->property("count").toInt(); ++row) {
            QQuickItem* item = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, row));
            if (item && item->isVisible() && std::abs(item->y() - 30 * row) < 0.5 && item->property("fileName").toString() == name)
                return row;
        }
        return -1;
    };
    const auto openRow = [&](const QString& name, const QString& expected) {
        int row = -1;
        if (!test::WaitUntil([&] { return (row = rowOf(name)) >= 0; })) return false;
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 150);
        QTest::mouseDClick(w, Qt::LeftButton, {}, Centre(list, list->width() / 2, 15 + 30 * row));
        return test::WaitUntil([&] { return shown() == expected; });
    };
    const auto typeInBox = [&](const QString& typed) {
        QQuickItem* box = in("FolderChooserPath");
        EXPECT_TRUE(s.ClickUntil([&] { return Centre(box, 20, box->height() / 2); }, [&] { return box->hasActiveFocus(); }));
        QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
        for (const QChar c : typed) QTest::keyClick(w, c.toLatin1());
    };

    vm.SetFolderPath(path(data.Path()));
    ASSERT_TRUE(open());
    EXPECT_EQ(text("FolderChooserTitle").toStdString(), "Choose a folder of FITS frames");
    list = in("FolderChooserList");
    ASSERT_TRUE(test::WaitUntil([&] { return list->property("count").toInt() == int(names.size()); }));
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const QString folder = path(data / name);
        ASSERT_TRUE(openRow(QString::fromStdString(name), folder));
        ASSERT_TRUE(test::WaitUntil([&] { return text("FolderChooserInfo") == QStringLiteral("2 FITS frames in this folder."); }))
            << text("FolderChooserInfo").toStdString();
        EXPECT_EQ(list->property("count").toInt(), 1);
        EXPECT_FALSE(in("FolderChooserEmpty")->isVisible());
        ASSERT_TRUE(openRow(QStringLiteral("inner"), folder + QStringLiteral("/inner")));
        ASSERT_TRUE(test::WaitUntil([&] { return text("FolderChooserInfo") == QStringLiteral("1 FITS frame in this folder."); }));
        ASSERT_TRUE(test::WaitUntil([&] { return in("FolderChooserEmpty")->isVisible(); }));
        QTest::keyClick(w, Qt::Key_Backspace);
        ASSERT_TRUE(test::WaitUntil([&] { return shown() == folder; }));
        QTest::keyClick(w, Qt::Key_Backspace);
        ASSERT_TRUE(test::WaitUntil([&] { return shown() == path(data.Path()); }));
    }

    // Typed, not gone to with Enter, and chosen: a file or a missing path is refused in words,
    // the dialog stays; a folder is chosen.
    const QString file = path(data / "a#b" / "light_100.fits");
    typeInBox(file);
    ASSERT_TRUE(s.ClickUntil([&] { QQuickItem* b = in("FolderChooserChoose"); return Centre(b, b->width() / 2, b->height() / 2); },
                             [&] { return text("FolderChooserInfo") == QStringLiteral("Not a folder: ") + file; }));
    EXPECT_TRUE(showing());
    const QString missing = path(data / "a?b" / "gone");
    typeInBox(missing);
    ASSERT_TRUE(s.ClickUntil([&] { QQuickItem* b = in("FolderChooserChoose"); return Centre(b, b->width() / 2, b->height() / 2); },
                             [&] { return text("FolderChooserInfo") == QStringLiteral("No such folder: ") + missing; }));
    EXPECT_TRUE(showing());
    const QString typed = path(data / "a#b" / "inner");
    typeInBox(typed);
    ASSERT_TRUE(s.ClickUntil([&] { QQuickItem* b = in("FolderChooserChoose"); return Centre(b, b->width() / 2, b->height() / 2); },
                             [&] { return !showing(); }));
    EXPECT_EQ(vm.FolderPath(), typed);

    // A folder the user may not read (the process table's map folder of another process, closed
    // to everyone but its own): said so, not shown as an empty folder.
    ASSERT_TRUE(open());
    typeInBox(QStringLiteral("/proc/1/map_files"));
    QTest::keyClick(w, Qt::Key_Return);
    ASSERT_TRUE(test::WaitUntil([&] { return text("FolderChooserInfo") == QStringLiteral("This folder cannot be read: permission denied."); }))
        << text("FolderChooserInfo").toStdString();
    EXPECT_FALSE(in("FolderChooserEmpty")->isVisible());
    Shot(w, "folder-chooser-unreadable");
    QTest::keyClick(w, Qt::Key_Escape);
    ASSERT_TRUE(test::WaitUntil([&] { return !showing(); }));
    EXPECT_EQ(vm.FolderPath(), typed);

    // At a larger UI scale and in the smallest window it allows the dialog still lies whole in it.
    vm.SetUiScale(1.5);
    w->resize(1350, 840);
    ASSERT_TRUE(open());
    QQuickItem* card = qvariant_cast<QQuickItem*>(dialog->findChild<QObject*>("FolderChooser")->property("background"));
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(test::WaitUntil([&] {
        const QRectF r = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
        return r.width() > 300 && QRectF(0, 0, w->width(), w->height()).contains(r);
    })) << "the card at " << card->mapRectToScene(QRectF(0, 0, card->width(), card->height())).x() << ", "
        << card->mapRectToScene(QRectF(0, 0, card->width(), card->height())).y();
    Shot(w, "folder-chooser-150");
    QTest::keyClick(w, Qt::Key_Escape);
    ASSERT_TRUE(test::WaitUntil([&] { return !showing(); }));
    vm.SetUiScale(1);
}

// A window closed right after its folder dialog was closed: what the dialog still had to say
// about that closing finds it gone and says nothing (no QML error at the window's end).
TEST_F(WorkflowViewsTest, AWindowClosedRightAfterItsFolderDialogEndsQuietly) {
    test::TempDir data;
    fs::create_directories(data / "night");
    {
        Session s(*home_ / "closing.db");
        ASSERT_TRUE(QTest::qWaitForWindowExposed(s.W()));
        QObject* dialog = s.Item("Toolbar")->findChild<QObject*>("FolderDialog");
        ASSERT_NE(dialog, nullptr);
        QMetaObject::invokeMethod(dialog, "open", Q_ARG(QVariant, QUrl::fromLocalFile(QString::fromStdString((data / "night").string()))));
        ASSERT_TRUE(test::WaitUntil([&] { return dialog->property("showing").toBool(); }));
        QMetaObject::invokeMethod(dialog, "reject");
    }
    // What the closing left queued runs now, after the window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// The inspector's model box names the models found in its tool tip, whatever they are called,
// and its list is wide enough for the longest name.
TEST_F(WorkflowViewsTest, TheModelBoxNamesTheModelsFound) {
    test::TempDir data;
    test::WriteLightFrames(data / "night", 1);
    const QStringList names{"v5", "base-rig-2024-retrained-with-every-rig"};
    for (const QString& name : names) {
        fs::create_directories(data / "work" / "models" / name.toStdString());
        test::WriteFile(data / "work" / "models" / name.toStdString() / "best_model.onnx", "x");
    }
    // The models are found above the working folder when the view model is made.
    const fs::path old = fs::current_path();
    fs::current_path(data / "work");
    Session s(*home_ / "models.db");
    fs::current_path(old);
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    ASSERT_EQ(vm.CnnModels(), names);
    Scan(vm, data / "night", 1);
    vm.SetSelectedRow(vm.RowsModel()->At(0));
    QQuickItem* box = s.Item("CnnModelBox");
    ASSERT_TRUE(test::WaitUntil([&] { return box->isVisible() && box->width() > 0; }));

    const QString tip = QQmlProperty(box, QStringLiteral("ToolTip.text"), qmlContext(box)).read().toString();
    for (const QString& name : names) EXPECT_TRUE(tip.contains(name)) << tip.toStdString();
    EXPECT_FALSE(tip.contains(QStringLiteral("v4"))) << "no text about models that are not there";

    const QFontMetricsF metrics(box->property("font").value<QFont>());
    auto* popup = box->property("popup").value<QObject*>();
    ASSERT_NE(popup, nullptr);
    EXPECT_GE(popup->property("width").toDouble(), metrics.horizontalAdvance(names[1]) + 20) << "the list shows the longest name";
    EXPECT_GE(box->width(), metrics.horizontalAdvance(names[0])) << "the chosen name fits the box";

    // "Score again with" and a long model name: cut short inside the button, the whole caption
    // in its tool tip.
    vm.SetSelectedCnnModel(names[1]);
    FrameRowPtr row = vm.RowsModel()->At(0);
    row->MutableResult().CnnMeanBadProb = 0.2;
    row->Refresh();
    QQuickItem* button = s.Item("ScoreWithAiButton");
    QQuickItem* caption = MainWindow::FindItem(button, QStringLiteral("ScoreWithAiCaption"));
    ASSERT_NE(caption, nullptr);
    const QString whole = QStringLiteral("Score again with ") + names[1];
    ASSERT_TRUE(test::WaitUntil([&] { return caption->property("text").toString() == whole && caption->isVisible(); }));
    // Measured once the button's layout has taken the new caption: elided comes before it.
    ASSERT_TRUE(test::WaitUntil([&] { return caption->property("truncated").toBool() && !QQuickTest::qIsPolishScheduled(w); }))
        << "a " << button->width() << " px button holds the whole caption: widen the name";
    const QRectF inButton = caption->mapRectToItem(button, QRectF(0, 0, caption->width(), caption->height()));
    EXPECT_GE(inButton.left(), 0);
    EXPECT_LE(inButton.right(), button->width()) << "the caption ends inside the button";
    EXPECT_LE(button->mapRectToScene(QRectF(0, 0, button->width(), button->height())).right(), w->width());
    const QString buttonTip = QQmlProperty(button, QStringLiteral("ToolTip.text"), qmlContext(button)).read().toString();
    EXPECT_TRUE(buttonTip.startsWith(whole + QLatin1Char('\n'))) << buttonTip.toStdString();
    Shot(w, "score-again-long-name");
}

TEST_F(WorkflowViewsTest, ContactSheetColumnsFollowTheWidthAndKeysMoveByTileAndLine) {
    test::TempDir data;
    test::WriteLightFrames(data / "night", 9);
    Session s(*home_ / "sheet.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    Scan(s.Vm(), data / "night");
    vm.SetViewMode(int(ViewMode::Grid));
    QQuickItem* lines = s.Item("ContactSheetLines");
    vm.SetIsInspectorVisible(false);

    // Two widths: the columns are the whole tiles of 202 that fit into the width less 14.
    for (int width : {1100, 1400}) {
        w->resize(width, 800);
        ASSERT_TRUE(test::WaitUntil([&] {
            return w->width() == width && vm.SheetColumns() == int((lines->width() - 14) / 202) && !vm.SheetPending() &&
                   lines->property("contentHeight").toDouble() > 0;
        }))
            << "list " << lines->width() << " columns " << vm.SheetColumns();
        ASSERT_FALSE(vm.SheetRows().empty());
        EXPECT_EQ(int(vm.SheetRows().front().Frames().size()), std::min(9, vm.SheetColumns()));
        EXPECT_EQ(int(vm.SheetRows().size()), (9 + vm.SheetColumns() - 1) / vm.SheetColumns());
    }
    ASSERT_GE(vm.SheetColumns(), 2);

    // A click on the first tile selects it; Right steps one tile, Down one line.
    const auto firstTile = [&] { return Centre(lines, 3 + 98, 3 + 64); };
    ASSERT_TRUE(s.ClickUntil(firstTile, [&] { return vm.SelectedRow() == vm.Rows()[0]; }));
    EXPECT_TRUE(vm.Rows()[0]->IsSelected());
    Shot(w, "contact-sheet");
    QTest::keyClick(w, Qt::Key_Right);
    ASSERT_TRUE(test::WaitUntil([&] { return vm.SelectedRow() == vm.Rows()[1]; }));
    const int columns = vm.SheetColumns();
    QTest::keyClick(w, Qt::Key_Down);
    ASSERT_TRUE(test::WaitUntil([&] { return vm.SelectedRow() == vm.Rows()[std::size_t(1 + columns)]; }))
        << "selected " << vm.RowsModel()->IndexOf(vm.SelectedRowObject()) << " columns " << columns << " now " << vm.SheetColumns();
    EXPECT_EQ(vm.SheetLineOf(vm.SelectedRowObject()), 1);

    // A double click opens the single-frame view on that frame.
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 150);
    QTest::mouseDClick(w, Qt::LeftButton, {}, firstTile());
    ASSERT_TRUE(test::WaitUntil([&] { return vm.IsSingleView(); }));
    EXPECT_EQ(vm.SelectedRow(), vm.Rows()[0]);
    EXPECT_TRUE(vm.SheetRows().empty());
}

TEST_F(WorkflowViewsTest, FolderPickerFilterTicksEnterAndEscape) {
    test::TempDir data;
    for (const char* folder : {"2024/M31/Ha", "2024/M31/OIII", "2024/M42/L"}) {
        fs::create_directories(data / folder);
        test::WriteFile(data / folder / "light_1.fits", "x");
    }
    // A root remembered from an earlier run: opening lists it, then the list takes the focus.
    AppSettings::Current().MultiFolderRoot = data.Path().string();
    Session s(*home_ / "picker.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    FolderPickerViewModel& picker = *vm.FolderPicker();
    ASSERT_TRUE(picker.FullListing().empty());

    QQuickItem* card = s.Item("FolderPickerCard");
    ASSERT_TRUE(QMetaObject::invokeMethod(card, "open"));
    ASSERT_TRUE(test::WaitUntil([&] { return card->isVisible() && s.Item("FolderPickerList")->hasActiveFocus(); }));
    EXPECT_EQ(s.Item("PickerSummary")->property("text").toString(), QStringLiteral("Nothing selected"));
    Shot(w, "folder-picker");

    // Enter with nothing ticked does nothing.
    QTest::keyClick(w, Qt::Key_Return);
    EXPECT_TRUE(picker.IsVisible());

    // Type a filter; Down moves into the list; Space ticks the selected row.
    QQuickItem* filter = s.Item("FolderPickerFilter");
    ASSERT_TRUE(s.ClickUntil([&] { return Centre(filter, 30, filter->height() / 2); }, [&] { return filter->hasActiveFocus(); }));
    for (const QChar c : QStringLiteral("m31 ha")) QTest::keyClick(w, c.toLatin1());
    ASSERT_TRUE(test::WaitUntil([&] { return picker.Folders().size() == 1; }));
    QTest::keyClick(w, Qt::Key_Down);
    ASSERT_TRUE(test::WaitUntil([&] { return s.Item("FolderPickerList")->hasActiveFocus(); }));
    QTest::keyClick(w, Qt::Key_Space);
    ASSERT_TRUE(test::WaitUntil([&] { return picker.HasSelection(); }));
    EXPECT_EQ(s.Item("PickerSummary")->property("text").toString(), QStringLiteral("1 folder · 1 frame"));
    QTest::keyClick(w, Qt::Key_Space);
    ASSERT_TRUE(test::WaitUntil([&] { return !picker.HasSelection(); }));
    QTest::keyClick(w, Qt::Key_Space);
    ASSERT_TRUE(test::WaitUntil([&] { return picker.HasSelection(); }));

    // "Tick shown" after clearing the filter ticks all three; a click on a tick box unticks one.
    picker.SetFilter(QString());
    ASSERT_TRUE(s.Click("PickerTickShown", [&] { return picker.SelectionSummary() == QStringLiteral("3 folders · 3 frames"); }));
    picker.Folders()[2]->SetIsChecked(false);

    // Enter adds the ticked folders to the folder box and closes the picker.
    ASSERT_TRUE(s.ClickUntil([&] { QQuickItem* l = s.Item("FolderPickerList"); return Centre(l, l->width() / 2, 15); },
                             [&] { return s.Item("FolderPickerList")->hasActiveFocus(); }));
    QTest::keyClick(w, Qt::Key_Return);
    ASSERT_TRUE(test::WaitUntil([&] { return !picker.IsVisible(); }));
    const QString ha = QString::fromStdString((data / "2024/M31/Ha").string());
    const QString oiii = QString::fromStdString((data / "2024/M31/OIII").string());
    EXPECT_EQ(vm.FolderPath(), ha + QStringLiteral("; ") + oiii);
    EXPECT_EQ(vm.Status(), QStringLiteral("2 folders ready to scan."));

    // Opened again: the list and ticks stay; the root listed anew while shown loses the ticks;
    // Escape closes it.
    ASSERT_TRUE(QMetaObject::invokeMethod(card, "open"));
    ASSERT_TRUE(test::WaitUntil([&] { return picker.IsVisible(); }));
    EXPECT_EQ(picker.FullListing().size(), 3u);
    EXPECT_TRUE(picker.HasSelection());
    QFuture<void> relisted = picker.SetRootAsync(QString::fromStdString(data.Path().string()));
    ASSERT_TRUE(test::WaitUntil([&] { return relisted.isFinished() && s.Item("FolderPickerList")->property("count").toInt() == 3; }));
    EXPECT_FALSE(picker.HasSelection());
    QTest::keyClick(w, Qt::Key_Escape);
    ASSERT_TRUE(test::WaitUntil([&] { return !picker.IsVisible(); }));
}

}  // namespace
}  // namespace qm
