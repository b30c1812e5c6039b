#include "Views/MainWindow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace qm {

bool WindowGeometry::IsOnScreen(double x, double y, std::span<const ScreenArea> areas) {
    for (const auto& a : areas) {
        const int left = a.Left - 40, right = a.Left + a.Width - 120;
        const int top = a.Top - 20, bottom = a.Top + a.Height - 80;
        if (left <= x && x <= right && top <= y && y <= bottom) return true;
    }
    return false;
}

void WindowGeometry::Observe(WindowMode mode, double width, double height, int x, int y) {
    if (mode != WindowMode::Normal) return;
    normalWidth_ = width;
    normalHeight_ = height;
    normalX_ = x;
    normalY_ = y;
    hasNormal_ = true;
}

WindowGeometry::Saved WindowGeometry::Persist(WindowMode mode, double width, double height, int x, int y) const {
    Saved s;
    if (hasNormal_ && normalWidth_ > 0 && normalHeight_ > 0) {
        s = {normalWidth_, normalHeight_, double(normalX_), double(normalY_), false};
    } else {
        s = {width, height, double(x), double(y), false};
    }
    s.Maximized = mode == WindowMode::Maximized;
    return s;
}

void WindowGeometry::WriteTo(const Saved& saved, AppSettings& settings) {
    settings.Width = saved.Width;
    settings.Height = saved.Height;
    settings.X = saved.X;
    settings.Y = saved.Y;
    settings.Maximized = saved.Maximized;
}

MainWindow::MainWindow(QQmlEngine& engine, QObject* parent) : QObject(parent), settings_(AppSettings::Current()) {
    saveTimer_.setInterval(WindowGeometry::SaveDelayMs);
    saveTimer_.setSingleShot(true);

    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Quillmarch/MainWindow.qml")));
    QObject* root = component.create();
    window_.reset(qobject_cast<QQuickWindow*>(root));
    if (!window_) {
        delete root;
        throw std::runtime_error("The main window could not be built: " + component.errorString().toStdString());
    }
    scaler_ = window_->findChild<QQuickItem*>(QStringLiteral("Scaler"));

    RestoreGeometry();

    window_->installEventFilter(this);  // the close request
    connect(&saveTimer_, &QTimer::timeout, this, [this] {
        saveTimer_.stop();
        PersistGeometry();
    });
    for (auto signal : {&QWindow::widthChanged, &QWindow::heightChanged, &QWindow::xChanged, &QWindow::yChanged})
        connect(window_.get(), signal, this, [this] { OnGeometryChanged(); });
    connect(window_.get(), &QWindow::windowStateChanged, this, [this] { OnGeometryChanged(); });
}

MainWindow::~MainWindow() = default;

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.get() && event->type() == QEvent::Close) OnClosing();
    return QObject::eventFilter(watched, event);
}

void MainWindow::RestoreGeometry() {
    window_->resize(int(std::max(WindowGeometry::MinWidth, settings_.Width)),
                    int(std::max(WindowGeometry::MinHeight, settings_.Height)));
    ApplyScale(settings_.UiScale);
    if (settings_.X && settings_.Y) {
        std::vector<ScreenArea> areas;
        for (const QScreen* screen : QGuiApplication::screens()) {
            const QRect r = screen->availableGeometry();
            areas.push_back({r.left(), r.top(), r.width(), r.height()});
        }
        if (WindowGeometry::IsOnScreen(*settings_.X, *settings_.Y, areas))
            window_->setPosition(int(std::trunc(*settings_.X)), int(std::trunc(*settings_.Y)));
    }
    startMaximized_ = settings_.Maximized;
}

void MainWindow::Show() {
    if (startMaximized_)
        window_->showMaximized();
    else
        window_->show();
}

void MainWindow::ApplyScale(double factor) {
    // A scale of 0, below 0 or not a number (a hand-edited "app.json") would lay the view out at
    // an infinite size; such a value is ignored.
    if (!scaler_ || !std::isfinite(factor) || factor <= 0) return;
    scaler_->setProperty("uiScale", factor);
}

void MainWindow::SetViewModel(QObject* viewModel) {
    if (scaleConnection_) disconnect(scaleConnection_);
    viewModel_ = viewModel;
    window_->setProperty("viewModel", QVariant::fromValue(viewModel));
    if (!viewModel) return;
    const QMetaObject* meta = viewModel->metaObject();
    const int index = meta->indexOfProperty("uiScale");
    if (index < 0 || !meta->property(index).hasNotifySignal()) return;
    const int slot = metaObject()->indexOfSlot("OnViewModelUiScaleChanged()");
    scaleConnection_ = QMetaObject::connect(viewModel, meta->property(index).notifySignalIndex(), this, slot);
}

void MainWindow::OnViewModelUiScaleChanged() {
    if (viewModel_) ApplyScale(viewModel_->property("uiScale").toDouble());
}

WindowMode MainWindow::Mode() const {
    const Qt::WindowStates s = window_->windowStates();
    if (s & Qt::WindowMinimized) return WindowMode::Minimized;
    if (s & Qt::WindowFullScreen) return WindowMode::FullScreen;
    if (s & Qt::WindowMaximized) return WindowMode::Maximized;
    return WindowMode::Normal;
}

void MainWindow::OnGeometryChanged() {
    geometry_.Observe(Mode(), window_->width(), window_->height(), window_->x(), window_->y());
    saveTimer_.start();
}

void MainWindow::PersistGeometry() {
    WindowGeometry::WriteTo(geometry_.Persist(Mode(), window_->width(), window_->height(), window_->x(), window_->y()),
                            settings_);
    settings_.Save();
}

void MainWindow::OnClosing() {
    saveTimer_.stop();
    PersistGeometry();
    if (scaleConnection_) disconnect(scaleConnection_);
    emit closing();
}

}  // namespace qm
