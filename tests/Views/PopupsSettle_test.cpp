// The window at sizes below its minimum (a bare X server, a tiling window manager or a remote
// desktop does not enforce the hint) and at every offered scale, with each pop-up open in turn:
// flyouts, drop-down lists, the frame menu, the folder chooser and every tool tip. Whatever the
// size, the window settles: no polish loop, and it stops asking for layout within a few frames.
#include <gtest/gtest.h>

#include <QPointer>
#include <QSet>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <algorithm>
#include <filesystem>
#include <set>

#include "tests/Views/Watchdog.h"
#include "tests/Views/WindowSession.h"
#include "tests/Views/WindowTest.h"
#include "tests/report/NightFrames.h"
#include "workflow/MainViewModel.h"

namespace qm {
namespace {

using test::Session;

// From the smallest window a user could still read to the minimum the window asks for.
constexpr QSize kSizes[] = {{300, 150}, {443, 217}, {324, 560}, {640, 300}, {900, 560}};

// Two setups (so the notices have a flyout to show) of three frames each.
void WriteFolder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 6; ++i) {
        const bool wide = i < 3;
        test::WriteNightFrame(folder / ("f" + std::to_string(i) + ".fits"),
                              {{"IMAGETYP", "'Light Frame'"}, {"OBJECT", "'M42'"}, {"EXPTIME", "120."},
                               {"FILTER", "'L'"}, {"DATE-OBS", "'2024-03-09T21:0" + std::to_string(i) + ":00'"},
                               {"FOCALLEN", wide ? "480." : "1200."}, {"XPIXSZ", "3.76"}},
                              std::uint32_t(i + 1));
    }
}

// Every object below the window, by both its object and its item parents.
void Collect(QObject* object, std::set<QObject*>& seen, std::vector<QObject*>& out) {
    if (!object || !seen.insert(object).second) return;
    out.push_back(object);
    for (QObject* child : object->children()) Collect(child, seen, out);
    if (auto* item = qobject_cast<QQuickItem*>(object))
        for (QQuickItem* child : item->childItems()) Collect(child, seen, out);
}

// Guarded: opening a pop-up makes and drops items (list delegates) while the list is walked.
std::vector<QPointer<QObject>> Everything(QQuickWindow* w) {
    std::set<QObject*> seen;
    std::vector<QObject*> all;
    Collect(w, seen, all);
    Collect(w->contentItem(), seen, all);
    return {all.begin(), all.end()};
}

QString NameOf(QObject* o) {
    QString name = o->objectName();
    if (name.isEmpty() && o->parent()) name = o->parent()->objectName() + QStringLiteral("'s");
    return name + QStringLiteral(" (") + QString::fromLatin1(o->metaObject()->className()) + QStringLiteral(")");
}

class PopupsSettleTest : public test::WindowTest {
protected:
    // The window settles: it stops asking for layout within a few frames, a frame is drawn, a
    // queued event comes back and nothing is printed. Frames are counted, not milliseconds: each
    // frame polishes what asked for it, so a layout that keeps asking keeps making frames however
    // fast or slow the machine is. The wait's limit only ends a window that stopped answering.
    void Settles(const QString& where) {
        const qsizetype before = test::QtMessages::All().size();
        bool back = false;
        QMetaObject::invokeMethod(w_, [&back] { back = true; }, Qt::QueuedConnection);
        const bool drawn = !w_->grabWindow().isNull();
        int frames = 0;
        const QMetaObject::Connection counting =
            QObject::connect(w_, &QQuickWindow::afterAnimating, w_, [&frames] { ++frames; });
        const bool settled = test::WaitUntil(
            [&] { return (back && !QQuickTest::qIsPolishScheduled(w_)) || frames > kMaxSettleFrames; }, 60000);
        QObject::disconnect(counting);
        maxFrames_ = std::max(maxFrames_, frames);
        const QStringList messages = test::QtMessages::All().mid(before);
        if (drawn && settled && frames <= kMaxSettleFrames && messages.isEmpty()) return;
        faults_ << where + QStringLiteral(": ") +
                       (!messages.isEmpty() ? messages.first()
                        : settled       ? QStringLiteral("still asking for layout after %1 frames").arg(frames)
                                        : QStringLiteral("no answer"));
    }

    // Opens a pop-up as the program does (the frame menu for the selected frame, at a point near
    // the window's far corner), checks that the window settles, and closes it.
    void OpenAndSettle(const QPointer<QObject>& popup, const QString& at) {
        if (popup->objectName() == QLatin1String("FrameMenu")) {
            const QPointF point(w_->width() * 0.8, w_->height() * 0.8);
            QMetaObject::invokeMethod(popup, "openFor", Q_ARG(QVariant, QVariant::fromValue<QObject*>(vm_->SelectedRow().get())),
                                      Q_ARG(QVariant, QVariant(point)));
        } else {
            if (popup->inherits("QQuickToolTip")) popup->setProperty("delay", 0);
            QMetaObject::invokeMethod(popup, "open");
        }
        const QString name = NameOf(popup);
        if (!test::WaitUntil([&] { return popup && popup->property("opened").toBool(); }, 30000)) {
            faults_ << at + QStringLiteral(": ") + name + QStringLiteral(" did not open");
            return;
        }
        opened_.insert(name);
        Settles(at + QStringLiteral(", ") + name + QStringLiteral(" open"));
        if (popup) QMetaObject::invokeMethod(popup, "close");
        test::WaitUntil([&] { return !popup || !popup->property("visible").toBool(); }, 30000);
    }

    // Shows the tool tip the controls share, with this control's text and placed by it.
    void ShowTipAndSettle(QObject* attached, const QString& at) {
        const QString text = attached->property("text").toString();
        attached->setProperty("delay", 0);
        attached->setProperty("visible", true);
        auto* tip = attached->property("toolTip").value<QObject*>();
        if (!tip || !tip->property("visible").toBool()) {
            faults_ << at + QStringLiteral(": the tool tip \"") + text + QStringLiteral("\" did not show");
            return;
        }
        ++tips_;
        Settles(at + QStringLiteral(", tool tip \"") + text.left(40) + '"');
        attached->setProperty("visible", false);
    }

    // Far more frames than settling takes (a pop-up's layout and its fade-in); a loop exceeds it.
    static constexpr int kMaxSettleFrames = 30;

    QQuickWindow* w_ = nullptr;
    MainViewModel* vm_ = nullptr;
    int maxFrames_ = 0;
    QStringList faults_;
    QSet<QString> opened_;
    int tips_ = 0;
};

TEST_F(PopupsSettleTest, EveryPopUpSettlesAtSizesBelowTheMinimumAndEveryScale) {
    test::TempDir frames;
    WriteFolder(frames.Path());
    Session s(*home_ / "popups.db");
    MainViewModel& vm = s.Vm();
    w_ = s.W();
    vm_ = &vm;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w_));
    Scan(vm, frames.Path(), 6);
    ASSERT_FALSE(vm.MixedRigNotice().isEmpty());
    vm.SetSelectedRow(vm.RowsModel()->At(0));

    // Per step, sized for a sanitizer build on a machine four times slower; a polish loop the
    // toolkit reports ends the test at once.
    test::Watchdog watchdog(std::chrono::seconds(120));
    for (const bool upload : {false, true}) {
        (upload ? vm.ShowBatchCommand() : vm.ShowReviewCommand())->execute();
        for (const double scale : vm.UiScaleOptions()) {
            vm.SetUiScale(scale);
            for (const QSize size : kSizes) {
                w_->resize(size);
                ASSERT_TRUE(test::WaitUntil([&] { return w_->size() == size; })) << "the platform held the window to its minimum";
                const QString at = QStringLiteral("%1 surface, %2x%3 at %4")
                                       .arg(upload ? "upload" : "review")
                                       .arg(size.width())
                                       .arg(size.height())
                                       .arg(scale);
                watchdog.Step(at.toStdString());
                Settles(at);
                const std::vector<QPointer<QObject>> all = Everything(w_);
                // The tool tip the controls share is met through each control that shows it.
                QObject* sharedTip = nullptr;
                for (QObject* o : all)
                    if (o && o->inherits("QQuickToolTipAttached")) sharedTip = o->property("toolTip").value<QObject*>();
                for (const QPointer<QObject>& o : all) {
                    if (!o) continue;
                    watchdog.Step((at + QStringLiteral(", ") + NameOf(o)).toStdString());
                    if (o->inherits("QQuickPopup") && o != sharedTip) OpenAndSettle(o, at);
                    else if (o->inherits("QQuickToolTipAttached") && !o->property("text").toString().isEmpty())
                        ShowTipAndSettle(o, at);
                }
                if (faults_.size() > 10) break;
            }
        }
    }
    EXPECT_TRUE(faults_.isEmpty()) << faults_.join('\n').toStdString();
    // The round met the pop-ups it is meant to meet.
    const QStringList names = opened_.values();
    for (const char* name : {"StoredScansFlyout", "NoticesFlyout", "FrameMenu", "FolderChooser", "ScaleBox's", "PillToolTip"})
        EXPECT_FALSE(names.filter(QString::fromLatin1(name)).isEmpty()) << name << " was not opened";
    std::printf("%lld pop-ups and %d tool tips opened, at most %d frames to settle:\n%s\n",
                static_cast<long long>(names.size()), tips_, maxFrames_, qPrintable(names.join(", ")));
}

}  // namespace
}  // namespace qm
