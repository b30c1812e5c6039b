#pragma once
// A main window over a real main view model for window tests, and the helpers that find items
// and click them as a user does.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTest>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "Views/MainWindow.h"
#include "app/App.h"
#include "tests/support/QtTestApp.h"
#include "workflow/MainViewModel.h"

namespace qm::test {

inline QQuickItem* Find(QQuickWindow* w, const char* name) {
    return MainWindow::FindItem(w->contentItem(), QString::fromLatin1(name));
}

inline QPoint Centre(QQuickItem* item, double x, double y) { return item->mapToScene(QPointF(x, y)).toPoint(); }

// The item's box in the scene.
inline QRectF SceneRect(const QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

// Whether the item and every item above it are visible and not fully transparent.
inline bool Shown(const QQuickItem* item) {
    for (const QQuickItem* i = item; i; i = i->parentItem())
        if (!i->isVisible() || i->opacity() <= 0) return false;
    return true;
}

// The tool tip shown now (a visible tool tip in the pop-up layer), or null.
inline QQuickItem* ShownToolTip(QQuickWindow* w) {
    for (QQuickItem* child : w->contentItem()->childItems()) {
        if (!child->inherits("QQuickOverlay")) continue;
        for (QQuickItem* item : child->childItems())
            if (item->isVisible() && item->parent() && item->parent()->inherits("QQuickToolTip")) return item;
    }
    return nullptr;
}

// The window, its view model over a scan cache in the scratch home, and the helpers that click.
class Session {
public:
    explicit Session(const std::filesystem::path& cache)
        : window_(Engine()), vm_(nullptr, cache.string()) {
        vm_.SetWelcomeVisible(false);
        App::Connect(window_, vm_);
        window_.Show();
    }
    ~Session() { window_.SetViewModel(nullptr); }

    MainViewModel& Vm() { return vm_; }
    MainWindow& Window() { return window_; }
    QQuickWindow* W() { return window_.Window(); }
    QQuickItem* Item(const char* name) {
        QQuickItem* found = test::Find(W(), name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Each click comes well past the double-click interval, so it counts as a click of its own,
    // and its point is taken only then: the busy strip folds away after a scan and moves the panes.
    bool ClickUntil(const std::function<QPoint()>& at, const std::function<bool()>& done, int ms = 5000) {
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 150);
        QTest::mouseClick(W(), Qt::LeftButton, {}, at());
        return test::WaitUntil(done, ms);
    }
    bool Click(const char* name, const std::function<bool()>& done) {
        return ClickUntil([this, name] { QQuickItem* i = Item(name); return Centre(i, i->width() / 2, i->height() / 2); }, done);
    }

private:
    // One engine for every window of the process, as the program has.
    static QQmlApplicationEngine& Engine() {
        static QQmlApplicationEngine* engine = [] {
            auto* e = new QQmlApplicationEngine;
            App::ConfigureEngine(*e);
            ProgramEnd::Add([e] {
                delete e;
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            });
            return e;
        }();
        return *engine;
    }
    MainWindow window_;
    MainViewModel vm_;
};

}  // namespace qm::test
