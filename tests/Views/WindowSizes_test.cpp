// The window at the sizes users open it at: the default 1280 x 800, a large 1920 x 1080, the
// 900 x 560 minimum and 1920 x 1200 at an interface scale of 1.5 (1280 x 800 of the view's
// units). Over a real main view model with every pane, box and badge shown, each control of each
// view and overlay lies inside the window and nothing covers it (by item geometry); the frame
// picture keeps the larger share at the default size; the inspector's content fits its pane; the
// header, picture and toolbar hold still; no text is printed over another at any scale. Any QML
// warning fails.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QFile>
#include <QImage>
#include <QRawFont>
#include <QJSValue>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "Views/BlinkPlayback.h"
#include "Views/MainWindow.h"
#include "Views/PaneSizing.h"
#include "app/App.h"
#include "tests/support/QtTestApp.h"
#include "tests/Views/WindowSession.h"
#include "tests/Views/WindowTest.h"
#include "tests/batching/UploadFits.h"
#include "tests/report/NightFrames.h"
#include "tests/support/TestSupport.h"
#include "tests/sync/FakeService.h"
#include "tests/support/ScanTestSupport.h"
#include "workflow/MainViewModel.h"

namespace qm {
namespace {

using test::Join;
using test::SceneRect;
using test::Session;
using test::Shown;
using test::ShownToolTip;

struct WindowSize {
    int Width, Height;
    double Scale;
    std::string Name() const {
        return std::to_string(Width) + "x" + std::to_string(Height) + (Scale != 1 ? "-at-150" : "");
    }
};
constexpr WindowSize kSizes[] = {{1280, 800, 1}, {1920, 1080, 1}, {900, 560, 1}, {1920, 1200, 1.5}};

class WindowSizesTest : public test::WindowTest {
protected:
    static void Shot(QQuickWindow* w, const std::string& name) {
        if (qEnvironmentVariableIsSet("QM_SHOTS"))
            w->grabWindow().save(qEnvironmentVariable("QM_SHOTS") + "/" + QString::fromStdString(name) + ".png");
    }
    // Resizes and scales the window and waits until its layout has settled.
    static void Resize(Session& s, const WindowSize& size) {
        s.Vm().SetUiScale(size.Scale);
        s.W()->resize(size.Width, size.Height);
        ASSERT_TRUE(test::WaitUntil([&] {
            return s.W()->width() == size.Width && s.W()->height() == size.Height && !QQuickTest::qIsPolishScheduled(s.W());
        }));
        // A few frames for bindings that follow the new widths.
        ASSERT_TRUE(Frames(s.W(), 2));
        ASSERT_TRUE(Settled(s.W()));
    }
    // No layout pending, and the cells a view let go of (a grid rebuilt later in the turn hands
    // its old ones to deleteLater) are gone, so only what shows is checked.
    static bool Settled(QQuickWindow* w) {
        return test::WaitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !QQuickTest::qIsPolishScheduled(w);
        });
    }
    // Lets the window draw `count` frames, asking for each: frames, not milliseconds, so a busy
    // machine only makes the wait longer.
    static bool Frames(QQuickWindow* w, int count) {
        int drawn = 0;
        const QMetaObject::Connection counting = QObject::connect(w, &QQuickWindow::afterAnimating, w, [&drawn, w, count] {
            if (++drawn < count) w->update();
        });
        w->update();
        const bool done = test::WaitUntil([&] { return drawn >= count; });
        QObject::disconnect(counting);
        return done;
    }
};

// Items that draw or take presses: what the eye or the pointer meets at a point. Layouts, rows
// and bare items only hold others.
bool Solid(const QQuickItem* item) {
    // A frame drawn as a bare border over a card shows what lies inside it.
    const auto hasGradient = [&] {
        const QJSValue g = item->property("gradient").value<QJSValue>();
        return !g.isUndefined() && !g.isNull();
    };
    if (item->inherits("QQuickRectangle") && item->property("color").value<QColor>().alpha() == 0 && !hasGradient())
        return item->acceptedMouseButtons() != Qt::NoButton;
    return item->flags().testFlag(QQuickItem::ItemHasContents) || item->acceptedMouseButtons() != Qt::NoButton;
}

// The topmost solid item under a scene point, below `root`.
QQuickItem* TopAt(QQuickItem* root, QPointF scene) {
    if (!root->isVisible() || root->opacity() <= 0) return nullptr;
    if (root->clip() && !root->contains(root->mapFromScene(scene))) return nullptr;
    const QList<QQuickItem*> children = root->childItems();
    // Later siblings draw above earlier ones (no item of ours sets z, but honour it anyway).
    QList<QQuickItem*> ordered = children;
    std::stable_sort(ordered.begin(), ordered.end(), [](QQuickItem* a, QQuickItem* b) { return a->z() < b->z(); });
    for (auto it = ordered.rbegin(); it != ordered.rend(); ++it)
        if (QQuickItem* hit = TopAt(*it, scene)) return hit;
    if (root->inherits("QQuickOverlay")) return nullptr;
    return Solid(root) && root->contains(root->mapFromScene(scene)) ? root : nullptr;
}

bool IsWithin(const QQuickItem* item, const QQuickItem* ancestor) {
    for (const QQuickItem* i = item; i; i = i->parentItem())
        if (i == ancestor) return true;
    return false;
}

// The nearest ancestor that scrolls its content (a list, table or scrolling pane): what lies
// outside its view the way it scrolls is reached by scrolling, not lost.
const QQuickItem* ScrollingAncestor(const QQuickItem* item) {
    for (const QQuickItem* i = item->parentItem(); i; i = i->parentItem())
        if (i->inherits("QQuickFlickable")) return i;
    return nullptr;
}

// Every control (and every named text the layout places) shown below `root`: inside the window,
// not cut off by a box that does not scroll, and on top at each point of it. Controls inside a
// scrolling list count only where the list shows them whole.
std::vector<std::string> Misplaced(QQuickWindow* w, QQuickItem* root, const QStringList& texts) {
    std::vector<std::string> faults;
    const QRectF window(0, 0, w->width(), w->height());
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
        if (!item->isVisible() || item->opacity() <= 0) return;
        const bool control = item->inherits("QQuickControl") && !item->inherits("QQuickScrollBar") &&
                             !item->inherits("QQuickScrollView") && !item->inherits("QQuickToolTip") &&
                             !item->inherits("QQuickPopupItem") && !item->inherits("QQuickMenuItem");
        const bool named = texts.contains(item->objectName());
        if ((control || named) && item->width() > 0 && item->height() > 0) {
            const QRectF r = SceneRect(item);
            const QString name = item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className()) + " " +
                                                                    item->property("text").toString()
                                                              : item->objectName();
            bool inView = true;
            for (const QQuickItem* scroller = ScrollingAncestor(item); scroller && inView; scroller = ScrollingAncestor(scroller)) {
                // Cut off along a direction the box scrolls: reached by scrolling. Along one it
                // does not scroll, what lies outside it is lost.
                const QRectF view = SceneRect(scroller).adjusted(-0.5, -0.5, 0.5, 0.5);
                const bool wholeAcross = view.left() <= r.left() && r.right() <= view.right();
                const bool wholeDown = view.top() <= r.top() && r.bottom() <= view.bottom();
                const bool scrollsAcross = scroller->property("contentWidth").toDouble() > scroller->width() + 0.5;
                const bool scrollsDown = scroller->property("contentHeight").toDouble() > scroller->height() + 0.5;
                inView = (wholeAcross || !scrollsAcross) && (wholeDown || !scrollsDown);
                if (inView && !(wholeAcross && wholeDown)) {
                    faults.push_back(name.toStdString() + QStringLiteral(" [%1,%2 %3x%4]").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString() +
                                     " cut off by " + scroller->objectName().toStdString() + ", which does not scroll that way");
                    inView = false;
                }
            }
            if (inView) {
                if (!window.adjusted(-0.5, -0.5, 0.5, 0.5).contains(r)) {
                    faults.push_back(name.toStdString() + " outside the window");
                } else {
                    // A 3 x 3 grid of points over the item, a fifth in from its edges (a neighbour's
                    // empty margin may lie over a control's rim without hiding anything).
                    for (int i = 0; i < 9; ++i) {
                        const QPointF p(r.left() + r.width() * (0.2 + 0.3 * (i % 3)), r.top() + r.height() * (0.2 + 0.3 * (i / 3)));
                        QQuickItem* top = TopAt(w->contentItem(), p);
                        // The item itself, a part of it, or its own background between its parts.
                        if (!top || !(IsWithin(top, item) || IsWithin(item, top))) {
                            QString by = top ? (top->objectName().isEmpty() ? QString::fromLatin1(top->metaObject()->className())
                                                                            : top->objectName())
                                             : QStringLiteral("nothing (cut off)");
                            if (top) {
                                const QRectF t = SceneRect(top);
                                by += QStringLiteral(" [%1,%2 %3x%4] \"%5\"").arg(t.x()).arg(t.y()).arg(t.width()).arg(t.height())
                                          .arg(top->property("text").toString());
                            }
                            faults.push_back(name.toStdString() + QStringLiteral(" [%1,%2 %3x%4]").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString() +
                                             " covered at (" + std::to_string(int(p.x())) + ", " +
                                             std::to_string(int(p.y())) + ") by " + by.toStdString());
                            break;
                        }
                    }
                }
            }
            if (control) return;  // a control's own parts are its business
        }
        for (QQuickItem* child : item->childItems()) visit(child);
    };
    visit(root);
    return faults;
}

// Frames with long names in two folders: a rail with folders, a list that overflows.
void WriteNight(const std::filesystem::path& root) {
    for (const char* folder : {"east", "west"}) {
        std::filesystem::create_directories(root / folder);
        for (int i = 0; i < 4; ++i) {
            const std::string name = std::string("M31_Andromeda_2024-01-10_22-0") + std::to_string(i) + "-00_L_120s_" +
                                     folder + ".fits";
            test::WriteFrame(root / folder / name, {.Object = "M31", .Seed = std::uint32_t(i + 3)});
        }
    }
}

// A scanned night with every box of the review surface shown: a rail, a selection, a pinned
// reference shown by the blink, both overlay switches with their legend, and both notices.
void ShowEverything(Session& s, const std::filesystem::path& frames) {
    MainViewModel& vm = s.Vm();
    vm.SetSelectedRowObject(vm.RowsModel()->get(1));
    vm.SetReference();
    vm.SetSelectedRowObject(vm.RowsModel()->get(2));
    ASSERT_TRUE(test::WaitUntil([&] { return vm.HasReference() && vm.HasSelection(); }));
    vm.SetIsShowingReference(true);
    vm.SetShowWhiskers(true);
    vm.SetShowProfileStars(true);
    vm.SetMixedRigBrief(QStringLiteral("2 image scales"));
    vm.SetMixedRigNotice(QStringLiteral("These results mix two setups whose star sizes cannot be compared."));
    vm.SetCheckGapBrief(QStringLiteral("3 frames in short runs"));
    vm.SetCheckGapNotice(QStringLiteral("Three frames could not be fully checked."));
    (void)frames;
}

// The texts and panes the layout places beside its controls.
const QStringList kPlaced{"FrameName", "FramePath", "ReferenceBadge", "OverlayLegend", "ZoomLabel", "SessionsRail",
                          "FramesPane", "InspectorPane", "HeroViewport", "CheckGapBrief", "MixedRigBrief", "ResultsCount",
                          "ResultsHint", "RailLabel", "RailCounts",
                          // the summary's columns
                          "SummaryColumnHeader", "SummaryLabel", "SummaryPicks", "SummaryGoodTime", "SummaryFreed", "SummaryAdvice",
                          // the night report's title, legend, cards and their rows
                          "ReportTitle", "ReportSummary", "ReportRibbon", "ReportLegend", "ReportFrameCard", "ReportStats",
                          "KeptCard", "SamplingCard", "KeptRow", "LossList", "SamplingGauge",
                          // the upload surface's texts and grid
                          "GroupingStatus", "AccountStatus", "SelectionHint", "BatchGridHeaderCell", "StatusText",
                          "UploadStatusText", "UploadCounts"};

// An account on a fake service: a location and a rig, so the upload rows have their choices.
test::FakeReply Json(const QByteArray& body) { return test::FakeReply{200, body, "application/json", {}, false}; }
test::FakeReply ServeAccount(const test::RecordedRequest& r) {
    if (r.Target == "/api/auth/validate") return Json(R"({"username":"ada"})");
    if (r.Target == "/api/v1/list/locations")
        return Json(R"({"success":true,"locations":[{"id":1,"name":"Home","latitude":47.5,"longitude":8.5,"altitude":400}]})");
    if (r.Target == "/api/v1/list/equipments")
        return Json(R"({"success":true,"equipments":[{"id":10,"telescope":"Refractor 80","camera":"TestCam","focalLength":480,"pixelSize":3.76}]})");
    if (r.Target == "/api/v1/list/projects") return Json(R"({"success":true,"projects":[]})");
    return test::FakeReply{404, "", "application/json", {}, false};
}

TEST_F(WindowSizesTest, EveryControlOfEachViewIsInSightAtEverySize) {
    test::FakeService svc(&ServeAccount);
    test::TempDir frames;
    WriteNight(frames.Path());
    // A night with a site, a rig with a pixel scale, two filters and losses: a full night report.
    test::WriteNight(frames / "m42");
    // Camera frames of two sites for the upload surface (the float frames above count as stacks
    // there): one site the account knows, one it does not.
    test::UploadLight farm;
    farm.Target = "M33";
    farm.Site = "Farm";
    farm.Lat = "-22.5";
    farm.Lon = "17.1";
    std::filesystem::create_directories(frames / "upload");
    for (int i = 0; i < 6; ++i) {
        test::WriteUploadLight(frames / "upload" / ("home_" + std::to_string(i) + ".fits"), i);
        test::WriteUploadLight(frames / "upload" / ("farm_" + std::to_string(i) + ".fits"), i, farm);
    }
    qputenv("QUILLMARCH_BASE_URL", svc.BaseUrl().toUtf8());
    Session s(*home_ / "sizes.db");
    qunsetenv("QUILLMARCH_BASE_URL");
    MainViewModel& vm = s.Vm();
    vm.SetSessionsAsTree(true);
    vm.SetScanSubfolders(true);
    ASSERT_NO_FATAL_FAILURE(Scan(vm, frames.Path(), 32));
    ASSERT_NO_FATAL_FAILURE(ShowEverything(s, frames.Path()));
    // A verdict by hand: the header shows "Auto" too.
    vm.SetManualVerdict(vm.RowsModel()->At(2), QStringLiteral("good"));
    ASSERT_TRUE(test::WaitUntil([&] { return vm.SelectedRowObject()->IsManual() && s.Item("AutoButton")->isVisible(); }));
    vm.Publish()->SetApiTokenInput(QStringLiteral("pasted-token"));
    QFuture<void> signIn = vm.Publish()->UseTokenAsync();
    ASSERT_TRUE(test::WaitUntil([&] { return signIn.isFinished() && vm.Publish()->Locations().size() == 1; }));
    FrameRow* m42 = nullptr;
    for (int i = 0; i < vm.RowsModel()->count() && !m42; ++i)
        if (vm.RowsModel()->get(i)->property("name").toString().startsWith(QStringLiteral("M42"))) m42 = vm.RowsModel()->get(i);
    ASSERT_NE(m42, nullptr);

    const struct {
        const char* name;
        std::function<void()> show;
        std::function<bool()> ready;
        const char* scroller;  // checked again scrolled to its end
    } views[] = {
        {"single", [&] { vm.SetViewMode(0); }, [] { return true; }, nullptr},
        {"sheet", [&] { vm.SetViewMode(1); }, [] { return true; }, nullptr},
        {"table", [&] { vm.SetViewMode(2); }, [] { return true; }, nullptr},
        {"summary", [&] { vm.SetViewMode(4); }, [&] { return vm.Storage() && Shown(s.Item("SummaryAdvice")); }, "SummaryScroll"},
        {"report", [&] { vm.SetSelectedRowObject(m42); vm.SetViewMode(3); },
         [&] { return vm.NightReport() && Shown(s.Item("ReportFrameCard")) && Shown(s.Item("SamplingGauge")); }, "ReportScroller"},
        {"upload", [&] { vm.ShowBatch(); },
         [&] { return vm.Batch()->Rows().size() == 2 && Shown(s.Item("StatusText")) && Shown(s.Item("UploadCounts")); }, "BatchGridRows"},
    };
    for (const WindowSize& size : kSizes) {
        ASSERT_NO_FATAL_FAILURE(Resize(s, size));
        for (const auto& view : views) {
            SCOPED_TRACE(size.Name() + " " + view.name);
            view.show();
            ASSERT_TRUE(test::WaitUntil(view.ready));
            ASSERT_NO_FATAL_FAILURE(Resize(s, size));
            Shot(s.W(), std::string(view.name) + "-" + size.Name());
            const auto faults = Misplaced(s.W(), s.W()->contentItem(), kPlaced);
            EXPECT_TRUE(faults.empty()) << Join(faults);
            if (view.scroller) {
                QQuickItem* scroller = s.Item(view.scroller);
                const double end = scroller->property("contentHeight").toDouble() - scroller->height();
                if (end > 0) {
                    scroller->setProperty("contentY", end);
                    ASSERT_NO_FATAL_FAILURE(Resize(s, size));
                    Shot(s.W(), std::string(view.name) + "-" + size.Name() + "-end");
                    const auto atEnd = Misplaced(s.W(), s.W()->contentItem(), kPlaced);
                    EXPECT_TRUE(atEnd.empty()) << "scrolled to the end" << Join(atEnd);
                    scroller->setProperty("contentY", 0);
                }
            }
            if (std::string(view.name) == "table") {
                // The frozen name and verdict leave the scrolling columns room: half the table, or
                // what the name's narrowest leaves of it.
                const double table = s.Item("ResultsGrid")->width();
                EXPECT_GE(s.Item("ResultsTable")->width(), std::min(table / 2, table - 110 - 100) - 0.5) << "of " << table;
            }
            const bool single = std::string(view.name) == "single";
            vm.ShowReview();
            vm.SetSelectedRowObject(vm.RowsModel()->get(2));
            if (!single) continue;
            // The picture's share: at the default size the centre is the widest column, wider
            // than the frames list beside it; the name keeps room to be read beside "Auto".
            const double centre = s.Item("CentreColumn")->width(), list = s.Item("FramesPane")->width();
            if (size.Width == 1280 && size.Scale == 1) {
                EXPECT_GT(centre, list);
                EXPECT_GE(centre, PaneSizing::CentreWanted - 0.5);
                EXPECT_GE(centre, s.Item("InspectorPane")->width());
                EXPECT_GE(centre, s.Item("SessionsRail")->width());
            }
            EXPECT_GE(s.Item("FrameName")->width(), 160) << "beside the verdict buttons or above them";
        }
        vm.SetViewMode(0);
    }
    vm.SetUiScale(1);
}

// The texts an item shows, its own and its children's, in order.
QString TextsOf(QQuickItem* item) {
    QString shown = item->inherits("QQuickText") ? item->property("text").toString() : QString();
    for (QQuickItem* child : item->childItems()) shown += TextsOf(child);
    return shown;
}

// A long name in a narrow column loses its middle, and the whole name shows as a tool tip.
TEST_F(WindowSizesTest, ALongFrameNameShowsWholeAsAToolTip) {
    test::TempDir frames;
    WriteNight(frames.Path());
    Session s(*home_ / "name.db");
    MainViewModel& vm = s.Vm();
    vm.SetScanSubfolders(true);
    ASSERT_NO_FATAL_FAILURE(Scan(vm, frames.Path(), 8));
    ASSERT_NO_FATAL_FAILURE(Resize(s, {900, 560, 1}));
    vm.SetSelectedRowObject(vm.RowsModel()->get(0));
    QQuickItem* name = s.Item("FrameName");
    ASSERT_TRUE(test::WaitUntil([&] { return name->property("truncated").toBool(); }));
    const QString whole = vm.SelectedRowObject()->Name();
    EXPECT_TRUE(name->property("text").toString() == whole);
    QTest::mouseMove(s.W(), test::Centre(name, name->width() / 2, name->height() / 2));
    ASSERT_TRUE(test::WaitUntil([&] { return ShownToolTip(s.W()) != nullptr; }));
    EXPECT_EQ(TextsOf(ShownToolTip(s.W())), whole);
}

TEST_F(WindowSizesTest, EveryControlOfEachOverlayIsInSightAtEverySize) {
    test::TempDir frames;
    WriteNight(frames.Path());
    Session s(*home_ / "overlays.db");
    MainViewModel& vm = s.Vm();
    vm.SetScanSubfolders(true);
    ASSERT_NO_FATAL_FAILURE(Scan(vm, frames.Path(), 8));
    ASSERT_NO_FATAL_FAILURE(ShowEverything(s, frames.Path()));

    const struct {
        const char* name;
        const char* card;
        std::function<void(bool)> show;
    } overlays[] = {
        {"screening", "ScreeningCard", [&](bool on) { vm.SetIsScreeningVisible(on); }},
        {"save-profile", "SaveProfileCard", [&](bool on) { on ? vm.SaveProfile() : vm.CancelSaveProfile(); }},
        {"move", "MoveCard", [&](bool on) {
             if (on) vm.OpenMove({vm.RowsModel()->At(0)}, QStringLiteral("rejected"));
             else vm.SetIsMoveVisible(false);
         }},
        {"confirm", "ConfirmCard", [&](bool on) {
             if (on) vm.RequestConfirm(QStringLiteral("Forget every stored scan?"), QStringLiteral("Frames are read again on their next scan."), [] {}, QStringLiteral("Forget"), true);
             else vm.CancelConfirm();
         }},
        {"welcome", "WelcomeCard", [&](bool on) { vm.SetWelcomeVisible(on); }},
        {"picker", "FolderPickerCard", [&](bool on) {
             if (on) {
                 vm.FolderPicker()->SetIsVisible(true);
                 vm.FolderPicker()->SetRootAsync(QString::fromStdString(frames.Path().string()));
             } else {
                 vm.FolderPicker()->Cancel();
             }
         }},
    };
    for (const WindowSize& size : kSizes) {
        for (const auto& overlay : overlays) {
            SCOPED_TRACE(size.Name() + " " + overlay.name);
            overlay.show(true);
            QQuickItem* card = s.Item(overlay.card);
            ASSERT_TRUE(test::WaitUntil([&] { return Shown(card) && card->height() > 0; }));
            ASSERT_NO_FATAL_FAILURE(Resize(s, size));
            Shot(s.W(), std::string(overlay.name) + "-" + size.Name());
            if (std::string(overlay.card) == "ScreeningCard") {
                // Both percentages of the thresholds are written alike, the sign right after the
                // number, even in a culture that writes "20 %".
                const QLocale before;
                QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
                vm.SetDimmerStarsPercent(21);
                vm.SetCloudThreshold(0.21);
                vm.SetDimmerStarsPercent(20);
                vm.SetCloudThreshold(0.2);
                EXPECT_EQ(s.Item("DimmerStarsValue")->property("text").toString(), QStringLiteral("20%"));
                EXPECT_EQ(s.Item("GlowWarningValue")->property("text").toString(), QStringLiteral("20%"));
                QLocale::setDefault(before);
            }
            if (std::string(overlay.card) == "WelcomeCard") {
                // The card's top corners are rounded: its picture and band stay inside them, the
                // backdrop shows in the corner.
                const QImage shot = s.W()->grabWindow();
                for (const double x : {2.0, card->width() - 3}) {
                    const QPointF p = card->mapToScene(QPointF(x, 2)) * shot.devicePixelRatio();
                    EXPECT_LT(shot.pixelColor(p.toPoint()).lightnessF(), 0.3) << "corner at x " << x << " shows "
                                                                               << shot.pixelColor(p.toPoint()).name().toStdString();
                }
            }
            const auto faults = Misplaced(s.W(), card, {overlay.card});
            EXPECT_TRUE(faults.empty()) << Join(faults);
            overlay.show(false);
            ASSERT_TRUE(test::WaitUntil([&] { return !Shown(card); }));
        }
    }
    vm.SetUiScale(1);
}

// At the default size the list shows narrower than it wants, and in the minimum window the
// inspector too: a drag still moves the splitter with the pointer, from where it is shown,
// taking the room from the picture down to its floor.
TEST_F(WindowSizesTest, TheSplittersFollowThePointerWhereTheWindowHoldsThePanesNarrow) {
    test::TempDir frames;
    WriteNight(frames.Path());
    Session s(*home_ / "drags.db");
    MainViewModel& vm = s.Vm();
    vm.SetScanSubfolders(true);
    ASSERT_NO_FATAL_FAILURE(Scan(vm, frames.Path(), 8));
    const struct {
        const char* name;
        WindowSize size;
        const char* splitter;
        const char* pane;
        int dx;
        double grows;
    } cases[] = {
        {"list-right-at-the-default-size", {1280, 800, 1}, "ListSplitter", "FramesPane", 100, 100},
        {"inspector-left-in-the-minimum-window", {900, 560, 1}, "InspectorSplitter", "InspectorPane", -60, 60},
        {"list-right-stops-at-the-pictures-floor", {900, 560, 1}, "ListSplitter", "FramesPane", 300, 98},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vm.SetListPaneWidth(460);
        vm.SetInspectorWidth(292);
        ASSERT_NO_FATAL_FAILURE(Resize(s, c.size));
        // A new start of the window: the picture's share as at first.
        s.Item("BodySeam")->setProperty("centreWanted", PaneSizing::CentreWanted);
        s.Item("BodySeam")->setProperty("listKept", false);
        ASSERT_NO_FATAL_FAILURE(Resize(s, c.size));
        QQuickItem* splitter = s.Item(c.splitter);
        QQuickItem* pane = s.Item(c.pane);
        const double before = pane->width();
        const double centreBefore = s.Item("CentreColumn")->width();
        const QPoint start = test::Centre(splitter, splitter->width() / 2, splitter->height() / 2);
        QTest::mousePress(s.W(), Qt::LeftButton, {}, start);
        for (int step = 1; step <= 4; ++step) QTest::mouseMove(s.W(), start + QPoint(c.dx * step / 4, 0));
        QTest::mouseRelease(s.W(), Qt::LeftButton, {}, start + QPoint(c.dx, 0));
        ASSERT_NO_FATAL_FAILURE(Resize(s, c.size));
        EXPECT_NEAR(pane->width(), before + c.grows, 0.5) << "from " << before;
        EXPECT_NEAR(s.Item("CentreColumn")->width(), centreBefore - c.grows, 0.5);
        EXPECT_GE(s.Item("CentreColumn")->width(), PaneSizing::CentreFloor - 0.5);
        EXPECT_TRUE(Misplaced(s.W(), s.W()->contentItem(), kPlaced).empty()) << Join(Misplaced(s.W(), s.W()->contentItem(), kPlaced));
    }
    vm.SetListPaneWidth(460);
    vm.SetInspectorWidth(292);
}

// The inspector at the narrowest its splitter allows, and narrower still as a small window at a
// large scale may hold it: every part of every section stays inside the pane.
TEST_F(WindowSizesTest, TheInspectorsContentFitsItsPaneAtItsNarrowest) {
    test::TempDir frames;
    // Many stars over a larger field: the region tiles, the field map and its legend show.
    for (int i = 0; i < 3; ++i)
        test::WriteFrame(frames / ("M31_Andromeda_with_a_long_name_" + std::to_string(i) + ".fits"),
                         {.Width = 480, .Height = 360, .Stars = 160, .Seed = std::uint32_t(i + 1)});
    Session s(*home_ / "inspector.db");
    MainViewModel& vm = s.Vm();
    ASSERT_NO_FATAL_FAILURE(Scan(vm, frames.Path(), 3));
    ASSERT_NO_FATAL_FAILURE(Resize(s, {1280, 800, 1}));
    vm.SetSelectedRowObject(vm.RowsModel()->get(0));
    ASSERT_TRUE(test::WaitUntil([&] { return vm.HasOptics() && vm.FieldMap().has_value() && !vm.StarProfile().isNull(); }, 20000));
    QQuickItem* pane = s.Item("InspectorPane");
    QQuickItem* scroller = s.Item("InspectorScroller");
    for (const double width : {PaneSizing::InspectorMin, 180.0}) {
        for (const int mode : {0, 2}) {  // the frame header shows outside the single-frame view
            SCOPED_TRACE(std::to_string(width) + " in view " + std::to_string(mode));
            vm.SetViewMode(mode);
            vm.SetInspectorWidth(width);
            ASSERT_TRUE(test::WaitUntil([&] {
                return std::abs(pane->width() - width) < 0.5 && !QQuickTest::qIsPolishScheduled(s.W());
            }));
            ASSERT_TRUE(Frames(s.W(), 2));
            ASSERT_TRUE(Settled(s.W()));
            Shot(s.W(), "inspector-" + std::to_string(int(width)) + "-" + std::to_string(mode));
            const QRectF inside = SceneRect(pane).adjusted(1, 0, 0, 0);
            std::vector<std::string> outside;
            std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
                if (!item->isVisible() || item->opacity() <= 0) return;
                const QRectF r = SceneRect(item);
                if (item->width() > 0 && item->height() > 0 && (r.left() < inside.left() - 0.5 || r.right() > inside.right() + 0.5))
                    outside.push_back(QStringLiteral("%1 \"%2\" [%3..%4]")
                                          .arg(item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className()) : item->objectName(),
                                               item->property("text").toString())
                                          .arg(r.left())
                                          .arg(r.right())
                                          .toStdString());
                for (QQuickItem* child : item->childItems()) visit(child);
            };
            for (QQuickItem* child : scroller->property("contentItem").value<QQuickItem*>()->childItems()) visit(child);
            EXPECT_TRUE(outside.empty()) << "pane [" << inside.left() << ".." << inside.right() << "]" << Join(outside);
            EXPECT_TRUE(s.Item("FieldMapLegend")->isVisible());
        }
    }
    vm.SetViewMode(0);
    vm.SetInspectorWidth(292);
}

// Tab and Shift+Tab from every modal panel and dialog stay in it, however often they are pressed;
// what is typed or pressed then reaches the card, never the controls hidden behind it.
TEST_F(WindowSizesTest, TabStaysInsideEveryOpenPanelAndDialog) {
    test::TempDir frames;
    test::WriteLightFrames(frames.Path(), 3, 160, 120);
    Session s(*home_ / "focus.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    w->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    ASSERT_NO_FATAL_FAILURE(Scan(vm, frames.Path(), 3));
    vm.SetSelectedRowObject(vm.RowsModel()->get(0));
    const QString folder = vm.FolderPath();

    const struct {
        const char* name;
        const char* overlay;
        std::function<void(bool)> show;
    } overlays[] = {
        {"screening", "ScreeningOverlay", [&](bool on) { vm.SetIsScreeningVisible(on); }},
        {"save-profile-over-screening", "SaveProfileOverlay", [&](bool on) {
             vm.SetIsScreeningVisible(on);
             on ? vm.SaveProfile() : vm.CancelSaveProfile();
         }},
        {"move", "MoveOverlay", [&](bool on) {
             if (on) vm.OpenMove({vm.RowsModel()->At(0)}, QStringLiteral("rejected"));
             else vm.SetIsMoveVisible(false);
         }},
        {"confirm", "ConfirmOverlay", [&](bool on) {
             if (on) vm.RequestConfirm(QStringLiteral("Sure?"), QStringLiteral("Really."), [] {}, QStringLiteral("Do"), false);
             else vm.CancelConfirm();
         }},
        {"welcome", "WelcomeOverlay", [&](bool on) { vm.SetWelcomeVisible(on); }},
    };
    const auto focusedName = [&] {
        QQuickItem* f = w->activeFocusItem();
        return f ? (f->objectName().isEmpty() ? QString::fromLatin1(f->metaObject()->className()) : f->objectName()).toStdString()
                 : std::string("nothing");
    };
    for (const auto& overlay : overlays) {
        SCOPED_TRACE(overlay.name);
        overlay.show(true);
        QQuickItem* frame = s.Item(overlay.overlay);
        // The dialog takes the focus in a step of its own, posted when it opens.
        ASSERT_TRUE(test::WaitUntil([&] { return frame->isVisible() && IsWithin(w->activeFocusItem(), frame); }))
            << "the focus stayed on " << focusedName();
        std::set<QQuickItem*> visited;
        for (int press = 0; press < 24; ++press) {
            const bool back = press >= 16;
            QTest::keyClick(w, back ? Qt::Key_Backtab : Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
            QQuickItem* focused = w->activeFocusItem();
            ASSERT_TRUE(focused && IsWithin(focused, frame)) << "press " << press << " left the card for " << focusedName();
            visited.insert(focused);
        }
        EXPECT_GE(visited.size(), 2u) << "Tab moves between the card's controls";
        // Typing after the Tabs lands in the card: the folder box behind it keeps its text.
        QTest::keyClick(w, 'x');
        QTest::keyClick(w, 'q');
        EXPECT_EQ(vm.FolderPath(), folder);
        overlay.show(false);
        ASSERT_TRUE(test::WaitUntil([&] { return !frame->isVisible(); }));
        // Closed, it hands the keyboard back to the view, where the shortcuts work again.
        EXPECT_TRUE(test::WaitUntil([&] { return w->activeFocusItem() && IsWithin(w->activeFocusItem(), s.Item("MainView")) && !IsWithin(w->activeFocusItem(), frame); }))
            << focusedName();
    }

    // The welcome card: four Tabs and Space press one of its own buttons, never the hidden Scan.
    vm.SetShowWelcomeOnStartup(true);
    vm.SetWelcomeVisible(true);
    ASSERT_TRUE(test::WaitUntil([&] { return s.Item("WelcomeOverlay")->isVisible(); }));
    QTest::qWait(20);
    for (int press = 0; press < 4; ++press) QTest::keyClick(w, Qt::Key_Tab);
    const QString status = vm.Status();
    QTest::keyClick(w, Qt::Key_Space);
    QTest::qWait(50);
    EXPECT_FALSE(vm.IsRunning()) << "the hidden Scan button was pressed";
    EXPECT_EQ(vm.Status(), status);
    if (vm.WelcomeVisible()) QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_FALSE(vm.WelcomeVisible());
}

// Esc with the notices' details open closes them and leaves the scan running; the next Esc
// cancels the scan.
TEST_F(WindowSizesTest, EscClosesTheNoticesDetailsBeforeItCancelsTheScan) {
    test::TempDir frames;
    test::WriteLightFrames(frames.Path(), 6, 160, 120);
    Session s(*home_ / "flyout.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    w->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    vm.SetMixedRigBrief(QStringLiteral("2 image scales"));
    vm.SetMixedRigNotice(QStringLiteral("These results mix two setups whose star sizes cannot be compared."));
    test::ReadGate gate({}, true);
    vm.SetBeforeRead(gate.Hook());
    vm.SetCalculateMetrics(true);
    vm.SetFolderPath(QString::fromStdString(frames.Path().string()));
    vm.AnalyseCommand()->execute();
    ASSERT_TRUE(test::WaitUntil([&] { return vm.IsRunning() && !gate.Arrived().empty(); }, 30000));

    const auto isOpen = [&] {
        QQuickItem* section = test::Find(w, "MixedRigSection");
        return section && Shown(section);
    };
    ASSERT_TRUE(s.Click("NoticesDetailsButton", isOpen));
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_TRUE(test::WaitUntil([&] { return !isOpen(); })) << "Esc closes the details";
    EXPECT_TRUE(vm.IsRunning() && !vm.IsCancelling()) << "and leaves the scan alone";
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_TRUE(test::WaitUntil([&] { return !vm.IsRunning() || vm.IsCancelling(); })) << "the next Esc cancels the scan";
    gate.Release();
    ASSERT_TRUE(test::WaitUntil([&] { return !vm.IsRunning(); }, 30000));
}

// The menu key and Shift+F10 open the selected frame's menu at its row, in the frames list, the
// table and the contact sheet; while it is open, the letters it shows act on that frame.
TEST_F(WindowSizesTest, TheFrameMenuOpensFromTheKeyboardAtTheSelectedRow) {
    test::TempDir frames;
    test::WriteLightFrames(frames.Path(), 30, 160, 120);
    Session s(*home_ / "menu-keys.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    w->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    ASSERT_NO_FATAL_FAILURE(Scan(vm, frames.Path(), 30));
    ASSERT_NO_FATAL_FAILURE(Resize(s, {1280, 800, 1}));
    auto* menu = w->findChild<QObject*>(QStringLiteral("FrameMenu"));
    ASSERT_NE(menu, nullptr);
    const auto menuOpen = [&] { return menu->property("opened").toBool(); };
    const auto menuItem = [&] { return menu->property("contentItem").value<QQuickItem*>(); };

    const struct {
        const char* name;
        int mode;
        const char* list;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int row;
        Qt::Key letter;
        const char* status;
    } cases[] = {
        {"menu-key-in-the-frames-list", 0, "FramesGrid", Qt::Key_Menu, Qt::NoModifier, 25, Qt::Key_P, " approved by you."},
        {"shift-f10-in-the-table", 2, "ResultsGrid", Qt::Key_F10, Qt::ShiftModifier, 20, Qt::Key_X, " rejected by you."},
        {"menu-key-on-the-contact-sheet", 1, "ContactSheetView", Qt::Key_Menu, Qt::NoModifier, 12, Qt::Key_P, " approved by you."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vm.SetViewMode(c.mode);
        FrameRow* row = vm.RowsModel()->get(c.row);
        vm.SetSelectedRowObject(row);
        ASSERT_NO_FATAL_FAILURE(Resize(s, {1280, 800, 1}));
        s.Item("MainView")->forceActiveFocus();
        QTest::keyClick(w, c.key, c.modifiers);
        ASSERT_TRUE(test::WaitUntil(menuOpen));
        EXPECT_EQ(menu->property("row").value<QObject*>(), row);
        // At the row: the menu starts at the row, or ends there when the window's foot leaves it no
        // room below.
        QVariant at;
        ASSERT_TRUE(QMetaObject::invokeMethod(s.Item(c.list), "selectedRowRect", Q_RETURN_ARG(QVariant, at)));
        const QRectF rowRect = at.toRectF();
        const QRectF shown = SceneRect(menuItem());
        EXPECT_TRUE(rowRect.height() > 0 && QRectF(0, 0, w->width(), w->height()).contains(rowRect.center())) << "the row is in sight";
        EXPECT_TRUE(shown.top() <= rowRect.bottom() && shown.bottom() >= rowRect.top())
            << "menu " << shown.top() << ".." << shown.bottom() << ", row " << rowRect.top() << ".." << rowRect.bottom();
        EXPECT_LT(shown.left(), rowRect.center().x()) << "at the row's start";
        Shot(w, std::string("menu-") + c.name);
        // The letter the menu shows acts on its frame and closes the menu.
        QTest::keyClick(w, c.letter);
        EXPECT_TRUE(test::WaitUntil([&] { return !menuOpen(); }));
        EXPECT_TRUE(test::WaitUntil([&] { return row->IsManual(); }));
        EXPECT_TRUE(vm.Status().endsWith(QString::fromLatin1(c.status))) << vm.Status().toStdString();
    }

    // A frame judged by hand offers the way back; U in its menu takes it.
    FrameRow* manual = vm.RowsModel()->get(12);
    vm.SetViewMode(0);
    vm.SetSelectedRowObject(manual);
    ASSERT_TRUE(manual->IsManual());
    QTest::keyClick(w, Qt::Key_Menu);
    ASSERT_TRUE(test::WaitUntil(menuOpen));
    QTest::keyClick(w, Qt::Key_U);
    EXPECT_TRUE(test::WaitUntil([&] { return !menuOpen() && !manual->IsManual(); }));
    // In a text box the menu key is the text box's.
    s.Item("FolderBox")->forceActiveFocus();
    QTest::keyClick(w, Qt::Key_Menu);
    QTest::qWait(50);
    EXPECT_FALSE(menuOpen());
    vm.SetViewMode(0);
}

// A frame row's tool tip has the theme's floating-box colours; it goes when the folder dialog
// opens over its row, and keeps the theme after the dialog has closed.
TEST_F(WindowSizesTest, FrameRowToolTipsKeepTheThemeWhenADialogOpens) {
    test::TempDir frames;
    test::WriteLightFrames(frames.Path(), 3, 160, 120);
    Session s(*home_ / "tooltips.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    w->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    ASSERT_NO_FATAL_FAILURE(Scan(vm, frames.Path(), 3));
    ASSERT_NO_FATAL_FAILURE(Resize(s, {1280, 800, 1}));
    QVariant at;
    vm.SetSelectedRowObject(vm.RowsModel()->get(0));
    ASSERT_TRUE(QMetaObject::invokeMethod(s.Item("FramesGrid"), "selectedRowRect", Q_RETURN_ARG(QVariant, at)));
    const QPoint name = (at.toRectF().topLeft() + QPointF(60, at.toRectF().height() / 2)).toPoint();
    const auto background = [&] {
        QQuickItem* tip = ShownToolTip(w);
        if (!tip) return QColor();
        const QImage shot = w->grabWindow();
        const QPointF p = tip->mapToScene(QPointF(tip->width() / 2, 2)) * shot.devicePixelRatio();
        return shot.pixelColor(p.toPoint());
    };
    const QColor themed(0x0E, 0x13, 0x1B);
    QTest::mouseMove(w, name);
    ASSERT_TRUE(test::WaitUntil([&] { return ShownToolTip(w) != nullptr; }));
    EXPECT_TRUE(test::NearColour(background(), themed, 12)) << background().name().toStdString();

    QQuickItem* toolbar = s.Item("Toolbar");
    QMetaObject::invokeMethod(toolbar, "browse");
    // The tip of the control the dialog now covers goes as the dialog opens: none is left for a
    // frame under the dialog's dimming.
    ASSERT_TRUE(MainWindow::HasToolkitDialog(w));
    EXPECT_EQ(ShownToolTip(w), nullptr) << "a tip stays up under the dialog";
    Shot(w, "tooltip-dialog");
    QTest::keyClick(w, Qt::Key_Escape);
    ASSERT_TRUE(test::WaitUntil([&] { return !MainWindow::HasToolkitDialog(w); }));
    // Hovered again after the dialog: still the theme's box.
    QTest::mouseMove(w, name + QPoint(0, 200));
    QTest::mouseMove(w, name);
    ASSERT_TRUE(test::WaitUntil([&] { return ShownToolTip(w) != nullptr; }));
    EXPECT_TRUE(test::NearColour(background(), themed, 12)) << "after the dialog: " << background().name().toStdString();
}

// A drop-down's tip goes while its own list is open: the list would cover it, and the rest of it
// would run past the window's edge.
TEST_F(WindowSizesTest, ADropDownsTipGoesWhileItsListIsOpen) {
    Session s(*home_ / "dropdown.db");
    QQuickWindow* w = s.W();
    w->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    ASSERT_NO_FATAL_FAILURE(Resize(s, {1350, 840, 1.5}));
    QQuickItem* box = s.Item("ScaleBox");
    const QPoint centre = box->mapToScene(QPointF(box->width() / 2, box->height() / 2)).toPoint();
    QTest::mouseMove(w, centre);
    ASSERT_TRUE(test::WaitUntil([&] { return ShownToolTip(w) != nullptr; }));
    QTest::mouseClick(w, Qt::LeftButton, {}, centre);
    ASSERT_TRUE(test::WaitUntil([&] { return box->property("popup").value<QObject*>()->property("visible").toBool(); }));
    EXPECT_TRUE(test::WaitUntil([&] { return ShownToolTip(w) == nullptr; })) << "the tip stays over the open list";
    QTest::keyClick(w, Qt::Key_Escape);
    s.Vm().SetUiScale(1);
}

// The frames list's horizontal scroll bar never hides the last row, and the table scrolled to
// its far corner and then filtered down to one row shows that row, not an empty band.
TEST_F(WindowSizesTest, ScrollBarsAndFiltersLeaveTheRowsInSight) {
    test::TempDir frames;
    test::WriteLightFrames(frames.Path(), 30, 160, 120);
    Session s(*home_ / "scrolling.db");
    MainViewModel& vm = s.Vm();
    ASSERT_NO_FATAL_FAILURE(Scan(vm, frames.Path(), 30));
    ASSERT_NO_FATAL_FAILURE(Resize(s, {900, 560, 1}));

    // The narrow list scrolls sideways; its last row, selected, lies above the bar.
    vm.SetSelectedRowObject(vm.RowsModel()->get(29));
    QQuickItem* list = s.Item("FramesGrid");
    QVariant at;
    ASSERT_TRUE(test::WaitUntil([&] {
        QMetaObject::invokeMethod(list, "selectedRowRect", Q_RETURN_ARG(QVariant, at));
        return at.toRectF().height() > 0 && !QQuickTest::qIsPolishScheduled(s.W());
    }));
    QQuickItem* hbar = nullptr;
    std::function<void(QQuickItem*)> findBar = [&](QQuickItem* item) {
        if (item->inherits("QQuickScrollBar") && item->property("orientation").toInt() == Qt::Horizontal) hbar = item;
        for (QQuickItem* child : item->childItems()) findBar(child);
    };
    findBar(list);
    ASSERT_NE(hbar, nullptr);
    ASSERT_TRUE(hbar->isVisible() && hbar->height() > 0) << "the list is narrower than its columns";
    EXPECT_LE(at.toRectF().bottom(), SceneRect(hbar).top() + 0.5) << "the last row ends at " << at.toRectF().bottom() << ", the bar starts at "
                                                                 << SceneRect(hbar).top();

    // The table, scrolled right and down to its ends, then filtered to one frame.
    vm.SetViewMode(2);
    QQuickItem* results = s.Item("ResultsTable");
    ASSERT_TRUE(test::WaitUntil([&] { return results->isVisible() && results->property("contentHeight").toDouble() > results->height(); }));
    results->setProperty("contentY", results->property("contentHeight").toDouble() - results->height());
    results->setProperty("contentX", results->property("contentWidth").toDouble() - results->width());
    ASSERT_TRUE(test::WaitUntil([&] { return results->property("contentY").toDouble() > 0 && results->property("contentX").toDouble() > 0; }));
    vm.SetNameFilter(QStringLiteral("light_117"));
    ASSERT_TRUE(test::WaitUntil([&] { return vm.RowsModel()->count() == 1 && !QQuickTest::qIsPolishScheduled(s.W()); }));
    QTest::qWait(50);
    const auto maxX = [&] { return std::max(0.0, results->property("contentWidth").toDouble() - results->width()); };
    EXPECT_TRUE(test::WaitUntil([&] { return results->property("contentY").toDouble() <= 0.5; }))
        << "contentY " << results->property("contentY").toDouble();
    EXPECT_LE(results->property("contentX").toDouble(), maxX() + 0.5) << "no empty band at the right";
    vm.SetSelectedRowObject(vm.RowsModel()->get(0));
    ASSERT_TRUE(QMetaObject::invokeMethod(s.Item("ResultsGrid"), "selectedRowRect", Q_RETURN_ARG(QVariant, at)));
    EXPECT_GE(at.toRectF().top(), SceneRect(results).top() - 0.5) << "the one row is in sight";
    // The longer count ("1 of 30 shown") keeps clear of the hint beside it.
    const auto faults = Misplaced(s.W(), s.W()->contentItem(), kPlaced);
    EXPECT_TRUE(faults.empty()) << Join(faults);
    Shot(s.W(), "table-filtered");
    vm.SetNameFilter(QString());
    vm.SetViewMode(0);
}

// Scene rectangles that differ from `expected` by more than half a unit, by name.
std::string Moved(const std::vector<std::pair<const char*, QRectF>>& expected, const std::vector<std::pair<const char*, QRectF>>& now) {
    std::string moved;
    for (std::size_t i = 0; i < expected.size() && i < now.size(); ++i) {
        const QRectF a = expected[i].second, b = now[i].second;
        if (std::abs(a.x() - b.x()) > 0.5 || std::abs(a.y() - b.y()) > 0.5 || std::abs(a.width() - b.width()) > 0.5 ||
            std::abs(a.height() - b.height()) > 0.5)
            moved += QStringLiteral("\n  %1 [%2,%3 %4x%5] now [%6,%7 %8x%9]")
                         .arg(QString::fromLatin1(expected[i].first))
                         .arg(a.x()).arg(a.y()).arg(a.width()).arg(a.height())
                         .arg(b.x()).arg(b.y()).arg(b.width()).arg(b.height())
                         .toStdString();
    }
    return moved;
}

// Stepping through a good frame, a rejected one with its reasons and one marked by hand, playing
// the list and blinking against a reference: the verdict buttons, the header and the picture keep
// their places at every size.
TEST_F(WindowSizesTest, TheFrameHeaderAndPictureHoldStillFromFrameToFrame) {
    test::TempDir frames;
    test::WriteNight(frames.Path(), 12);
    Session s(*home_ / "still.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    ASSERT_NO_FATAL_FAILURE(Scan(vm, frames.Path(), 12));
    FrameRowListModel* rows = vm.RowsModel();
    FrameRow *good = nullptr, *rejected = nullptr, *marked = nullptr;
    for (int i = 0; i < rows->count(); ++i) {
        FrameRow* row = rows->get(i);
        if (row->VerdictText() == "REJECTED") {
            if (!rejected) rejected = row;
        } else if (row->VerdictText() == "GOOD") {
            if (!good) good = row;
            else if (!marked) marked = row;
        }
    }
    ASSERT_TRUE(good && rejected && marked) << "the night has good and rejected frames";
    vm.SetManualVerdict(rows->At(rows->IndexOf(marked)), QStringLiteral("bad"));
    ASSERT_TRUE(test::WaitUntil([&] { return marked->IsManual(); }));
    auto* motion = w->findChild<BlinkPlayback*>();
    ASSERT_NE(motion, nullptr);
    QQuickItem* hero = s.Item("HeroImage");

    // The frame shown is drawn and laid out.
    const auto settled = [&] {
        return !vm.Preview().isNull() && vm.PreviewCaption() != "Rendering…" && hero->property("sourceWidth").toDouble() > 0 &&
               !QQuickTest::qIsPolishScheduled(w);
    };
    const auto show = [&](FrameRow* row) {
        vm.SetSelectedRowObject(row);
        return test::WaitUntil([&] { return vm.SelectedRowObject() == row && settled(); });
    };
    const auto places = [&] {
        const QRectF pill = SceneRect(s.Item("HeaderVerdictPill"));
        return std::vector<std::pair<const char*, QRectF>>{
            {"Approve", SceneRect(s.Item("ApproveButton"))}, {"Reject", SceneRect(s.Item("RejectButton"))},
            {"Auto", SceneRect(s.Item("AutoButton"))},       {"pill's left edge", QRectF(pill.left(), pill.center().y(), 0, 0)},
            {"header", SceneRect(s.Item("FrameHeader"))},    {"viewport", SceneRect(s.Item("HeroViewport"))},
            {"picture", SceneRect(hero)}};
    };
    for (const WindowSize& size : {WindowSize{1280, 800, 1}, WindowSize{900, 560, 1}, WindowSize{1920, 1200, 1.5}}) {
        SCOPED_TRACE(size.Name());
        ASSERT_NO_FATAL_FAILURE(Resize(s, size));
        ASSERT_TRUE(show(good));
        const auto still = places();
        const auto expectStill = [&](const std::string& when) {
            const std::string moved = Moved(still, places());
            EXPECT_TRUE(moved.empty()) << when << moved;
        };
        ASSERT_TRUE(show(rejected));
        ASSERT_TRUE(vm.HasSelectedReasons()) << "a rejected frame says why";
        Shot(w, "still-rejected-" + size.Name());
        expectStill("on a rejected frame");
        ASSERT_TRUE(show(marked));
        ASSERT_TRUE(s.Item("AutoButton")->isVisible());
        Shot(w, "still-marked-" + size.Name());
        expectStill("on a frame marked by hand");
        ASSERT_TRUE(show(good));
        Shot(w, "still-good-" + size.Name());

        // Playback: every step, across the good, the rejected and the marked frames.
        motion->startPlayback();
        ASSERT_TRUE(vm.IsPlaying());
        for (int step = 0; step < rows->count(); ++step) {
            motion->PlaybackTick();
            ASSERT_TRUE(test::WaitUntil(settled));
            expectStill("playing, at " + vm.SelectedRowObject()->Name().toStdString());
        }
        motion->stopPlayback();

        // Blink between the good frame and the rejected one.
        ASSERT_TRUE(show(good));
        vm.SetReference();
        ASSERT_TRUE(show(rejected));
        motion->startBlink();
        ASSERT_TRUE(motion->blinking());
        for (int tick = 0; tick < 3; ++tick) {
            motion->BlinkTick();
            ASSERT_TRUE(test::WaitUntil(settled));
            expectStill("blinking, tick " + std::to_string(tick));
        }
        motion->stopBlink();
        vm.ClearReference();
    }
}

// The controls the review and upload surfaces share stay where they are when the surface
// changes, on one line at the default size; a long folder path shows its end and, whole, as a
// tool tip.
TEST_F(WindowSizesTest, TheToolbarsSharedControlsKeepTheirPlacesOnBothSurfaces) {
    Session s(*home_ / "surfaces.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    const QString path = QStringLiteral("/home/newcomer/astro/2024/autumn/night-of-the-10th/M33_Triangulum/lights/filter-L");
    vm.SetFolderPath(path);
    QQuickItem* toolbar = s.Item("Toolbar");
    // The toolbar's controls on show, where they are.
    const auto controls = [&] {
        std::map<QQuickItem*, QRectF> found;
        std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
            if (!item->isVisible() || item->opacity() <= 0) return;
            // The folder box is a text input, not a control.
            if (item->inherits("QQuickControl") || item->objectName() == "FolderBox") found[item] = SceneRect(item);
            for (QQuickItem* child : item->childItems()) visit(child);
        };
        visit(toolbar);
        return found;
    };
    const auto nameOf = [](QQuickItem* item) {
        return (item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className()) + " " + item->property("text").toString()
                                             : item->objectName()).toStdString();
    };
    for (const int width : {1280, 1920}) {
        SCOPED_TRACE(width);
        ASSERT_NO_FATAL_FAILURE(Resize(s, {width, 800, 1}));
        const auto review = controls();
        // One line: every control beside the Scan button.
        const QRectF scan = SceneRect(s.Item("ScanButton"));
        std::string below;
        for (const auto& [item, r] : review)
            if (r.center().y() <= scan.top() || r.center().y() >= scan.bottom()) below += " " + nameOf(item);
        EXPECT_TRUE(below.empty()) << "on another line than Scan:" << below;
        Shot(w, "toolbar-review-" + std::to_string(width));

        ASSERT_TRUE(s.Click("QuillmarchToggle", [&] { return vm.IsBatchSurface(); }));
        ASSERT_NO_FATAL_FAILURE(Resize(s, {width, 800, 1}));
        Shot(w, "toolbar-upload-" + std::to_string(width));
        const auto upload = controls();
        EXPECT_EQ(upload.size() + 6, review.size()) << "only the view switch's five choices and the inspector button go";
        for (const char* name : {"FolderBox", "ScanButton", "ClearButton", "MetricsToggle", "ScreeningButton", "RejectedFilter",
                                 "ReviewToggle", "QuillmarchToggle"})
            EXPECT_TRUE(upload.count(s.Item(name))) << name << " is on both surfaces";
        std::string moved;
        for (const auto& [item, r] : upload) {
            ASSERT_TRUE(review.count(item)) << nameOf(item) << " only on the upload surface";
            const std::string name = nameOf(item);
            moved += Moved({{name.c_str(), review.at(item)}}, {{name.c_str(), r}});
        }
        EXPECT_TRUE(moved.empty()) << "moved with the surface:" << moved;
        // Back where it was clicked away.
        ASSERT_TRUE(s.Click("ReviewToggle", [&] { return vm.IsReviewSurface(); }));
    }

    // At the default size the path is longer than the box: the box shows its end, the whole
    // path shows as a tool tip, and typing in the box shows the text itself.
    ASSERT_NO_FATAL_FAILURE(Resize(s, {1280, 800, 1}));
    QQuickItem* shown = s.Item("FolderBoxShown");
    ASSERT_TRUE(Shown(shown) && shown->property("truncated").toBool());
    EXPECT_EQ(shown->property("elide").toInt(), int(Qt::ElideLeft)) << "cut at its start";
    QTest::mouseMove(w, test::Centre(shown, shown->width() / 2, shown->height() / 2));
    ASSERT_TRUE(test::WaitUntil([&] { return ShownToolTip(w) != nullptr; }));
    EXPECT_EQ(TextsOf(ShownToolTip(w)), path);
    s.Item("FolderBox")->forceActiveFocus();
    EXPECT_FALSE(shown->isVisible());
    EXPECT_GT(s.Item("FolderBox")->property("color").value<QColor>().alpha(), 0) << "the text being edited shows";
    s.Item("MainView")->forceActiveFocus();
}

// The painted rectangle of each text on show in the window (pop-ups aside), in the scene, as far
// as the boxes that clip it let it be seen.
// A table keeps the cells it let go of in a pool for reuse, hidden by culling, which leaves them
// `visible`: a cell is drawn only while its table holds it at its own place.
bool PooledCell(QQuickItem* item) {
    QQuickItem* content = item->parentItem();
    QQuickItem* view = content ? content->parentItem() : nullptr;
    if (!view || !view->inherits("QQuickTableView")) return false;
    QPoint cell(-1, -1);
    const QPointF centre(item->x() + item->width() / 2, item->y() + item->height() / 2);
    if (!QMetaObject::invokeMethod(view, "cellAtPosition", Q_RETURN_ARG(QPoint, cell), Q_ARG(QPointF, centre), Q_ARG(bool, false)))
        return false;
    QQuickItem* held = nullptr;
    if (!QMetaObject::invokeMethod(view, "itemAtCell", Q_RETURN_ARG(QQuickItem*, held), Q_ARG(QPoint, cell))) return false;
    return held != item;
}

std::vector<std::pair<QQuickItem*, QRectF>> ShownTexts(QQuickItem* root) {
    std::vector<std::pair<QQuickItem*, QRectF>> texts;
    std::function<void(QQuickItem*, QRectF)> visit = [&](QQuickItem* item, QRectF visible) {
        // The pop-up layer's tool tips float over the window by design.
        if (!item->isVisible() || item->opacity() <= 0 || item->inherits("QQuickOverlay") || PooledCell(item)) return;
        if (item->clip()) visible &= SceneRect(item);
        if (visible.isEmpty()) return;
        const bool text = item->inherits("QQuickText") ||
                          (item->inherits("QQuickTextInput") && item->property("color").value<QColor>().alpha() > 0);
        if (text && !item->property("text").toString().isEmpty()) {
            const double w = item->property("contentWidth").toDouble(), h = item->property("contentHeight").toDouble();
            const double left = item->property("leftPadding").toDouble(), right = item->property("rightPadding").toDouble();
            const double top = item->property("topPadding").toDouble(), bottom = item->property("bottomPadding").toDouble();
            const int across = item->property("effectiveHorizontalAlignment").toInt();
            const int down = item->property("verticalAlignment").toInt();
            const double x = across == Qt::AlignRight ? item->width() - right - w
                             : across == Qt::AlignHCenter ? left + (item->width() - left - right - w) / 2 : left;
            const double y = down == Qt::AlignBottom ? item->height() - bottom - h
                             : down == Qt::AlignVCenter ? top + (item->height() - top - bottom - h) / 2 : top;
            const QRectF painted = item->mapRectToScene(QRectF(x, y, w, h)) & visible;
            if (!painted.isEmpty()) texts.emplace_back(item, painted);
        }
        for (QQuickItem* child : item->childItems()) visit(child, visible);
    };
    visit(root, SceneRect(root));
    return texts;
}

// Pairs of texts printed over each other (by more than a unit each way).
std::vector<std::string> OverlappingTexts(QQuickItem* root) {
    const auto texts = ShownTexts(root);
    std::vector<std::string> faults;
    for (std::size_t i = 0; i < texts.size(); ++i)
        for (std::size_t j = i + 1; j < texts.size(); ++j) {
            const QRectF both = texts[i].second & texts[j].second;
            if (both.width() > 1 && both.height() > 1)
                faults.push_back(QStringLiteral("\"%1\" [%2,%3 %4x%5] and \"%6\" [%7,%8 %9x%10]")
                                     .arg(texts[i].first->property("text").toString())
                                     .arg(texts[i].second.x()).arg(texts[i].second.y()).arg(texts[i].second.width()).arg(texts[i].second.height())
                                     .arg(texts[j].first->property("text").toString())
                                     .arg(texts[j].second.x()).arg(texts[j].second.y()).arg(texts[j].second.width()).arg(texts[j].second.height())
                                     .toStdString());
        }
    return faults;
}

// At every interface scale the window's minimum is 900 x 560 of the view's units, a smaller
// window grows to it, and at the sizes the window allows no text is printed over another and
// Scan is in sight and takes a click, on both surfaces.
TEST_F(WindowSizesTest, AtEveryScaleTheWindowsSizesShowEveryTextApartAndScan) {
    test::TempDir frames;
    WriteNight(frames.Path());
    Session s(*home_ / "scales.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    vm.SetScanSubfolders(true);
    ASSERT_NO_FATAL_FAILURE(Scan(vm, frames.Path(), 8));
    vm.SetSelectedRowObject(vm.RowsModel()->get(0));
    vm.SetCheckGapBrief(QStringLiteral("3 frames in short runs"));
    vm.SetCheckGapNotice(QStringLiteral("Three frames could not be fully checked."));
    QQuickItem* scan = s.Item("ScanButton");
    // No text over another, and Scan in sight and taking the click.
    const auto expectTextsApartAndScan = [&] {
        const auto overlaps = OverlappingTexts(w->contentItem());
        EXPECT_TRUE(overlaps.empty()) << Join(overlaps);
        const QRectF r = SceneRect(scan);
        EXPECT_TRUE(Shown(scan) && QRectF(0, 0, w->width(), w->height()).contains(r)) << "Scan in sight";
        QQuickItem* top = TopAt(w->contentItem(), r.center());
        EXPECT_TRUE(top && IsWithin(top, scan)) << "Scan takes the click";
    };
    for (const double scale : MainViewModel::UiScaleOptions()) {
        SCOPED_TRACE(::testing::Message() << "scale " << scale);
        // From another scale in a window smaller than any minimum.
        vm.SetUiScale(scale == 1 ? 2 : 1);
        w->resize(600, 400);
        ASSERT_TRUE(test::WaitUntil([&] { return w->width() == 600; }));
        vm.SetUiScale(scale);
        const int minWidth = int(std::ceil(900 * scale)), minHeight = int(std::ceil(560 * scale));
        EXPECT_EQ(w->minimumWidth(), minWidth);
        EXPECT_EQ(w->minimumHeight(), minHeight);
        EXPECT_TRUE(test::WaitUntil([&] { return w->width() == minWidth && w->height() == minHeight; }))
            << "grown from 600 x 400 to " << w->width() << " x " << w->height();
        // The sizes the window allows: its minimum, then taller, wider and both.
        const QSize min = w->minimumSize();
        for (const QSize size : {min, QSize(min.width(), min.height() * 10 / 7), QSize(min.width() * 10 / 7, min.height()), min * 10 / 7}) {
            for (const bool upload : {false, true}) {
                SCOPED_TRACE(::testing::Message() << size.width() << " x " << size.height() << (upload ? " upload" : " review"));
                upload ? vm.ShowBatch() : vm.ShowReview();
                ASSERT_NO_FATAL_FAILURE(Resize(s, {size.width(), size.height(), scale}));
                expectTextsApartAndScan();
                if (size == min)
                    Shot(w, "scale-" + std::to_string(int(scale * 100)) + (upload ? "-upload" : "-review"));
            }
        }
        // A window given less than its minimum, as a bare X server or a tiling window manager may
        // give it: laid out at the largest scale that still holds 900 x 560, Scan in sight and
        // taking the click, no text over another.
        if (scale > 1) {
            for (const QSize size : {QSize(900, 560), QSize(minWidth - 1, minHeight - 1), QSize(minWidth, 700)}) {
                SCOPED_TRACE(::testing::Message() << "given " << size.width() << " x " << size.height());
                vm.ShowReview();
                ASSERT_NO_FATAL_FAILURE(Resize(s, {size.width(), size.height(), scale}));
                const double fits = std::max(1.0, std::min({scale, size.width() / 900.0, size.height() / 560.0}));
                EXPECT_NEAR(s.Item("Scaler")->property("layoutScale").toDouble(), fits, 1e-9);
                expectTextsApartAndScan();
            }
        }
        // And it does: a click at the minimum scans the folder again, whose frames are all there.
        vm.ShowReview();
        ASSERT_NO_FATAL_FAILURE(Resize(s, {minWidth, minHeight, scale}));
        vm.SetStatus(QString(), false);
        EXPECT_TRUE(s.Click("ScanButton", [&] { return vm.Status().startsWith("Already scanned"); })) << vm.Status().toStdString();
        // The pointer goes, or at the next scale it would rest on another control and show its tip.
        QTest::mouseMove(w, QPoint(-20, -20));
    }
    vm.SetUiScale(1);
}

// The characters of the texts in a source file: its quoted literals, with \uXXXX escapes read,
// and without its comments.
QString LiteralCharacters(const QString& source) {
    QString chars;
    for (const QString& rawLine : source.split(u'\n')) {
        QString line = rawLine;
        bool inString = false;
        QChar quote;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const QChar c = line[i];
            if (!inString) {
                if (c == u'/' && i + 1 < line.size() && line[i + 1] == u'/') break;
                if (c == u'"' || c == u'\'') {
                    inString = true;
                    quote = c;
                }
                continue;
            }
            if (c == quote) {
                inString = false;
            } else if (c == u'\\' && i + 5 < line.size() && line[i + 1] == u'u') {
                bool ok = false;
                const ushort code = line.mid(i + 2, 4).toUShort(&ok, 16);
                if (ok) chars += QChar(code);
                i += 5;
            } else if (c == u'\\') {
                ++i;
            } else {
                chars += c;
            }
        }
    }
    return chars;
}

// Every symbol in the layout's texts and in the view model's texts exists in the UI font: a
// glyph the font lacks is drawn as a box (or from whatever font a machine happens to have).
TEST_F(WindowSizesTest, EverySymbolInTheTextsIsInTheUiFont) {
    QFont font(QStringLiteral("Inter"));
    std::vector<QRawFont> faces;
    for (const QFont::Weight weight : {QFont::Normal, QFont::DemiBold, QFont::Bold}) {
        font.setWeight(weight);
        faces.push_back(QRawFont::fromFont(font));
        ASSERT_TRUE(faces.back().isValid());
        ASSERT_EQ(faces.back().familyName(), QStringLiteral("Inter")) << "the packaged UI font (fonts-inter) is installed";
    }
    const std::filesystem::path root = test::SourceDir();
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "Views"))
        if (entry.path().extension() == ".qml") files.push_back(entry.path());
    for (const char* folder : {"workflow", "report"})
        for (const auto& entry : std::filesystem::directory_iterator(root / folder))
            if (entry.path().extension() == ".cpp") files.push_back(entry.path());
    ASSERT_GT(files.size(), 50u);
    std::set<std::string> missing;
    for (const auto& path : files) {
        QFile file(QString::fromStdString(path.string()));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path;
        const QString chars = LiteralCharacters(QString::fromUtf8(file.readAll()));
        for (const QChar c : chars) {
            // A hand verdict's pencil ends the row's verdict text; the layout draws it as a path.
            if (c.unicode() < 0x80 || c == QChar(0x270E)) continue;
            for (const QRawFont& face : faces)
                if (!face.supportsCharacter(c))
                    missing.insert(QString(c).toStdString() + " U+" + QString::number(c.unicode(), 16).toUpper().toStdString() + " in " +
                                   std::filesystem::relative(path, root).string());
        }
    }
    std::string list;
    for (const auto& m : missing) list += "\n  " + m;
    EXPECT_TRUE(missing.empty()) << list;
}

}  // namespace
}  // namespace qm
