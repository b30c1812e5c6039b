#pragma once
// The program's only top-level window: hosts the main view inside the "Scaler" item, restores
// and saves its geometry in "app.json", follows the view model's interface scale, and runs the
// main view's keyboard shortcuts ahead of the focused control.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Views/ShortcutKeys.h"
#include "shell/AppSettings.h"

class QKeyEvent;
class QQmlEngine;
#include <QQuickItem>
class QQuickWindow;

namespace qm {

// A screen's working area (without panels and docks), in pixels.
struct ScreenArea {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
};

enum class WindowMode { Normal, Minimized, Maximized, FullScreen };

// What the window remembers of its geometry and what closing writes; no toolkit involved.
class WindowGeometry {
public:
    // The smallest room the main view is laid out in, in the view's own (unscaled) units: the
    // window's minimum is this times the interface scale.
    static constexpr double MinWidth = 900;
    static constexpr double MinHeight = 560;
    static constexpr int SaveDelayMs = 500;

    struct Size {
        int Width = 0;
        int Height = 0;
        bool operator==(const Size&) const = default;
    };
    // The window's minimum size at an interface scale, in whole pixels.
    static Size MinimumSize(double scale);
    // The scales of `options` whose minimum window fits the working area with the window's frame
    // (`frame`: what the window manager adds round the content); the smallest option is always
    // offered, and so is `current`, so the choice in use can be shown. An unknown area (empty)
    // offers every option.
    static std::vector<double> OfferedScales(std::span<const double> options, const ScreenArea& area, Size frame,
                                             double current);
    // The largest of `options` up to `scale` that `OfferedScales` offers; `scale` itself when the
    // area holds it.
    static double FittingScale(double scale, std::span<const double> options, const ScreenArea& area, Size frame);

    // A saved top-left corner is used only when it leaves at least 120 x 80 pixels of the window
    // on some working area; it may lie up to 40 pixels left of and 20 above it.
    static bool IsOnScreen(double x, double y, std::span<const ScreenArea> areas);

    // A restored size no larger than the working area (a window saved on a larger screen would
    // open with its foot off-screen), and never below the window's minimum at `scale`; an empty
    // area leaves the size alone.
    struct Placement {
        double Width = 0;
        double Height = 0;
        double X = 0;
        double Y = 0;
    };
    static Placement FitToArea(double width, double height, std::optional<double> x, std::optional<double> y,
                               const ScreenArea& area, double scale = 1);

    // A size or position change; only the normal state's geometry is remembered.
    void Observe(WindowMode mode, double width, double height, int x, int y);

    struct Saved {
        double Width = 0;
        double Height = 0;
        double X = 0;
        double Y = 0;
        bool Maximized = false;
    };
    // The values to save: the last normal geometry seen, else the current bounds.
    Saved Persist(WindowMode mode, double width, double height, int x, int y) const;
    static void WriteTo(const Saved& saved, AppSettings& settings);

private:
    bool hasNormal_ = false;
    double normalWidth_ = 0;
    double normalHeight_ = 0;
    int normalX_ = 0;
    int normalY_ = 0;
};

class MainWindow : public QObject {
    Q_OBJECT
public:
    // Builds the window from the program's QML module, hidden, with geometry and scale restored.
    explicit MainWindow(QQmlEngine& engine, QObject* parent = nullptr);
    ~MainWindow() override;

    QQuickWindow* Window() const { return window_.get(); }
    QQuickItem* Scaler() const { return scaler_; }

    // The window's data context; the main view inherits it. Its "uiScale" property, when it has
    // one, is followed from then on.
    void SetViewModel(QObject* viewModel);
    // Shows the window, maximised when it was saved so.
    void Show();
    // Scales the main view's layout: the view is laid out at window size / factor. The window's
    // minimum follows, and a smaller window grows to it.
    void ApplyScale(double factor);

    // The item of that object name in the tree below `root`, itself included; null when none.
    static QQuickItem* FindItem(QQuickItem* root, const QString& name);
    // The topmost visible, enabled item under a point of the scene, below `root`.
    static QQuickItem* ItemAt(QQuickItem* root, QPointF scenePosition);
    // What the shortcuts take the focused element for (none is Other).
    static FocusKind ClassifyFocus(const QQuickItem* item);
    // A dialog or menu of the toolkit (a pop-up, such as the non-native folder dialog or the
    // frame menu) is open: it takes the keys before the shortcuts.
    static bool HasToolkitDialog(QQuickWindow* window);
    // The topmost open pop-up that is neither modal nor a menu, dialog or tool tip and closes on
    // Esc (the notices' details, a drop-down list); null when none is.
    static QObject* OpenPopup(QQuickWindow* window);
    // The topmost modal panel or dialog shown over the main view; null when none is.
    static QQuickItem* OpenOverlay(QQuickWindow* window);
    // Moves the keyboard focus to the next (or previous) control inside `scope`, wrapping at its
    // ends, as Tab does in a dialog; false when `scope` has no control to take it.
    static bool CycleFocus(QQuickWindow* window, QQuickItem* scope, bool forward);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // The geometry has been saved and the window is going away: the owner disposes the scan cache.
    void closing();

private slots:
    void OnViewModelUiScaleChanged();

private:
    void RestoreGeometry();
    // The working area of the screen the window is on, or of the primary screen before it has one.
    ScreenArea Area() const;
    // The scale choices the screen holds, for the status bar's scale box.
    void UpdateOfferedScales();
    void OnGeometryChanged();
    void PersistGeometry();
    void OnClosing();
    WindowMode Mode() const;
    // The main view's shortcuts, seen before the focused item; true when the key is used up.
    void WatchThresholdDrag(const QEvent& event);
    bool OnKeyPress(const QKeyEvent& event);

    AppSettings& settings_;
    QTimer saveTimer_;
    std::unique_ptr<QQuickWindow> window_;
    QPointer<QQuickItem> scaler_;
    QPointer<QObject> viewModel_;
    // The main view's frame menu, found on the first key that needs it.
    QPointer<QObject> frameMenu_;
    QMetaObject::Connection scaleConnection_;
    WindowGeometry geometry_;
    bool startMaximized_ = false;
    std::vector<double> offeredScales_;
};

}  // namespace qm
