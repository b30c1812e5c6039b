#include "Views/ShortcutKeys.h"

#include <Qt>
#include <algorithm>

namespace qm {

ShortcutKey ShortcutKeys::FromQtKey(int qtKey, bool shift) {
    switch (qtKey) {
        case Qt::Key_Menu: return ShortcutKey::ContextMenu;
        case Qt::Key_F10: return shift ? ShortcutKey::ContextMenu : ShortcutKey::Other;
        case Qt::Key_Return:
        case Qt::Key_Enter: return ShortcutKey::Enter;  // the main keyboard's and the keypad's
        case Qt::Key_F5: return ShortcutKey::F5;
        case Qt::Key_Escape: return ShortcutKey::Escape;
        case Qt::Key_Space: return ShortcutKey::Space;
        case Qt::Key_Left: return ShortcutKey::Left;
        case Qt::Key_Right: return ShortcutKey::Right;
        case Qt::Key_Up: return ShortcutKey::Up;
        case Qt::Key_Down: return ShortcutKey::Down;
        case Qt::Key_PageUp: return ShortcutKey::PageUp;
        case Qt::Key_PageDown: return ShortcutKey::PageDown;
        case Qt::Key_Home: return ShortcutKey::Home;
        case Qt::Key_End: return ShortcutKey::End;
        case Qt::Key_J: return ShortcutKey::J;
        case Qt::Key_K: return ShortcutKey::K;
        case Qt::Key_O: return ShortcutKey::O;
        case Qt::Key_P: return ShortcutKey::P;
        case Qt::Key_X: return ShortcutKey::X;
        case Qt::Key_U: return ShortcutKey::U;
        default: return ShortcutKey::Other;
    }
}

bool ShortcutKeys::Activates(FocusKind focus) {
    return focus != FocusKind::Other;
}

bool ShortcutKeys::Navigates(FocusKind focus) {
    return focus != FocusKind::Other && focus != FocusKind::Button;
}

namespace {

ShortcutDecision Act(ShortcutAction action, int delta = 0) { return {action, delta, true}; }
constexpr ShortcutDecision kLeftAlone{};

// The shortcut table, once no overlay or surface has claimed the key.
ShortcutDecision Table(ShortcutKey key, bool ctrl, FocusKind focus, const ShortcutState& state) {
    const bool textBox = ShortcutKeys::IsTextBox(focus);
    const bool navigates = ShortcutKeys::Navigates(focus);
    const int line = std::max(1, state.SheetColumns);
    switch (key) {
        case ShortcutKey::Enter:
            return ctrl || focus == FocusKind::FolderBox ? Act(ShortcutAction::Scan) : kLeftAlone;
        case ShortcutKey::F5: return Act(ShortcutAction::Scan);
        case ShortcutKey::Escape:
            return Act(state.Playing ? ShortcutAction::StopPlayback : ShortcutAction::CancelScan);
        case ShortcutKey::Space:
            if (state.ViewMode != 0 || ShortcutKeys::Activates(focus)) return kLeftAlone;
            return Act(state.Playing ? ShortcutAction::StopPlayback : ShortcutAction::StartPlayback);
        case ShortcutKey::Left: return navigates ? kLeftAlone : Act(ShortcutAction::Step, -1);
        case ShortcutKey::Right: return navigates ? kLeftAlone : Act(ShortcutAction::Step, 1);
        // Up and Down move by a line of tiles in the contact sheet and by a row in the lists.
        case ShortcutKey::Up:
        case ShortcutKey::Down: {
            if (navigates) return kLeftAlone;
            const int sign = key == ShortcutKey::Up ? -1 : 1;
            if (state.ViewMode == 1) return Act(ShortcutAction::Step, sign * line);
            if (state.ViewMode == 0 || state.ViewMode == 2) return Act(ShortcutAction::Step, sign);
            return kLeftAlone;
        }
        // A page of the list on show, or its ends; a pane that scrolls by these keys keeps them
        // while the focus is in it, and the report and the summary scroll themselves.
        case ShortcutKey::PageUp:
        case ShortcutKey::PageDown:
        case ShortcutKey::Home:
        case ShortcutKey::End: {
            if (navigates || state.FocusInScroller || state.ViewMode > 2) return kLeftAlone;
            if (key == ShortcutKey::Home) return Act(ShortcutAction::StepToEnd, -1);
            if (key == ShortcutKey::End) return Act(ShortcutAction::StepToEnd, 1);
            const int page = std::max(1, state.PageRows);
            return Act(ShortcutAction::Step, key == ShortcutKey::PageUp ? -page : page);
        }
        case ShortcutKey::J: return textBox ? kLeftAlone : Act(ShortcutAction::Step, 1);
        case ShortcutKey::K: return textBox ? kLeftAlone : Act(ShortcutAction::Step, -1);
        case ShortcutKey::O: return ctrl ? Act(ShortcutAction::Browse) : kLeftAlone;
        case ShortcutKey::P: return ctrl || textBox ? kLeftAlone : Act(ShortcutAction::Approve);
        case ShortcutKey::X: return ctrl || textBox ? kLeftAlone : Act(ShortcutAction::Reject);
        case ShortcutKey::U: return ctrl || textBox ? kLeftAlone : Act(ShortcutAction::ClearVerdict);
        // The selected frame's menu where a list of frames is shown; a text box keeps its own.
        case ShortcutKey::ContextMenu:
            return state.ViewMode <= 2 && !textBox ? Act(ShortcutAction::OpenFrameMenu) : kLeftAlone;
        case ShortcutKey::Other: return kLeftAlone;
    }
    return kLeftAlone;
}

}  // namespace

ShortcutDecision ShortcutKeys::Decide(ShortcutKey key, bool ctrl, FocusKind focus, const ShortcutState& state) {
    // The frame menu's key hints act on its frame; its other keys are the menu's.
    if (state.FrameMenuOpen) {
        const bool hinted = key == ShortcutKey::P || key == ShortcutKey::X || key == ShortcutKey::U;
        return hinted && !ctrl ? ShortcutDecision{ShortcutAction::FrameMenuKey, 0, false} : kLeftAlone;
    }
    // A toolkit dialog sits above everything of ours and takes its keys itself (Esc closes it).
    if (state.ToolkitDialogOpen) return kLeftAlone;
    // Esc closes an open pop-up before anything under it: the notices' details or a drop-down
    // list, never the scan or the panel it opened from.
    if (state.PopupOpen && key == ShortcutKey::Escape) return Act(ShortcutAction::ClosePopup);
    // An open drop-down list takes Enter as its choice.
    if (state.PopupOpen && key == ShortcutKey::Enter) return kLeftAlone;
    // Overlays next, topmost first: each open one owns Esc, which cancels, and Enter, which runs
    // its default button wherever the focus is in it (a focused button keeps Space; a combo box
    // keeps Enter). They keep every other key from reaching the shortcuts behind them: a P typed
    // while a card is shown must not approve the frame underneath.
    const bool enter = key == ShortcutKey::Enter && !ctrl && focus != FocusKind::ComboBox &&
                       focus != FocusKind::ComboBoxItem && focus != FocusKind::InsideComboBox;
    const auto dialog = [&](ShortcutAction cancel) {
        if (key == ShortcutKey::Escape) return Act(cancel);
        return enter ? ShortcutDecision{ShortcutAction::OverlayDefault, 0, false} : kLeftAlone;
    };
    if (state.WelcomeVisible) return dialog(ShortcutAction::DismissWelcome);
    if (state.MoveVisible) return dialog(ShortcutAction::CancelMove);
    if (state.ScreeningVisible && !state.ProfileNameVisible && !state.ConfirmVisible) return dialog(ShortcutAction::CloseScreening);
    if (state.ProfileNameVisible) {
        if (key == ShortcutKey::Escape) return Act(ShortcutAction::CancelSaveProfile);
        if (key == ShortcutKey::Enter) return Act(ShortcutAction::ConfirmSaveProfile);
        return kLeftAlone;
    }
    // The confirmation lies above the screening panel: Esc answers "Cancel", never the scan.
    if (state.ConfirmVisible) return dialog(ShortcutAction::CancelConfirm);
    if (state.NewLocationVisible) return dialog(ShortcutAction::CancelNewLocation);
    if (state.FolderPickerVisible) return {ShortcutAction::FolderPickerKey, 0, false};
    if (state.BatchSurface) return kLeftAlone;

    if (state.ViewMode == 3 && !IsTextBox(focus) && focus != FocusKind::ComboBox) {
        // Enter is used up even when no report frame is chosen.
        if (key == ShortcutKey::Enter) return Act(ShortcutAction::OpenReportFrame);
        if (key == ShortcutKey::Left) return Act(ShortcutAction::StepReportFrame, -1);
        if (key == ShortcutKey::Right) return Act(ShortcutAction::StepReportFrame, 1);
    }
    return Table(key, ctrl, focus, state);
}

int ShortcutKeys::StepTarget(int count, int selected, int n) {
    if (count <= 0) return -1;
    if (selected < 0 || selected >= count) return n >= 1 ? 0 : count - 1;
    // Widened so a huge step cannot overflow before the clamp.
    const long long target = static_cast<long long>(selected) + n;
    return static_cast<int>(std::clamp<long long>(target, 0, count - 1));
}

}  // namespace qm
