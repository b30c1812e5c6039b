// The bitmap item in a real window, offscreen: hard-edged or blended pixels as asked, the picture
// replaced or removed, and a 20x zoom of a preview that costs neither memory nor time.
#include <gtest/gtest.h>

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <fstream>
#include <memory>
#include <unistd.h>

#include "app/App.h"
#include "tests/support/QtTestApp.h"

namespace qm {
namespace {

const QColor kBackground(18, 52, 86);
const QColor kRed(200, 30, 30);
const QColor kBlue(30, 30, 200);

// Four by four blocks, red where column + row is even.
QImage Checkerboard(QColor even, QColor odd) {
    QImage image(4, 4, QImage::Format_RGB32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) image.setPixelColor(x, y, (x + y) % 2 == 0 ? even : odd);
    return image;
}

// A preview-sized picture whose every pixel tells where it lies.
QImage Gradient(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x % 256, y % 256, (x / 256) * 16 + y / 256));
    return image;
}

double ResidentMb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

bool Near(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

std::string Describe(QColor c) {
    return "(" + std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue()) + ")";
}

// A 440x440 window with the item at (20, 20), 400x400 unless a test resizes it.
class BitmapImageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::UseScratchHome();
        test::QtMessages::Install();
        test::QtApp();
    }

    void SetUp() override {
        engine_ = std::make_unique<QQmlEngine>();
        App::ConfigureEngine(*engine_);
        QQmlComponent component(engine_.get());
        component.setData(R"(
            import QtQuick
            import Quillmarch
            Window {
                width: 440; height: 440; color: "#123456"
                BitmapImage { objectName: "bitmap"; x: 20; y: 20; width: 400; height: 400 }
            })",
                          QUrl());
        root_.reset(component.create());
        ASSERT_NE(root_, nullptr) << component.errorString().toStdString();
        window_ = qobject_cast<QQuickWindow*>(root_.get());
        ASSERT_NE(window_, nullptr);
        item_ = root_->findChild<QQuickItem*>("bitmap");
        ASSERT_NE(item_, nullptr);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    }

    void TearDown() override {
        root_.reset();
        EXPECT_TRUE(test::QtMessages::All().isEmpty()) << test::QtMessages::All().join("\n").toStdString();
    }

    // The window's pixel at an item position.
    static QColor At(const QImage& shot, int itemX, int itemY) { return shot.pixelColor(20 + itemX, 20 + itemY); }

    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<QObject> root_;
    QQuickWindow* window_ = nullptr;
    QQuickItem* item_ = nullptr;
};

TEST_F(BitmapImageTest, HardEdgesOrBlendsAtABlockBoundaryAsAsked) {
    item_->setProperty("image", Checkerboard(kRed, kBlue));
    EXPECT_EQ(item_->property("sourceWidth").toInt(), 4);
    EXPECT_EQ(item_->property("sourceHeight").toInt(), 4);
    const QColor mid((kRed.red() + kBlue.red()) / 2, 30, (kRed.blue() + kBlue.blue()) / 2);
    // Each source pixel covers 100x100 item pixels; the first boundary is at item x = 100.
    struct Case {
        const char* name;
        bool smooth;
        int x, y;
        QColor expected;
        int tolerance;
    } cases[] = {
        {"hard-block-centre", false, 50, 50, kRed, 0},
        {"hard-just-left-of-boundary", false, 98, 50, kRed, 0},
        {"hard-just-right-of-boundary", false, 102, 50, kBlue, 0},
        {"hard-last-block", false, 398, 398, kRed, 0},
        {"hard-second-row", false, 50, 150, kBlue, 0},
        {"smooth-block-centre", true, 50, 50, kRed, 4},
        {"smooth-boundary-is-a-blend", true, 100, 50, mid, 12},
        {"smooth-just-left-is-mostly-blended", true, 98, 50, mid, 20},
        {"smooth-back-to-hard", false, 98, 50, kRed, 0},
    };
    for (const auto& c : cases) {
        // One item throughout: the filter follows the property on a picture already on screen.
        item_->setProperty("smooth", c.smooth);
        const QImage shot = window_->grabWindow();
        ASSERT_FALSE(shot.isNull());
        const QColor got = At(shot, c.x, c.y);
        EXPECT_TRUE(Near(got, c.expected, c.tolerance)) << c.name << ": " << Describe(got) << " expected " << Describe(c.expected);
        EXPECT_EQ(shot.pixelColor(10, 10), kBackground) << c.name << ": outside the item";
    }
}

TEST_F(BitmapImageTest, ANewPictureReplacesTheOldAndNoPictureDrawsNothing) {
    const QImage empty = window_->grabWindow();
    EXPECT_EQ(At(empty, 50, 50), kBackground) << "before any picture";

    item_->setProperty("image", Checkerboard(kRed, kBlue));
    EXPECT_EQ(At(window_->grabWindow(), 50, 50), kRed);
    item_->setProperty("image", Checkerboard(kBlue, kRed));
    EXPECT_EQ(At(window_->grabWindow(), 50, 50), kBlue) << "the texture follows a new picture";

    item_->setProperty("image", QImage());
    EXPECT_EQ(item_->property("sourceWidth").toInt(), 0);
    const QImage cleared = window_->grabWindow();
    for (const QPoint p : {QPoint(50, 50), QPoint(150, 50), QPoint(399, 399)})
        EXPECT_EQ(At(cleared, p.x(), p.y()), kBackground) << p.x() << "," << p.y();

    item_->setProperty("image", Checkerboard(kRed, kBlue));
    EXPECT_EQ(At(window_->grabWindow(), 150, 50), kBlue) << "a picture after none";
}

TEST_F(BitmapImageTest, TwentyFoldZoomOfAPreviewCostsNoMemoryAndDrawsAtOnce) {
    const int w = 2400, h = 1600, zoom = 20;
    const QImage picture = Gradient(w, h);
    item_->setProperty("image", picture);
    window_->grabWindow();  // the picture's own texture exists before measuring

    // The picture's centre in the middle of the window, as a zoom about the centre leaves it.
    const int left = 220 - w / 2 * zoom, top = 220 - h / 2 * zoom;
    item_->setPosition(QPointF(left, top));
    item_->setSize(QSizeF(w * zoom, h * zoom));
    for (const bool smooth : {false, true}) {
        item_->setProperty("smooth", smooth);
        const double before = ResidentMb();
        const QImage shot = window_->grabWindow();
        const double grown = ResidentMb() - before;
        ASSERT_FALSE(shot.isNull());
        // A copy scaled to the zoom (48000 x 32000 pixels, 6 GB) is what would make the drawing
        // slow; its memory is what is checked, not the time, which a busy machine stretches.
        EXPECT_LT(grown, 100.0) << "smooth " << smooth << ": resident memory grew by " << grown << " MB";
        if (smooth) continue;
        // Window pixels at the centres of source pixels show exactly those pixels.
        for (const int wy : {10, 210, 430})
            for (const int wx : {10, 230, 430}) {
                const QColor expected = picture.pixelColor((wx - left) / zoom, (wy - top) / zoom);
                EXPECT_EQ(shot.pixelColor(wx, wy), expected) << wx << "," << wy;
            }
    }
}

}  // namespace
}  // namespace qm
