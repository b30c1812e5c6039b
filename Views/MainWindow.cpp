#include "Views/MainWindow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "Views/BlinkPlayback.h"
#include "workflow/MainViewModel.h"

namespace qm {

bool WindowGeometry::IsOnScreen(double x, double y, std::span<const ScreenArea> areas) {
    for (const auto& a : areas) {
        const int left = a.Left - 40, right = a.Left + a.Width - 120;
        const int top = a.Top - 20, bottom = a.Top + a.Height - 80;
        if (left <= x && x <= right && top <= y && y <= bottom) return true;
    }
    return false;
}

WindowGeometry::Size WindowGeometry::MinimumSize(double scale) {
    return {int(std::ceil(MinWidth * scale - 1e-9)), int(std::ceil(MinHeight * scale - 1e-9))};
}

std::vector<double> WindowGeometry::OfferedScales(std::span<const double> options, const ScreenArea& area, Size frame,
                                                  double current) {
    std::vector<double> offered;
    if (options.empty()) return offered;
    const double smallest = *std::min_element(options.begin(), options.end());
    const bool known = area.Width > 0 && area.Height > 0;
    for (const double scale : options) {
        const Size min = MinimumSize(scale);
        const bool fits = min.Width + frame.Width <= area.Width && min.Height + frame.Height <= area.Height;
        if (!known || fits || scale == smallest || scale == current) offered.push_back(scale);
    }
    return offered;
}

double WindowGeometry::FittingScale(double scale, std::span<const double> options, const ScreenArea& area, Size frame) {
    double best = -1;
    for (const double offered : OfferedScales(options, area, frame, -1)) {
        if (offered == scale) return scale;
        if (offered < scale && offered > best) best = offered;
    }
    return best > 0 ? best : scale;
}

WindowGeometry::Placement WindowGeometry::FitToArea(double width, double height, std::optional<double> x,
                                                    std::optional<double> y, const ScreenArea& area, double scale) {
    const Size min = MinimumSize(scale);
    const double minWidth = min.Width, minHeight = min.Height;
    Placement p{std::max(minWidth, width), std::max(minHeight, height), x.value_or(area.Left), y.value_or(area.Top)};
    if (area.Width <= 0 || area.Height <= 0) return p;
    p.Width = std::max(minWidth, std::min(p.Width, double(area.Width)));
    p.Height = std::max(minHeight, std::min(p.Height, double(area.Height)));
    // A kept corner moves up or left just enough for the whole window to fit.
    if (x) p.X = std::max(double(area.Left), std::min(*x, double(area.Left + area.Width) - p.Width));
    if (y) p.Y = std::max(double(area.Top), std::min(*y, double(area.Top + area.Height) - p.Height));
    return p;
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

    // The close request, and every key before the focused item sees it.
    window_->installEventFilter(this);
    connect(&saveTimer_, &QTimer::timeout, this, [this] {
        saveTimer_.stop();
        PersistGeometry();
    });
    for (auto signal : {&QWindow::widthChanged, &QWindow::heightChanged, &QWindow::xChanged, &QWindow::yChanged})
        connect(window_.get(), signal, this, [this] { OnGeometryChanged(); });
    connect(window_.get(), &QWindow::windowStateChanged, this, [this] { OnGeometryChanged(); });
    // The scales a screen holds change with the screen (and with the window's frame, below).
    const auto watchScreen = [this](QScreen* screen) {
        if (screen) connect(screen, &QScreen::availableGeometryChanged, this, &MainWindow::UpdateOfferedScales, Qt::UniqueConnection);
        UpdateOfferedScales();
    };
    connect(window_.get(), &QWindow::screenChanged, this, watchScreen);
    watchScreen(window_->screen());
}

MainWindow::~MainWindow() = default;

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.get()) {
        if (event->type() == QEvent::Close) OnClosing();
        if (event->type() == QEvent::KeyPress && OnKeyPress(*static_cast<QKeyEvent*>(event))) {
            event->accept();
            return true;
        }
        WatchThresholdDrag(*event);
    }
    return QObject::eventFilter(watched, event);
}

namespace {

bool IsTextBoxItem(const QObject* item) {
    // TextField and TextArea derive from these, and so do our styled text boxes.
    return item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
}

// The next element up: the parent item, except that the content of a popup (a combo box's
// open list) continues at the item the popup belongs to.
const QQuickItem* VisualParent(const QQuickItem* item) {
    if (item->inherits("QQuickPopupItem")) {
        for (const QObject* o = item->parent(); o; o = o->parent())
            if (o->inherits("QQuickPopup")) return o->property("parent").value<QQuickItem*>();
    }
    return item->parentItem();
}

bool HasAncestor(const QQuickItem* item, const std::function<bool(const QQuickItem*)>& match) {
    for (const QQuickItem* a = VisualParent(item); a; a = VisualParent(a))
        if (match(a)) return true;
    return false;
}

ScreenArea WorkingArea(const QScreen& screen) {
    const QRect r = screen.availableGeometry();
    return {r.left(), r.top(), r.width(), r.height()};
}

}  // namespace

QQuickItem* MainWindow::FindItem(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = FindItem(child, name)) return found;
    return nullptr;
}

QQuickItem* MainWindow::ItemAt(QQuickItem* root, QPointF scenePosition) {
    if (!root || !root->isVisible() || !root->isEnabled()) return nullptr;
    // Later children are drawn above earlier ones, so they are asked first.
    const QList<QQuickItem*> children = root->childItems();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (QQuickItem* hit = ItemAt(*it, scenePosition)) return hit;
    // The pop-up layer spans the window but only its pop-ups take presses.
    if (root->inherits("QQuickOverlay")) return nullptr;
    return root->contains(root->mapFromScene(scenePosition)) ? root : nullptr;
}

void MainWindow::WatchThresholdDrag(const QEvent& event) {
    auto* vm = qobject_cast<MainViewModel*>(viewModel_.data());
    if (!vm) return;
    switch (event.type()) {
        case QEvent::MouseButtonPress: {
            // A press on a slider starts a threshold drag: the view model holds the re-judge
            // until the drag ends, instead of judging at every step of the slider.
            const QPointF at = static_cast<const QMouseEvent&>(event).scenePosition();
            const QQuickItem* hit = ItemAt(window_->contentItem(), at);
            const auto isSlider = [](const QQuickItem* i) { return i->inherits("QQuickSlider"); };
            if (hit && (isSlider(hit) || HasAncestor(hit, isSlider))) vm->SetIsThresholdDragging(true);
            break;
        }
        case QEvent::MouseButtonRelease:
            vm->EndThresholdDrag();
            break;
        case QEvent::FocusOut:
        case QEvent::WindowDeactivate:
            // The pointer went elsewhere mid-drag: its release will not come here.
            if (vm->IsThresholdDragging()) vm->EndThresholdDrag();
            break;
        default:
            break;
    }
}

FocusKind MainWindow::ClassifyFocus(const QQuickItem* item) {
    if (!item) return FocusKind::Other;
    if (IsTextBoxItem(item)) {
        const auto isFolderBox = [](const QQuickItem* i) { return i->objectName() == QLatin1String("FolderBox"); };
        return isFolderBox(item) || HasAncestor(item, isFolderBox) ? FocusKind::FolderBox : FocusKind::TextBox;
    }
    if (item->inherits("QQuickComboBox")) return FocusKind::ComboBox;
    if (item->inherits("QQuickSlider")) return FocusKind::Slider;
    if (HasAncestor(item, [](const QQuickItem* a) { return a->inherits("QQuickComboBox"); }))
        return item->inherits("QQuickItemDelegate") ? FocusKind::ComboBoxItem : FocusKind::InsideComboBox;
    if (item->inherits("QQuickAbstractButton")) return FocusKind::Button;
    return FocusKind::Other;
}

bool MainWindow::HasToolkitDialog(QQuickWindow* window) {
    if (!window) return false;
    // Every pop-up's item lives in the window's pop-up layer; its QObject parent is the pop-up.
    QQuickItem* layer = nullptr;
    for (QQuickItem* child : window->contentItem()->childItems())
        if (child->inherits("QQuickOverlay")) layer = child;
    if (!layer) return false;
    for (QQuickItem* item : layer->childItems()) {
        if (!item->inherits("QQuickPopupItem") || !item->isVisible()) continue;
        const QObject* popup = item->parent();
        // The non-native file and folder dialogs are dialogs without the modal flag; an open
        // menu takes its keys too (Esc closes it, not the scan).
        if (popup && (popup->inherits("QQuickDialog") || popup->inherits("QQuickMenu") ||
                      (popup->inherits("QQuickPopup") && popup->property("modal").toBool())))
            return true;
    }
    return false;
}

namespace {

// The window's pop-up layer, where every open pop-up's item lives.
QQuickItem* PopupLayer(QQuickWindow* window) {
    QQuickItem* layer = nullptr;
    for (QQuickItem* child : window->contentItem()->childItems())
        if (child->inherits("QQuickOverlay")) layer = child;
    return layer;
}

}  // namespace

QObject* MainWindow::OpenPopup(QQuickWindow* window) {
    if (!window) return nullptr;
    QQuickItem* layer = PopupLayer(window);
    if (!layer) return nullptr;
    const QList<QQuickItem*> items = layer->childItems();
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (!(*it)->inherits("QQuickPopupItem") || !(*it)->isVisible()) continue;
        QObject* popup = (*it)->parent();
        if (!popup || !popup->inherits("QQuickPopup") || popup->inherits("QQuickToolTip") || popup->inherits("QQuickDialog") ||
            popup->inherits("QQuickMenu") || popup->property("modal").toBool())
            continue;
        const QMetaObject* meta = popup->metaObject();
        const int index = meta->indexOfEnumerator("ClosePolicyFlag");
        const int onEscape = index >= 0 ? meta->enumerator(index).keyToValue("CloseOnEscape") : -1;
        if (onEscape > 0 && (popup->property("closePolicy").toInt() & onEscape)) return popup;
    }
    return nullptr;
}

QQuickItem* MainWindow::OpenOverlay(QQuickWindow* window) {
    if (!window) return nullptr;
    QQuickItem* view = FindItem(window->contentItem(), QStringLiteral("MainView"));
    if (!view) return nullptr;
    // Later overlays lie above earlier ones.
    const QList<QQuickItem*> children = view->childItems();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if ((*it)->isVisible() && (*it)->property("modalOverlay").toBool()) return *it;
    return nullptr;
}

bool MainWindow::CycleFocus(QQuickWindow* window, QQuickItem* scope, bool forward) {
    if (!window || !scope) return false;
    const auto inside = [scope](const QQuickItem* item) {
        for (const QQuickItem* i = item; i; i = i->parentItem())
            if (i == scope) return true;
        return false;
    };
    QQuickItem* current = window->activeFocusItem();
    QQuickItem* from = current && inside(current) ? current : scope;
    // The window's focus chain runs through every control; the first one met inside the scope
    // is the next, wrapping round the window's end back to the scope's first control.
    QQuickItem* next = from;
    for (int guard = 0; guard < 100000; ++guard) {
        next = next->nextItemInFocusChain(forward);
        if (!next || next == from) return false;
        if (next != scope && inside(next) && next->isVisible() && next->isEnabled() && next->activeFocusOnTab()) {
            next->forceActiveFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return false;
}

bool MainWindow::OnKeyPress(const QKeyEvent& event) {
    auto* vm = qobject_cast<MainViewModel*>(viewModel_.data());
    if (!vm) return false;
    // Tab and Shift+Tab stay inside an open panel or dialog: the controls it hides are out of
    // reach of the pointer, and so of the keyboard. A drop-down list open inside it keeps its own.
    if ((event.key() == Qt::Key_Tab || event.key() == Qt::Key_Backtab) && !HasToolkitDialog(window_.get())) {
        if (QQuickItem* overlay = OpenOverlay(window_.get())) {
            const bool forward = event.key() == Qt::Key_Tab && !event.modifiers().testFlag(Qt::ShiftModifier);
            CycleFocus(window_.get(), overlay, forward);
            return true;
        }
    }
    const ShortcutKey key = ShortcutKeys::FromQtKey(event.key(), event.modifiers().testFlag(Qt::ShiftModifier));
    if (key == ShortcutKey::Other) return false;
    if (!frameMenu_) frameMenu_ = window_->findChild<QObject*>(QStringLiteral("FrameMenu"));
    QObject* frameMenu = frameMenu_.data();

    ShortcutState state;
    state.WelcomeVisible = vm->WelcomeVisible();
    state.MoveVisible = vm->IsMoveVisible();
    state.ScreeningVisible = vm->IsScreeningVisible();
    state.ProfileNameVisible = vm->IsProfileNameVisible();
    state.ConfirmVisible = vm->IsConfirmVisible();
    state.NewLocationVisible = vm->Batch() && vm->Batch()->IsNewLocationVisible();
    state.FolderPickerVisible = vm->FolderPicker() && vm->FolderPicker()->IsVisible();
    state.ToolkitDialogOpen = HasToolkitDialog(window_.get());
    state.FrameMenuOpen = frameMenu && frameMenu->property("visible").toBool();
    state.PopupOpen = OpenPopup(window_.get()) != nullptr;
    state.BatchSurface = vm->IsBatchSurface();
    state.ViewMode = vm->ViewMode();
    state.Playing = vm->IsPlaying();
    state.SheetColumns = vm->SheetColumns();
    if (key == ShortcutKey::PageUp || key == ShortcutKey::PageDown || key == ShortcutKey::Home || key == ShortcutKey::End) {
        // A page of the list on show: the view measures it.
        QQuickItem* view = FindItem(window_->contentItem(), QStringLiteral("MainView"));
        QVariant rows;
        if (view && QMetaObject::invokeMethod(view, "pageRows", Q_RETURN_ARG(QVariant, rows))) state.PageRows = rows.toInt();
        const QQuickItem* focus = window_->activeFocusItem();
        const auto scrolls = [](const QQuickItem* i) { return i->property("scrollsByKeys").toBool(); };
        state.FocusInScroller = focus && (scrolls(focus) || HasAncestor(focus, scrolls));
    }
    const bool ctrl = event.modifiers().testFlag(Qt::ControlModifier);
    const FocusKind focus = ClassifyFocus(window_->activeFocusItem());
    const ShortcutDecision decision = ShortcutKeys::Decide(key, ctrl, focus, state);

    // None of these commands has a can-execute condition; an asynchronous one (the scan) still
    // refuses to start while its previous run goes on.
    const auto run = [](Command* command) {
        command->execute();
        return true;
    };
    switch (decision.Action) {
        case ShortcutAction::DismissWelcome: return run(vm->DismissWelcomeCommand());
        case ShortcutAction::CancelMove: return run(vm->CancelMoveCommand());
        case ShortcutAction::CloseScreening: return run(vm->CloseScreeningCommand());
        case ShortcutAction::CancelSaveProfile: return run(vm->CancelSaveProfileCommand());
        case ShortcutAction::ConfirmSaveProfile: return run(vm->ConfirmSaveProfileCommand());
        case ShortcutAction::CancelConfirm: return run(vm->CancelConfirmCommand());
        case ShortcutAction::CancelNewLocation: return run(vm->Batch()->CancelNewLocationCommand());
        case ShortcutAction::OverlayDefault: {
            // The topmost dialog clicks its default button, when it has one that can act now.
            QQuickItem* overlay = OpenOverlay(window_.get());
            QVariant used;
            return overlay && QMetaObject::invokeMethod(overlay, "pressDefault", Q_RETURN_ARG(QVariant, used)) &&
                   used.toBool();
        }
        case ShortcutAction::Scan: {
            run(vm->AnalyseCommand());
            // Enter in the folder box has done its work there: the keys that follow (J/K, P/X/U)
            // are for the frames. A scan that did not start (no such folder) leaves the box to
            // be mended.
            if (key == ShortcutKey::Enter && focus == FocusKind::FolderBox && (vm->IsRunning() || vm->IsRejudging()))
                if (QQuickItem* view = FindItem(window_->contentItem(), QStringLiteral("MainView")))
                    QMetaObject::invokeMethod(view, "focusFrameList");
            return true;
        }
        case ShortcutAction::CancelScan: return run(vm->CancelCommand());
        case ShortcutAction::Approve: return run(vm->ApproveFrameCommand());
        case ShortcutAction::Reject: return run(vm->RejectFrameCommand());
        case ShortcutAction::ClearVerdict: return run(vm->ClearFrameVerdictCommand());
        case ShortcutAction::Step: {
            const FrameRowListModel* rows = vm->RowsModel();
            const int target = ShortcutKeys::StepTarget(rows->count(), rows->IndexOf(vm->SelectedRowObject()), decision.Delta);
            if (target >= 0) vm->SetSelectedRow(rows->At(target));
            return true;
        }
        case ShortcutAction::StepToEnd: {
            const FrameRowListModel* rows = vm->RowsModel();
            if (rows->count() > 0) vm->SetSelectedRow(rows->At(decision.Delta < 0 ? 0 : rows->count() - 1));
            return true;
        }
        case ShortcutAction::Browse: {
            // The toolbar's folder dialog, as its browse button opens it; started, not awaited.
            QQuickItem* toolbar = FindItem(window_->contentItem(), QStringLiteral("Toolbar"));
            return toolbar && QMetaObject::invokeMethod(toolbar, "browse");
        }
        case ShortcutAction::OpenReportFrame:
            // Handled even without a chosen frame.
            vm->OpenReportFrame(vm->CurrentReportFrame());
            return true;
        case ShortcutAction::StepReportFrame:
            vm->StepReportFrame(decision.Delta);
            return true;
        case ShortcutAction::FolderPickerKey: {
            // The picker's card decides (Enter, Esc, Space, Down) and says whether it used the key.
            QQuickItem* card = FindItem(window_->contentItem(), QStringLiteral("FolderPickerCard"));
            QVariant used;
            const bool onButton = ClassifyFocus(window_->activeFocusItem()) == FocusKind::Button;
            if (!card || !QMetaObject::invokeMethod(card, "handleKey", Q_RETURN_ARG(QVariant, used),
                                                    Q_ARG(QVariant, event.key()), Q_ARG(QVariant, onButton)))
                return false;
            return used.toBool();
        }
        case ShortcutAction::FrameMenuKey: {
            // The menu triggers the entry with that key hint, when it shows one.
            QVariant used;
            const QString letter = key == ShortcutKey::P ? QStringLiteral("P") : key == ShortcutKey::X ? QStringLiteral("X") : QStringLiteral("U");
            if (!frameMenu ||
                !QMetaObject::invokeMethod(frameMenu, "triggerKey", Q_RETURN_ARG(QVariant, used), Q_ARG(QVariant, letter)))
                return false;
            return used.toBool();
        }
        case ShortcutAction::ClosePopup: {
            QObject* popup = OpenPopup(window_.get());
            return popup && QMetaObject::invokeMethod(popup, "close");
        }
        case ShortcutAction::OpenFrameMenu: {
            // The menu of the selected frame, at its row in the list on show: the view scrolls the
            // row into sight and says where it is.
            QQuickItem* view = FindItem(window_->contentItem(), QStringLiteral("MainView"));
            QVariant opened;
            return view && QMetaObject::invokeMethod(view, "openFrameMenuForSelection", Q_RETURN_ARG(QVariant, opened)) &&
                   opened.toBool();
        }
        case ShortcutAction::StopPlayback:
        case ShortcutAction::StartPlayback: {
            // The single-frame view's blink and playback timers.
            auto* motion = window_->findChild<BlinkPlayback*>();
            if (!motion) return false;
            decision.Action == ShortcutAction::StartPlayback ? motion->startPlayback() : motion->stopPlayback();
            return true;
        }
        case ShortcutAction::None: return false;
    }
    return false;
}

ScreenArea MainWindow::Area() const {
    const QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    return screen ? WorkingArea(*screen) : ScreenArea{};
}

void MainWindow::RestoreGeometry() {
    std::vector<ScreenArea> areas;
    for (const QScreen* screen : QGuiApplication::screens()) areas.push_back(WorkingArea(*screen));
    // The saved corner's screen when the corner is kept, else the primary screen.
    const bool keepCorner = settings_.X && settings_.Y && WindowGeometry::IsOnScreen(*settings_.X, *settings_.Y, areas);
    ScreenArea area;
    if (const QScreen* primary = QGuiApplication::primaryScreen()) area = WorkingArea(*primary);
    if (keepCorner)
        for (const ScreenArea& a : areas)
            if (WindowGeometry::IsOnScreen(*settings_.X, *settings_.Y, std::span(&a, 1))) {
                area = a;
                break;
            }
    // A scale chosen on a larger screen whose minimum window this one cannot hold: the largest
    // that it can, which the view model then takes from the settings.
    const QList<double> options = MainViewModel::UiScaleOptions();
    settings_.UiScale = WindowGeometry::FittingScale(settings_.UiScale, std::span(options.constData(), options.size()), area, {});
    const auto placed = WindowGeometry::FitToArea(settings_.Width, settings_.Height,
                                                  keepCorner ? settings_.X : std::nullopt,
                                                  keepCorner ? settings_.Y : std::nullopt, area, settings_.UiScale);
    ApplyScale(settings_.UiScale);
    window_->resize(int(placed.Width), int(placed.Height));
    if (keepCorner) window_->setPosition(int(std::trunc(placed.X)), int(std::trunc(placed.Y)));
    startMaximized_ = settings_.Maximized;
}

void MainWindow::UpdateOfferedScales() {
    const QMargins m = window_->frameMargins();
    const QList<double> options = MainViewModel::UiScaleOptions();
    const double current = scaler_ ? scaler_->property("uiScale").toDouble() : 1;
    const std::vector<double> offered = WindowGeometry::OfferedScales(std::span(options.constData(), options.size()), Area(),
                                                                      {m.left() + m.right(), m.top() + m.bottom()}, current);
    if (offered == offeredScales_) return;
    offeredScales_ = offered;
    QVariantList list;
    for (const double scale : offered) list.append(scale);
    window_->setProperty("offeredScales", list);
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
    // Below its minimum the view would be laid out narrower than its parts: the window grows.
    const WindowGeometry::Size min = WindowGeometry::MinimumSize(factor);
    window_->setMinimumSize(QSize(min.Width, min.Height));
    if (Mode() == WindowMode::Normal && (window_->width() < min.Width || window_->height() < min.Height))
        window_->resize(std::max(window_->width(), min.Width), std::max(window_->height(), min.Height));
    UpdateOfferedScales();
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
    // The window manager's frame is known once it has placed the window.
    UpdateOfferedScales();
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
