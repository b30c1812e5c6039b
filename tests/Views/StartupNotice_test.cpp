// A start with a damaged scan cache and a settings file that cannot be read: the window opens
// as usual and its status line tells both, with no QML warning.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <cstdlib>
#include <filesystem>

#include "app/App.h"
#include "tests/support/QtTestApp.h"
#include "tests/Views/WindowSession.h"
#include "tests/Views/WindowTest.h"
#include "tests/support/TestSupport.h"

namespace qm {
namespace {

TEST(StartupNotice, DamagedCacheAndUnsavableSettingsAreToldInTheStatusLine) {
    test::TempDir* home = test::UseScratchHome();
    std::filesystem::create_directories(*home / "config/Quillmarch/app.json");  // a folder: cannot be read
    const auto cache = *home / "data" / "scans.db";
    std::filesystem::create_directories(cache.parent_path());
    test::WriteFile(cache, std::string(8192, 'x'));
    test::StartWindowApp();

    test::Session session(cache);
    QQuickItem* text = session.Item("StatusText");
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(test::WaitUntil([&] { return text->isVisible() && text->width() > 0; }));
    const QString shown = text->property("text").toString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Settings cannot be saved"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("The scan cache was damaged"))) << shown.toStdString();
    EXPECT_TRUE(session.Vm().HasScanCache()) << "a new cache replaced the damaged one";

    // The status line is drawn: its text leaves ink on the bar.
    const QImage shot = session.W()->grabWindow();
    const QRectF area = text->mapRectToScene(QRectF(0, 0, text->width(), text->height()));
    const QColor background = shot.pixelColor(int(area.right()) - 2, int(area.center().y()));
    int ink = 0;
    for (int x = int(area.left()); x < int(area.left()) + 200 && x < shot.width(); ++x)
        if (shot.pixelColor(x, int(area.center().y())) != background) ++ink;
    EXPECT_GT(ink, 10);
    if (const char* shots = std::getenv("QM_SHOTS_DIR")) shot.save(QString::fromUtf8(shots) + "/h-robust-startup-notice.png");

    test::ExpectNoQtMessages();
}

}  // namespace
}  // namespace qm
