// A random walk through the real window, offscreen (or on the platform QM_TEST_PLATFORM names),
// over a generated folder: two targets, two nights, a few bad frames, a dark frame, a file cut
// short and headers that claim impossible sizes. After a scan with Metrics on it takes random steps
// as a restless user would: clicks anywhere and on what can be clicked, double and right clicks,
// drags, the shortcut keys and ordinary ones, view switches, every overlay and dialog opened and
// closed, the window resized from far below its minimum (a bare X server or a tiling window
// manager ignores the hint) to wide, the interface scale changed, the view models' commands run,
// a re-scan and a clear now and then. It passes when nothing crashes, no sanitizer reports, no
// QML warning is printed and the window still answers.
//
// QM_WALK_SEED (a number, or "random") and QM_WALK_STEPS choose the walk, QM_WALK_SECONDS the time
// it may take (it stops early, alive, when that is spent); the seed is printed first, and the same
// seed and steps take the same steps again. The walk stays in its scratch
// home: the service and every other host are a local trap, the browser is a recorder.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QGuiApplication>
#include <QNetworkProxyFactory>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWheelEvent>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "batching/BatchViewModel.h"
#include "app/App.h"
#include "sync/PublishViewModel.h"
#include "tests/support/QtTestApp.h"
#include "tests/Views/Watchdog.h"
#include "tests/Views/WindowSession.h"
#include "tests/report/NightFrames.h"
#include "workflow/FolderPicker.h"
#include "workflow/MainViewModel.h"

namespace qm {
namespace {

using test::Centre;
using test::Session;

// ---- the walk's choices -------------------------------------------------------------------------

struct WalkConfig {
    std::uint64_t Seed = 20240309;
    int Steps = 1500;
    // The walk ends at its last step or when this time is spent, whichever comes first: a slow
    // machine walks fewer of the same steps. A failure names its step, so it can be repeated.
    // Steps asked for by name are all walked unless a time is given too.
    std::optional<std::chrono::seconds> Budget = std::chrono::seconds(240);
};

WalkConfig ReadConfig() {
    WalkConfig c;
    const QByteArray seed = qgetenv("QM_WALK_SEED");
    if (seed == "random") c.Seed = std::random_device{}() * 65536ull + std::random_device{}();
    else if (!seed.isEmpty()) c.Seed = seed.toULongLong();
    const QByteArray steps = qgetenv("QM_WALK_STEPS");
    if (!steps.isEmpty()) {
        c.Steps = std::max(1, steps.toInt());
        c.Budget.reset();
    }
    const QByteArray seconds = qgetenv("QM_WALK_SECONDS");
    if (!seconds.isEmpty()) c.Budget = std::chrono::seconds(std::max(1, seconds.toInt()));
    return c;
}

// The same numbers on every machine for a seed: no standard distribution, whose results may differ
// between library versions.
class Dice {
public:
    explicit Dice(std::uint64_t seed) : engine_(seed) {}
    int Below(int n) { return n <= 1 ? 0 : int(engine_() % std::uint64_t(n)); }
    int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
    bool Chance(int percent) { return Below(100) < percent; }
    template <typename T>
    const T& Pick(const std::vector<T>& items) { return items[std::size_t(Below(int(items.size())))]; }

private:
    std::mt19937_64 engine_;
};

// ---- what the walk may not reach -----------------------------------------------------------------

// Every connection to the service (its base URL points here) and, through the proxy settings,
// to every other host lands here and is answered 503; the hosts asked for are recorded.
class NetworkTrap : public QObject {
public:
    NetworkTrap() {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray head = socket->readAll();
                    const QByteArray line = head.left(head.indexOf('\r'));
                    // A proxied request names its host: "CONNECT host:443" or "GET http://host/...".
                    if (line.startsWith("CONNECT ") || line.contains(" http://") || line.contains(" https://"))
                        if (!line.contains("127.0.0.1") && !line.contains("localhost")) outside_.append(QString::fromLatin1(line));
                    socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString Url() const { return QStringLiteral("http://127.0.0.1:") + QString::number(server_.serverPort()); }
    const QStringList& Outside() const { return outside_; }

private:
    QTcpServer server_;
    QStringList outside_;
};

// Takes every URL the program asks the desktop to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QStringList Opened;
public slots:
    void open(const QUrl& url) { Opened << url.toString(); }
};

// ---- the folder ------------------------------------------------------------------------------------

// A light frame's header with no data after it, claiming an image of `axes` at `bitpix`.
void WriteClaim(const std::filesystem::path& path, const std::string& bitpix, const std::vector<std::string>& axes) {
    std::string header = test::NightCard("SIMPLE", "T") + test::NightCard("BITPIX", bitpix) +
                         test::NightCard("NAXIS", std::to_string(axes.size()));
    for (std::size_t i = 0; i < axes.size(); ++i) header += test::NightCard("NAXIS" + std::to_string(i + 1), axes[i]);
    header += test::NightCard("IMAGETYP", "'Light Frame'") + test::NightCard("OBJECT", "'M42'");
    std::string end = "END";
    end.resize(80, ' ');
    header += end;
    header.resize((header.size() + 2879) / 2880 * 2880, ' ');
    std::ofstream(path, std::ios::binary) << header;
}

// Two targets over two nights, six frames per session (so the session rules judge them), two of
// each session soft; a dark frame; a file cut short.
void WriteWalkFolder(const std::filesystem::path& root) {
    const char* targets[] = {"M42", "M81"};
    for (int t = 0; t < 2; ++t)
        for (int night = 0; night < 2; ++night) {
            const std::filesystem::path folder = root / targets[t] / ("night" + std::to_string(night + 1));
            std::filesystem::create_directories(folder);
            for (int i = 0; i < 6; ++i) {
                const int minutes = 20 * 60 + 6 * i + 90 * t;
                char obs[40], loc[40];
                std::snprintf(obs, sizeof obs, "'2024-03-%02dT%02d:%02d:00'", 9 + night, minutes / 60, minutes % 60);
                std::snprintf(loc, sizeof loc, "'2024-03-%02dT%02d:%02d:00'", 9 + night, minutes / 60 + 1, minutes % 60);
                const bool east = i < 3;
                const test::NightCards cards = {
                    {"IMAGETYP", "'Light Frame'"},          {"OBJECT", std::string("'") + targets[t] + "'"},
                    {"FILTER", i % 2 ? "'R'" : "'L'"},       {"EXPTIME", "180."},
                    {"DATE-OBS", obs},                        {"DATE-LOC", loc},
                    {"PIERSIDE", east ? "'East'" : "'West'"}, {"RA", t ? "148.9" : "83.82"},
                    {"DEC", t ? "69.07" : "-5.39"},           {"SITELAT", "47.5"},
                    {"SITELONG", "8.5"},                      {"TELESCOP", "'Refractor 80'"},
                    {"INSTRUME", "'TestCam'"},                {"FOCALLEN", "480."},
                    {"XPIXSZ", "3.76"},
                };
                const std::uint32_t seed = std::uint32_t(100 * t + 10 * night + i + 1);
                test::WriteNightFrame(folder / (std::string(targets[t]) + "_" + std::to_string(i) + ".fits"), cards, seed,
                                      i == 2 || i == 5 ? 4.5 : 1.6);
            }
        }
    test::WriteNightFrame(root / "M42" / "dark_1.fits",
                          {{"IMAGETYP", "'Dark Frame'"}, {"EXPTIME", "180."}, {"DATE-OBS", "'2024-03-09T12:00:00'"}}, 7);
    // A frame whose pixels stop half-way.
    const std::filesystem::path whole = root / "M81" / "damaged.fits";
    test::WriteNightFrame(whole, {{"IMAGETYP", "'Light Frame'"}, {"OBJECT", "'M81'"}, {"EXPTIME", "180."}}, 9);
    std::filesystem::resize_file(whole, std::filesystem::file_size(whole) / 2);
    // Headers alone that claim terabytes, about 2^63 bytes, and three axes whose product no 64-bit
    // number holds.
    const std::string axis = "2147483647";
    WriteClaim(root / "M42" / "claims_terabytes.fits", "16", {"1048576", "1048576"});
    WriteClaim(root / "M42" / "claims_2_to_63.fits", "16", {axis, axis});
    WriteClaim(root / "M81" / "claims_overflow.fits", "-64", {axis, axis, axis});
}

// The walk's files that claim more memory than any computer has.
constexpr int kClaimFiles = 3;

// ---- the walk ---------------------------------------------------------------------------------------

class RandomWalkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (home_) return;
        home_ = test::UseScratchHome();
        trap_ = new NetworkTrap;
        // Set before anything reads them: the sign-in panel reads the base URL when it is made,
        // the HTTP client asks the desktop's proxy settings per request.
        qputenv("QUILLMARCH_BASE_URL", trap_->Url().toUtf8());
        for (const char* proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qputenv(proxy, trap_->Url().toUtf8());
        qunsetenv("no_proxy");
        qunsetenv("NO_PROXY");
        // The toolkit's own folder dialog, inside the window, whatever the desktop offers.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        test::QtMessages::Install();
        App::Configure();
        App::Initialize(test::QtApp());
        recorder_ = new UrlRecorder;
        for (const char* scheme : {"http", "https", "file", "quillmarch", "mailto"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), recorder_, "open");
    }
    static inline test::TempDir* home_ = nullptr;
    static inline NetworkTrap* trap_ = nullptr;
    static inline UrlRecorder* recorder_ = nullptr;
};

class Walk {
public:
    Walk(Session& s, const std::filesystem::path& root, std::uint64_t seed)
        : s_(s), vm_(s.Vm()), w_(s.W()), root_(QString::fromStdString(root.string())), dice_(seed) {}

    // One random step; returns what it did.
    QString Step() {
        const int roll = dice_.Below(1000);
        if (roll < 300) return ClickSomething();
        if (roll < 380) return ClickAnywhere();
        if (roll < 410) return DoubleClick();
        if (roll < 440) return RightClick();
        if (roll < 460) return Drag();
        if (roll < 472) return Hover();
        if (roll < 500) return Wheel();
        if (roll < 650) return ShortcutKey();
        if (roll < 740) return OrdinaryKey();
        if (roll < 800) return SwitchView();
        if (roll < 880) return Overlay();
        if (roll < 930) return RunCommand();
        if (roll < 955) return Resize();
        if (roll < 970) return Rescale();
        if (roll < 990) return Rescan();
        return Clear();
    }

    // Lets the window work for a moment, as between a user's actions: a few turns of the event
    // loop, more now and then.
    void Pause() {
        const int turns = dice_.Chance(10) ? 40 : dice_.Between(1, 6);
        for (int i = 0; i < turns; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    // Whatever the walk changed by typing, browsing or picking, the next scan reads the walk's
    // folder only: the folder box, the picker's root and the toolkit's folder dialogs are brought
    // back when they point anywhere else.
    void KeepInside() {
        auto inside = [this](const QString& path) {
            const QString clean = QDir::cleanPath(path.trimmed());
            return clean == root_ || clean.startsWith(root_ + '/');
        };
        bool all = true;
        for (const QString& part : vm_.FolderPath().split(QRegularExpression(QStringLiteral("[;\r\n]")), Qt::SkipEmptyParts))
            all = all && inside(part);
        if (!all) vm_.SetFolderPath(root_);
        FolderPickerViewModel* picker = vm_.FolderPicker();
        if (picker && !picker->RootPath().isEmpty() && !inside(picker->RootPath())) picker->SetRootAsync(root_);
        for (QObject* dialog : DialogObjects())
            for (const char* member : {"currentFolder", "selectedFolder"}) {
                const QUrl at = dialog->property(member).toUrl();
                if (at.isValid() && !at.isEmpty() && !inside(at.toLocalFile())) dialog->setProperty(member, QUrl::fromLocalFile(root_));
            }
    }

    // Where the walk stands, for a failure's message.
    QString State() {
        return QStringLiteral("view %1, %2 surface, window %3x%4, scale %5, %6 rows, inspector %7")
            .arg(vm_.ViewMode())
            .arg(vm_.IsBatchSurface() ? QStringLiteral("upload") : QStringLiteral("review"))
            .arg(w_->width())
            .arg(w_->height())
            .arg(vm_.UiScale())
            .arg(vm_.RowsModel()->count())
            .arg(vm_.ShowInspectorDock() ? QStringLiteral("shown") : QStringLiteral("hidden"));
    }

    // The window answers: a queued call comes back and a frame can be drawn.
    bool Answers() {
        bool back = false;
        QMetaObject::invokeMethod(&vm_, [&back] { back = true; }, Qt::QueuedConnection);
        if (!test::WaitUntil([&] { return back; }, 10000)) return false;
        return !w_->grabWindow().isNull();
    }

private:
    // ---- pointer ----
    QPoint AnyPoint() { return {dice_.Below(std::max(1, w_->width())), dice_.Below(std::max(1, w_->height()))}; }

    // Visible, enabled items that take a press, in the window.
    void Clickable(QQuickItem* item, std::vector<QQuickItem*>& out) {
        if (!item->isVisible() || !item->isEnabled() || item->opacity() <= 0) return;
        if ((item->acceptedMouseButtons() & Qt::LeftButton) || item->inherits("QQuickControl") || item->inherits("QQuickTextInput")) {
            const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            if (box.width() >= 2 && box.height() >= 2 && box.intersects(QRectF(0, 0, w_->width(), w_->height()))) out.push_back(item);
        }
        for (QQuickItem* child : item->childItems()) Clickable(child, out);
    }
    QPoint PointOn(QQuickItem* item, QString& name) {
        name = item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className()) : item->objectName();
        const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()))
                               .intersected(QRectF(0, 0, w_->width() - 1, w_->height() - 1));
        return QPoint(int(box.left() + box.width() * (0.2 + dice_.Below(60) / 100.0)),
                      int(box.top() + box.height() * (0.2 + dice_.Below(60) / 100.0)));
    }
    QString ClickSomething() {
        std::vector<QQuickItem*> items;
        Clickable(w_->contentItem(), items);
        // Mostly the controls (buttons, boxes, fields), which a random point seldom hits.
        std::vector<QQuickItem*> controls;
        for (QQuickItem* item : items)
            if (item->inherits("QQuickControl") || item->inherits("QQuickTextInput")) controls.push_back(item);
        if (!controls.empty() && dice_.Chance(60)) items = controls;
        if (items.empty()) return ClickAnywhere();
        QString name;
        const QPoint at = PointOn(items[std::size_t(dice_.Below(int(items.size())))], name);
        QTest::mouseClick(w_, Qt::LeftButton, {}, at);
        return QStringLiteral("click %1 at %2,%3").arg(name).arg(at.x()).arg(at.y());
    }
    QString ClickAnywhere() {
        const QPoint at = AnyPoint();
        QTest::mouseClick(w_, Qt::LeftButton, {}, at);
        return QStringLiteral("click at %1,%2").arg(at.x()).arg(at.y());
    }
    QString DoubleClick() {
        std::vector<QQuickItem*> items;
        Clickable(w_->contentItem(), items);
        QString name = QStringLiteral("window");
        const QPoint at = items.empty() ? AnyPoint() : PointOn(items[std::size_t(dice_.Below(int(items.size())))], name);
        QTest::mouseDClick(w_, Qt::LeftButton, {}, at);
        return QStringLiteral("double click %1 at %2,%3").arg(name).arg(at.x()).arg(at.y());
    }
    QString RightClick() {
        const QPoint at = AnyPoint();
        QTest::mouseClick(w_, Qt::RightButton, {}, at);
        return QStringLiteral("right click at %1,%2").arg(at.x()).arg(at.y());
    }
    QString Drag() {
        const QPoint from = AnyPoint();
        const QPoint to(std::clamp(from.x() + dice_.Between(-300, 300), 0, w_->width() - 1),
                        std::clamp(from.y() + dice_.Between(-200, 200), 0, w_->height() - 1));
        QTest::mousePress(w_, Qt::LeftButton, {}, from);
        const int moves = dice_.Between(2, 6);
        for (int i = 1; i <= moves; ++i) QTest::mouseMove(w_, from + (to - from) * i / moves);
        QTest::mouseRelease(w_, Qt::LeftButton, {}, to);
        return QStringLiteral("drag %1,%2 to %3,%4").arg(from.x()).arg(from.y()).arg(to.x()).arg(to.y());
    }

    // The pointer rests on a point as long as a user waits for a tool tip.
    QString Hover() {
        const QPoint at = AnyPoint();
        QTest::mouseMove(w_, at);
        test::WaitUntil([] { return false; }, 700);
        return QStringLiteral("hover at %1,%2").arg(at.x()).arg(at.y());
    }
    QString Wheel() {
        const QPoint at = AnyPoint();
        const int notches = dice_.Between(-3, 3);
        const Qt::KeyboardModifiers mods = dice_.Chance(25) ? Qt::ControlModifier : Qt::NoModifier;
        QWheelEvent wheel(at, w_->mapToGlobal(at), QPoint(), QPoint(0, notches * 120), Qt::NoButton, mods,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(w_, &wheel);
        return QStringLiteral("wheel %1 at %2,%3%4").arg(notches).arg(at.x()).arg(at.y()).arg(mods ? QStringLiteral(" with Ctrl") : QString());
    }

    // ---- keys ----
    QString Key(int key, Qt::KeyboardModifiers mods, const QString& name) {
        QTest::keyClick(w_, Qt::Key(key), mods);
        return QStringLiteral("key %1%2").arg(mods & Qt::ControlModifier ? QStringLiteral("Ctrl+") : QString(), name);
    }
    QString ShortcutKey() {
        // The main view's shortcuts (Ctrl+O opens the toolkit's folder dialog).
        static const std::vector<std::pair<int, const char*>> keys = {
            {Qt::Key_Return, "Enter"}, {Qt::Key_F5, "F5"}, {Qt::Key_Escape, "Esc"}, {Qt::Key_Space, "Space"},
            {Qt::Key_Left, "Left"},     {Qt::Key_Right, "Right"}, {Qt::Key_Up, "Up"},   {Qt::Key_Down, "Down"},
            {Qt::Key_J, "J"},           {Qt::Key_K, "K"},         {Qt::Key_P, "P"},     {Qt::Key_X, "X"},
            {Qt::Key_U, "U"},           {Qt::Key_O, "O"},
        };
        const auto& [key, name] = dice_.Pick(keys);
        const bool ctrl = key == Qt::Key_O ? dice_.Chance(60) : dice_.Chance(15);
        return Key(key, ctrl ? Qt::ControlModifier : Qt::NoModifier, QString::fromLatin1(name));
    }
    QString OrdinaryKey() {
        static const std::vector<std::pair<int, const char*>> keys = {
            {Qt::Key_Tab, "Tab"},   {Qt::Key_Backtab, "Shift+Tab"}, {Qt::Key_Escape, "Esc"}, {Qt::Key_Return, "Enter"},
            {Qt::Key_Space, "Space"}, {Qt::Key_Backspace, "Backspace"}, {Qt::Key_Delete, "Delete"},
            {Qt::Key_Home, "Home"}, {Qt::Key_End, "End"}, {Qt::Key_PageUp, "PageUp"}, {Qt::Key_PageDown, "PageDown"},
            {Qt::Key_Up, "Up"},     {Qt::Key_Down, "Down"}, {Qt::Key_Left, "Left"}, {Qt::Key_Right, "Right"},
        };
        if (dice_.Chance(40)) {
            const int letter = dice_.Below(36);
            const int key = letter < 26 ? Qt::Key_A + letter : Qt::Key_0 + (letter - 26);
            const QChar c = letter < 26 ? QChar('a' + letter) : QChar('0' + (letter - 26));
            return Key(key, dice_.Chance(10) ? Qt::ShiftModifier : Qt::NoModifier, QString(c));
        }
        const auto& [key, name] = dice_.Pick(keys);
        return Key(key, Qt::NoModifier, QString::fromLatin1(name));
    }

    // ---- the view models ----
    QString SwitchView() {
        if (dice_.Chance(15)) {
            const bool batch = dice_.Chance(40);
            (batch ? vm_.ShowBatchCommand() : vm_.ShowReviewCommand())->execute();
            return batch ? QStringLiteral("upload surface") : QStringLiteral("review surface");
        }
        static const std::vector<QString> views = {"single", "grid", "table", "report", "summary"};
        const QString view = dice_.Pick(views);
        vm_.SetViewCommand()->execute(view);
        return QStringLiteral("view ") + view;
    }
    QString Overlay() {
        switch (dice_.Below(12)) {
            case 0: vm_.OpenScreeningCommand()->execute(); return QStringLiteral("open screening");
            case 1: vm_.CloseScreeningCommand()->execute(); return QStringLiteral("close screening");
            case 2: vm_.SaveProfileCommand()->execute(); return QStringLiteral("save profile");
            case 3: vm_.SetWelcomeVisible(true); return QStringLiteral("welcome");
            case 4: {
                static const std::vector<QString> verdicts = {"bad", "good"}, kinds = {"subfolder", "tree", "flat"};
                const QString verdict = dice_.Pick(verdicts), kind = dice_.Pick(kinds);
                vm_.openMove(verdict, kind);
                return QStringLiteral("move %1 %2").arg(verdict, kind);
            }
            case 5: vm_.ForgetScanCacheCommand()->execute(); return QStringLiteral("forget scan cache (asks)");
            case 6: vm_.FolderPicker()->openPicker(); return QStringLiteral("folder picker");
            case 7: vm_.ToggleInspectorCommand()->execute(); return QStringLiteral("toggle inspector");
            case 8:
                vm_.ShowBatchCommand()->execute();
                vm_.Batch()->NewLocationForSelectionCommand()->execute();
                return QStringLiteral("new location");
            case 9:
                vm_.Publish()->SetIsManualSignInVisible(!vm_.Publish()->IsManualSignInVisible());
                return QStringLiteral("manual sign-in panel");
            case 10: vm_.Publish()->SignInCommand()->execute(); return QStringLiteral("sign in (browser)");
            default: return Key(Qt::Key_Escape, Qt::NoModifier, QStringLiteral("Esc"));
        }
    }
    // Any command of the view models, as a button would run it (a refused one does nothing).
    QString RunCommand() {
        std::vector<std::pair<QObject*, QMetaProperty>> commands;
        for (QObject* model : std::initializer_list<QObject*>{&vm_, vm_.Batch(), vm_.Publish(), vm_.FolderPicker()})
            for (int i = 0; i < model->metaObject()->propertyCount(); ++i) {
                const QMetaProperty p = model->metaObject()->property(i);
                if (QByteArray(p.typeName()) == "qm::Command*") commands.emplace_back(model, p);
            }
        const auto& [model, property] = commands[std::size_t(dice_.Below(int(commands.size())))];
        auto* command = qobject_cast<Command*>(property.read(model).value<QObject*>());
        const QString name = QString::fromLatin1(property.name());
        // Commands that stand for the walk's own steps: scans and clears keep their pace.
        if (name == "analyseCommand" || name == "clearScanCommand") return QStringLiteral("skip ") + name;
        QVariant parameter;
        if (name == "setViewCommand") parameter = dice_.Pick(std::vector<QString>{"single", "grid", "table", "report", "summary"});
        if (name == "setFilterCommand") parameter = dice_.Pick(std::vector<QString>{"all", "good", "bad"});
        if (command) command->execute(parameter);
        return QStringLiteral("command ") + name;
    }
    // A third of the sizes lie below the window's minimum, down to a sliver.
    QString Resize() {
        const bool below = dice_.Chance(33);
        const QSize size = below ? QSize(dice_.Between(300, 899), dice_.Between(150, 559))
                                 : QSize(dice_.Between(900, 2400), dice_.Between(560, 1400));
        w_->resize(size);
        if (below) ++belowMinimum_;
        return QStringLiteral("resize %1x%2").arg(size.width()).arg(size.height());
    }
    QString Rescale() {
        const QList<double> scales = vm_.UiScaleOptions();
        const double scale = scales[dice_.Below(int(scales.size()))];
        vm_.SetUiScale(scale);
        ++rescales_;
        return QStringLiteral("scale %1").arg(scale);
    }
    QString Rescan() {
        KeepInside();
        vm_.SetCalculateMetrics(dice_.Chance(85));
        vm_.AnalyseCommand()->execute();
        // Half the time the walk waits for the scan, as a user watching it would.
        if (dice_.Chance(50)) test::WaitUntil([this] { return !vm_.IsRunning() && vm_.IsJudgeIdle() && !vm_.IsRejudging(); }, 60000);
        return QStringLiteral("rescan");
    }
    QString Clear() {
        vm_.ClearScanCommand()->execute();
        return QStringLiteral("clear");
    }

    std::vector<QObject*> DialogObjects() {
        std::vector<QObject*> found;
        const std::function<void(QObject*)> walk = [&](QObject* o) {
            if (o->inherits("QQuickAbstractDialog")) found.push_back(o);
            for (QObject* child : o->children()) walk(child);
        };
        walk(w_->contentItem());
        return found;
    }

public:
    int BelowMinimum() const { return belowMinimum_; }
    int Rescales() const { return rescales_; }

private:
    Session& s_;
    MainViewModel& vm_;
    QQuickWindow* w_;
    QString root_;
    Dice dice_;
    int belowMinimum_ = 0;
    int rescales_ = 0;
};

TEST_F(RandomWalkTest, TheWindowSurvivesARandomWalk) {
    const WalkConfig config = ReadConfig();
    std::printf("walk seed %llu, %d steps (repeat with QM_WALK_SEED=%llu QM_WALK_STEPS=%d)\n",
                static_cast<unsigned long long>(config.Seed), config.Steps, static_cast<unsigned long long>(config.Seed),
                config.Steps);
    std::fflush(stdout);

    // The desktop's proxy settings, which the HTTP client asks, send every other host to the trap.
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(QUrl(QStringLiteral("https://example.org/"))));
    ASSERT_FALSE(proxies.isEmpty());
    ASSERT_EQ(proxies.first().port(), QUrl(trap_->Url()).port()) << "the walk would reach the network";

    test::TempDir frames;
    WriteWalkFolder(frames.Path());
    Session s(*home_ / "walk.db");
    MainViewModel& vm = s.Vm();
    vm.Publish()->Auth()->SetUrlOpener([](const QUrl& url) { recorder_->open(url); });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s.W()));
    s.W()->resize(1280, 800);
    vm.SetScanSubfolders(true);
    vm.SetCalculateMetrics(true);
    vm.SetFolderPath(QString::fromStdString(frames.Path().string()));
    vm.AnalyseCommand()->execute();
    ASSERT_TRUE(test::WaitUntil([&] { return !vm.IsRunning() && vm.IsJudgeIdle() && !vm.IsRejudging() && vm.RowsModel()->count() > 20; },
                                60000))
        << vm.Status().toStdString();
    // The claims were read and planned for, and refused.
    int claims = 0;
    for (const FrameRowPtr& row : vm.RowsModel()->Rows())
        if (row->Result().Error.value_or("").find("more than this computer has") != std::string::npos) ++claims;
    EXPECT_EQ(claims, kClaimFiles);

    Walk walk(s, frames.Path(), config.Seed);
    test::Watchdog watchdog(std::chrono::seconds(120));
    std::deque<QString> recent;
    const auto started = std::chrono::steady_clock::now();
    const auto spent = [&] { return config.Budget && std::chrono::steady_clock::now() - started >= *config.Budget; };
    int walked = 0;
    for (int step = 1; step <= config.Steps && !spent(); ++step) {
        walked = step;
        watchdog.Step("step " + std::to_string(step) + " of seed " + std::to_string(config.Seed));
        const QString did = walk.Step();
        std::printf("%5d %s\n", step, qPrintable(did));
        std::fflush(stdout);
        walk.Pause();
        walk.KeepInside();
        recent.push_back(did);
        if (recent.size() > 12) recent.pop_front();
        if (!test::QtMessages::All().isEmpty()) {
            QStringList last(recent.begin(), recent.end());
            FAIL() << "a warning after step " << step << " of seed " << config.Seed << " (" << qPrintable(walk.State()) << "):\n"
                   << test::QtMessages::All().join("\n").toStdString() << "\nlast steps:\n" << last.join("\n").toStdString();
        }
    }
    watchdog.Step("the final checks");
    std::printf("the toolkit's known animation-timer notice passed %d times\n", test::QtMessages::Passed());
    std::printf("%d of %d steps walked (time allowed: %s); %d resizes below the minimum, %d scale changes\n", walked,
                config.Steps, config.Budget ? (std::to_string(config.Budget->count()) + " s").c_str() : "any",
                walk.BelowMinimum(), walk.Rescales());
    // A walk of a few hundred steps meets both; one that did not would not test what it is for.
    if (walked >= 300) {
        EXPECT_GT(walk.BelowMinimum(), 0);
        EXPECT_GT(walk.Rescales(), 0);
    }
    EXPECT_TRUE(walk.Answers()) << "the window stopped answering";
    // Back to a scan of the whole folder: the window still does its work.
    vm.ShowReviewCommand()->execute();
    vm.SetFolderPath(QString::fromStdString(frames.Path().string()));
    vm.SetCalculateMetrics(true);
    vm.SetIsMoveVisible(false);
    vm.AnalyseCommand()->execute();
    // The walk may have moved every frame away; the scan still ends.
    EXPECT_TRUE(test::WaitUntil([&] { return !vm.IsRunning() && vm.IsJudgeIdle() && !vm.IsRejudging(); }, 60000))
        << vm.Status().toStdString();
    EXPECT_TRUE(walk.Answers()) << "the window stopped answering";
    EXPECT_TRUE(test::QtMessages::All().isEmpty()) << test::QtMessages::All().join("\n").toStdString();
    EXPECT_TRUE(trap_->Outside().isEmpty()) << "reached for the network: " << trap_->Outside().join(", ").toStdString();
}

}  // namespace
}  // namespace qm

#include "RandomWalk_test.moc"
