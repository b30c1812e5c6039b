// The main view's shortcut decision without a window: which overlay owns Esc and Enter, which
// focused elements keep their keys, and where a step of the selection lands.
#include <gtest/gtest.h>

#include <Qt>
#include <climits>
#include <functional>
#include <optional>

#include "Views/ScrollKeys.h"
#include "Views/ShortcutKeys.h"

namespace qm {
namespace {

using A = ShortcutAction;
using F = FocusKind;
using K = ShortcutKey;

// Starts from a default state and lets the callback change just the members a case is about. The
// rest keep their defaults, so a row's result can be put down to the flags named in its state.
ShortcutState With(const std::function<void(ShortcutState&)>& change) {
    ShortcutState s;
    change(s);
    return s;
}

// The default state shows no overlay, and its view mode acts as the frames list: Down on it steps
// one row. Many rows use it as the baseline against which one added flag makes the difference.
const ShortcutState kPlain;
const ShortcutState kWelcomeAndMove = With([](ShortcutState& s) { s.WelcomeVisible = s.MoveVisible = true; });
const ShortcutState kWelcome = With([](ShortcutState& s) { s.WelcomeVisible = true; });
const ShortcutState kMove = With([](ShortcutState& s) { s.MoveVisible = true; });
const ShortcutState kScreening = With([](ShortcutState& s) { s.ScreeningVisible = true; });
// Two overlays at once fix their order. With the panel alone Esc gives CloseScreening; with the
// save dialog over it the same key must give CancelSaveProfile, so the dialog has to be asked
// before the panel.
const ShortcutState kScreeningSaving = With([](ShortcutState& s) { s.ScreeningVisible = s.ProfileNameVisible = true; });
const ShortcutState kScreeningConfirm = With([](ShortcutState& s) { s.ScreeningVisible = s.ConfirmVisible = true; });
const ShortcutState kConfirm = With([](ShortcutState& s) { s.ConfirmVisible = true; });
// The new location dialog lies on the upload surface, so both flags are set. The surface alone
// leaves Esc unhandled, as kUpload shows, so a decision that looked at the surface first would
// lose the dialog's Esc and Enter.
const ShortcutState kNewLocation = With([](ShortcutState& s) { s.BatchSurface = s.NewLocationVisible = true; });
const ShortcutState kPopupOverMove = With([](ShortcutState& s) { s.PopupOpen = s.MoveVisible = true; });
const ShortcutState kToolkitDialog = With([](ShortcutState& s) { s.ToolkitDialogOpen = true; });
// Esc on the welcome card alone is DismissWelcome. With a toolkit dialog open as well the expected
// result is no action, which shows that the toolkit dialog is looked at first.
const ShortcutState kToolkitOverWelcome = With([](ShortcutState& s) { s.ToolkitDialogOpen = s.WelcomeVisible = true; });
const ShortcutState kPickerSaving = With([](ShortcutState& s) { s.FolderPickerVisible = s.ProfileNameVisible = true; });
const ShortcutState kPicker = With([](ShortcutState& s) { s.FolderPickerVisible = true; });
const ShortcutState kUpload = With([](ShortcutState& s) { s.BatchSurface = true; });
// View modes are plain numbers here: 1 acts as the contact sheet, 2 as the table, 3 as the night
// report and 4 as the summary. Renumbering them in the view without changing these states would
// test the wrong view.
const ShortcutState kReport = With([](ShortcutState& s) { s.ViewMode = 3; });
const ShortcutState kPlaying = With([](ShortcutState& s) { s.Playing = true; });
const ShortcutState kSheet5 = With([](ShortcutState& s) { s.ViewMode = 1; s.SheetColumns = 5; });
// A sheet without columns would make Down a step of 0, a key that is handled but moves nothing.
// The row using this state expects a step of 1 instead.
const ShortcutState kSheet0 = With([](ShortcutState& s) { s.ViewMode = 1; s.SheetColumns = 0; });
const ShortcutState kSummary = With([](ShortcutState& s) { s.ViewMode = 4; });
const ShortcutState kTable = With([](ShortcutState& s) { s.ViewMode = 2; });
const ShortcutState kPopup = With([](ShortcutState& s) { s.PopupOpen = true; });
const ShortcutState kPopupOverScreening = With([](ShortcutState& s) { s.PopupOpen = s.ScreeningVisible = true; });
const ShortcutState kPopupPlaying = With([](ShortcutState& s) { s.PopupOpen = s.Playing = true; });
// The frame menu sets the toolkit dialog flag too. That flag alone turns P into no action, so the
// menu's own letters must be picked out before the toolkit dialog check, while its other keys can
// fall through to that check.
const ShortcutState kFrameMenu = With([](ShortcutState& s) { s.FrameMenuOpen = s.ToolkitDialogOpen = true; });
const ShortcutState kPage12 = With([](ShortcutState& s) { s.PageRows = 12; });
// The expected PageDown step on this state is 10, the PageRows value itself, whereas Down on the
// sheet takes its distance from SheetColumns.
const ShortcutState kSheetPage10 = With([](ShortcutState& s) { s.ViewMode = 1; s.PageRows = 10; });
const ShortcutState kPage0 = With([](ShortcutState& s) { s.ViewMode = 2; s.PageRows = 0; });
// PageRows is 12 here on purpose. PageUp on a button with the same page size steps by 12, so when
// PageDown on a button does nothing in this state, FocusInScroller is the cause and not an empty
// page.
const ShortcutState kInScroller = With([](ShortcutState& s) { s.PageRows = 12; s.FocusInScroller = true; });

// One row of a decision table: key, Ctrl, focus and state go into Decide, and the last three
// members are the decision expected back.
struct Case {
    const char* Name;
    K Key;
    bool Ctrl;
    F Focus;
    // Held by reference, so rows share the constants above instead of copying them. Those
    // constants live as long as the program, well beyond the tables that refer to them.
    const ShortcutState& State;
    A Action;
    // Signed distance for the step actions, negative towards the start of the list. For StepToEnd
    // just the sign counts: -1 means the first frame and 1 the last. Actions without a distance
    // expect 0.
    int Delta;
    // Not the same as having an action. FolderPickerKey and FrameMenuKey come back with Handled
    // false, while CancelMove comes back with true, so both members have to be checked.
    bool Handled;
};

// Compares the three parts one by one with EXPECT, so a wrong row reports each part that differs
// and the rows after it still run. The row's name is streamed because the failing line is the same
// for the whole table.
void Check(const Case& c) {
    const ShortcutDecision d = ShortcutKeys::Decide(c.Key, c.Ctrl, c.Focus, c.State);
    // Cast to int so that a mismatch is reported as two numbers.
    EXPECT_EQ(int(d.Action), int(c.Action)) << c.Name;
    EXPECT_EQ(d.Delta, c.Delta) << c.Name;
    EXPECT_EQ(d.Handled, c.Handled) << c.Name;
}

// Rows with two flags set fix which overlay wins: toolkit dialog before welcome card, welcome card
// before move dialog, save dialog before screening panel and folder picker, confirmation before
// screening panel. Rows with one flag show that the main view's shortcuts stay quiet behind an
// overlay.
TEST(ShortcutKeys, OverlaysOwnEscAndEnterInTheirOrder) {
    // The first two rows belong together. Esc with both flags set gives DismissWelcome and leaves
    // the move dialog; once WelcomeVisible is gone, the same key gives CancelMove. One press
    // therefore closes one overlay. The rows expecting None also expect Handled false, so the key
    // is not swallowed and can still reach whatever has the focus.
    const Case cases[] = {
        {"esc-with-welcome-and-move-dismisses-welcome-only", K::Escape, false, F::Other, kWelcomeAndMove, A::DismissWelcome, 0, true},
        {"second-esc-closes-the-move-dialog", K::Escape, false, F::Other, kMove, A::CancelMove, 0, true},
        {"welcome-lets-other-keys-reach-the-move-dialog", K::P, false, F::Other, kWelcomeAndMove, A::None, 0, false},
        {"welcome-card-keeps-p-from-approving-behind-it", K::P, false, F::Other, kWelcome, A::None, 0, false},
        {"welcome-card-keeps-space-from-playing", K::Space, false, F::Other, kWelcome, A::None, 0, false},
        {"move-dialog-keeps-p-from-approving", K::P, false, F::Other, kMove, A::None, 0, false},
        {"move-dialog-keeps-right-from-stepping", K::Right, false, F::Other, kMove, A::None, 0, false},
        {"move-dialog-keeps-space-from-playing", K::Space, false, F::Other, kMove, A::None, 0, false},
        {"move-dialog-keeps-f5-from-scanning", K::F5, false, F::TextBox, kMove, A::None, 0, false},
        {"esc-closes-the-screening-panel", K::Escape, false, F::Slider, kScreening, A::CloseScreening, 0, true},
        {"screening-panel-keeps-ctrl-enter", K::Enter, true, F::Other, kScreening, A::None, 0, false},
        {"enter-in-save-dialog-saves-not-the-panel", K::Enter, false, F::TextBox, kScreeningSaving, A::ConfirmSaveProfile, 0, true},
        {"esc-in-save-dialog-cancels-the-dialog", K::Escape, false, F::TextBox, kScreeningSaving, A::CancelSaveProfile, 0, true},
        {"save-dialog-leaves-typing-alone", K::P, false, F::TextBox, kScreeningSaving, A::None, 0, false},
        {"esc-over-screening-cancels-the-confirmation", K::Escape, false, F::Button, kScreeningConfirm, A::CancelConfirm, 0, true},
        {"esc-with-confirm-never-cancels-the-scan", K::Escape, false, F::Other, kConfirm, A::CancelConfirm, 0, true},
        {"confirm-keeps-p-from-approving-behind-it", K::P, false, F::Other, kConfirm, A::None, 0, false},
        {"confirm-keeps-f5-from-scanning", K::F5, false, F::Other, kConfirm, A::None, 0, false},
        {"toolkit-dialog-gets-esc-itself", K::Escape, false, F::Other, kToolkitDialog, A::None, 0, false},
        {"toolkit-dialog-keeps-p-from-approving", K::P, false, F::Other, kToolkitDialog, A::None, 0, false},
        {"toolkit-dialog-comes-before-the-welcome-card", K::Escape, false, F::Other, kToolkitOverWelcome, A::None, 0, false},
        {"save-dialog-comes-before-the-picker", K::Escape, false, F::Other, kPickerSaving, A::CancelSaveProfile, 0, true},
        {"picker-gets-every-key-and-decides-itself", K::P, false, F::Other, kPicker, A::FolderPickerKey, 0, false},
        {"picker-gets-f5-too", K::F5, false, F::Other, kPicker, A::FolderPickerKey, 0, false},
        {"upload-surface-leaves-esc", K::Escape, false, F::Other, kUpload, A::None, 0, false},
        {"upload-surface-leaves-f5", K::F5, false, F::Other, kUpload, A::None, 0, false},
        {"upload-surface-leaves-ctrl-enter", K::Enter, true, F::TextBox, kUpload, A::None, 0, false},
    };
    for (const Case& c : cases) Check(c);
}

// Enter runs the topmost dialog's default button wherever the keyboard is in it, a focused button
// included (it keeps Space); a combo box and an open drop-down list keep Enter; Esc cancels.
TEST(ShortcutKeys, EnterRunsTheTopmostDialogsDefaultAndEscCancelsIt) {
    // The default button is named as the action, yet the key is not reported as handled. Changing
    // the false to true here would change what the caller is told about Enter for each row that
    // uses this constant.
    constexpr ShortcutDecision kDefault{A::OverlayDefault, 0, false};
    const struct {
        const char* Name;
        K Key;
        bool Ctrl;
        F Focus;
        const ShortcutState& State;
        // The whole decision is compared at once. An empty pair of braces is the default decision,
        // expected where the key stays with the focused element, as with Space on a button of the
        // move dialog.
        ShortcutDecision Expected;
    } cases[] = {
        {"welcome-on-its-tick", K::Enter, false, F::Button, kWelcome, kDefault},
        {"welcome-over-the-move-dialog", K::Enter, false, F::Other, kWelcomeAndMove, kDefault},
        {"move-in-the-name-box", K::Enter, false, F::TextBox, kMove, kDefault},
        {"move-on-the-cancel-button", K::Enter, false, F::Button, kMove, kDefault},
        {"move-keeps-space-for-the-focused-button", K::Space, false, F::Button, kMove, {}},
        {"screening-on-a-slider", K::Enter, false, F::Slider, kScreening, kDefault},
        {"screening-keeps-enter-for-its-profile-box", K::Enter, false, F::ComboBox, kScreening, {}},
        {"screening-keeps-enter-for-the-box's-list", K::Enter, false, F::InsideComboBox, kScreening, {}},
        {"an-open-drop-down-list-takes-enter", K::Enter, false, F::ComboBoxItem, kPopupOverMove, {}},
        {"confirm-over-screening", K::Enter, false, F::Button, kScreeningConfirm, kDefault},
        {"new-location-in-the-name-box", K::Enter, false, F::TextBox, kNewLocation, kDefault},
        {"esc-cancels-the-new-location", K::Escape, false, F::TextBox, kNewLocation, {A::CancelNewLocation, 0, true}},
        {"new-location-keeps-p-for-typing", K::P, false, F::TextBox, kNewLocation, {}},
        {"ctrl-enter-is-not-the-default", K::Enter, true, F::Other, kMove, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ShortcutKeys::Decide(c.Key, c.Ctrl, c.Focus, c.State), c.Expected) << c.Name;
}

// The report has its own meaning for Enter, Left and Right, and it must be decided before the
// ordinary stepping: Right gives StepReportFrame here but Step in the frames list. Keys it does
// not claim differ: F5 still scans, while Up does nothing although it steps a row in the table.
TEST(ShortcutKeys, NightReportTakesEnterAndSideArrowsUnlessATextOrComboBoxHasThem) {
    // Two rows are easy to break. Ctrl+Enter opens the frame from a button but scans from a text
    // box, so the text box has to be ruled out first. A combo box item lets Right step the report,
    // although in the frames list the same focus keeps Right for itself.
    const Case cases[] = {
        {"enter-opens-the-chosen-frame", K::Enter, false, F::Other, kReport, A::OpenReportFrame, 0, true},
        {"ctrl-enter-opens-too", K::Enter, true, F::Button, kReport, A::OpenReportFrame, 0, true},
        {"left-steps-back", K::Left, false, F::Other, kReport, A::StepReportFrame, -1, true},
        {"right-steps-on", K::Right, false, F::Other, kReport, A::StepReportFrame, 1, true},
        {"a-combo-box-item-is-no-combo-box", K::Right, false, F::ComboBoxItem, kReport, A::StepReportFrame, 1, true},
        {"left-in-a-text-box-moves-the-caret", K::Left, false, F::TextBox, kReport, A::None, 0, false},
        {"right-on-a-combo-box-is-the-combo-boxs", K::Right, false, F::ComboBox, kReport, A::None, 0, false},
        {"ctrl-enter-in-a-text-box-still-scans", K::Enter, true, F::TextBox, kReport, A::Scan, 0, true},
        {"f5-scans-in-the-report", K::F5, false, F::Other, kReport, A::Scan, 0, true},
        {"up-is-no-report-key", K::Up, false, F::Other, kReport, A::None, 0, false},
    };
    for (const Case& c : cases) Check(c);
}

// Plain Enter scans from the folder box and is left alone on the other focus kinds tried here,
// while Ctrl+Enter also scans from another text box or a button. Space is refused wherever the
// focused element has its own use for it, and on the contact sheet.
TEST(ShortcutKeys, ScanStopAndPlaybackKeys) {
    // Esc has a fixed order here too. While Playing is set it gives StopPlayback; with that flag
    // cleared the state equals the plain one and the next Esc gives CancelScan. CancelScan is
    // expected from the default state, so the decision does not wait for a sign that a scan is
    // running.
    const Case cases[] = {
        {"enter-in-the-folder-box-scans", K::Enter, false, F::FolderBox, kPlain, A::Scan, 0, true},
        {"enter-elsewhere-is-left-alone", K::Enter, false, F::Other, kPlain, A::None, 0, false},
        {"enter-in-another-text-box-is-left-alone", K::Enter, false, F::TextBox, kPlain, A::None, 0, false},
        {"enter-on-a-button-presses-it", K::Enter, false, F::Button, kPlain, A::None, 0, false},
        {"ctrl-enter-in-any-text-box-scans", K::Enter, true, F::TextBox, kPlain, A::Scan, 0, true},
        {"ctrl-enter-on-a-button-scans", K::Enter, true, F::Button, kPlain, A::Scan, 0, true},
        {"f5-in-a-text-box-scans", K::F5, false, F::TextBox, kPlain, A::Scan, 0, true},
        {"esc-stops-the-scan", K::Escape, false, F::FolderBox, kPlain, A::CancelScan, 0, true},
        {"esc-during-playback-stops-playback-only", K::Escape, false, F::Other, kPlaying, A::StopPlayback, 0, true},
        {"space-plays", K::Space, false, F::Other, kPlain, A::StartPlayback, 0, true},
        {"space-while-playing-stops", K::Space, false, F::Other, kPlaying, A::StopPlayback, 0, true},
        {"space-on-a-button-presses-the-button", K::Space, false, F::Button, kPlain, A::None, 0, false},
        {"space-on-a-slider-is-the-sliders", K::Space, false, F::Slider, kPlain, A::None, 0, false},
        {"space-inside-a-combo-box", K::Space, false, F::InsideComboBox, kPlain, A::None, 0, false},
        {"space-in-a-text-box-types", K::Space, false, F::TextBox, kPlain, A::None, 0, false},
        {"space-in-the-contact-sheet-does-nothing", K::Space, false, F::Other, kSheet5, A::None, 0, false},
        {"ctrl-o-browses-from-a-text-box", K::O, true, F::FolderBox, kPlain, A::Browse, 0, true},
        {"o-alone-is-a-letter", K::O, false, F::Other, kPlain, A::None, 0, false},
        {"other-keys-are-left-alone", K::Other, true, F::Other, kPlain, A::None, 0, false},
    };
    for (const Case& c : cases) Check(c);
}

// Three groups of keys give way to different things. P, X and U yield to text boxes and to Ctrl,
// but work on a slider or combo box. Left and Right yield to sliders and combo box items as well.
// J and K yield to text boxes, yet J steps on a slider and K steps with Ctrl held.
TEST(ShortcutKeys, VerdictLettersAndStepsKeepOutOfTextBoxes) {
    // Up and Down take their distance from the view. In a sheet of 5 columns Down is +5 and Up is
    // -5, which is the same column one line away; in the frames list and the table a row is one
    // frame, so the step is 1. The summary has no selection step and leaves Down alone.
    const Case cases[] = {
        {"p-approves", K::P, false, F::Other, kPlain, A::Approve, 0, true},
        {"p-on-a-button-approves", K::P, false, F::Button, kTable, A::Approve, 0, true},
        {"x-rejects", K::X, false, F::Slider, kPlain, A::Reject, 0, true},
        {"u-clears", K::U, false, F::ComboBox, kPlain, A::ClearVerdict, 0, true},
        {"p-typed-into-the-folder-box-is-text", K::P, false, F::FolderBox, kPlain, A::None, 0, false},
        {"x-typed-into-a-text-box-is-text", K::X, false, F::TextBox, kPlain, A::None, 0, false},
        {"ctrl-p-does-not-approve", K::P, true, F::Other, kPlain, A::None, 0, false},
        {"ctrl-u-does-not-clear", K::U, true, F::Other, kPlain, A::None, 0, false},
        {"left-steps-back", K::Left, false, F::Other, kPlain, A::Step, -1, true},
        {"right-on-a-button-steps", K::Right, false, F::Button, kTable, A::Step, 1, true},
        {"right-in-a-text-box-moves-the-caret", K::Right, false, F::FolderBox, kPlain, A::None, 0, false},
        {"left-on-a-slider-moves-it", K::Left, false, F::Slider, kPlain, A::None, 0, false},
        {"right-in-a-combo-list-is-its-own", K::Right, false, F::ComboBoxItem, kPlain, A::None, 0, false},
        {"j-steps-on", K::J, false, F::Slider, kPlain, A::Step, 1, true},
        {"ctrl-k-steps-back", K::K, true, F::Other, kPlain, A::Step, -1, true},
        {"j-in-a-text-box-types", K::J, false, F::TextBox, kPlain, A::None, 0, false},
        {"down-in-the-sheet-is-one-line", K::Down, false, F::Other, kSheet5, A::Step, 5, true},
        {"up-in-the-sheet-is-one-line", K::Up, false, F::Button, kSheet5, A::Step, -5, true},
        {"a-sheet-of-zero-columns-steps-one", K::Down, false, F::Other, kSheet0, A::Step, 1, true},
        {"down-in-the-frames-list-is-one-row", K::Down, false, F::Other, kPlain, A::Step, 1, true},
        {"up-in-the-table-is-one-row", K::Up, false, F::Button, kTable, A::Step, -1, true},
        {"down-in-a-text-box-is-the-text-boxs", K::Down, false, F::TextBox, kPlain, A::None, 0, false},
        {"down-in-the-summary-is-left-alone", K::Down, false, F::Other, kSummary, A::None, 0, false},
        {"down-on-a-slider-in-the-sheet", K::Down, false, F::Slider, kSheet5, A::None, 0, false},
    };
    for (const Case& c : cases) Check(c);
}

// PageDown and PageUp turn PageRows into a signed step, so 12 rows give 12 or -12, and a page of 0
// still gives 1. Home and End use StepToEnd, whose Delta is a direction and not a distance.
TEST(ShortcutKeys, PageKeysMoveAPageOfTheListOnShowOrToItsEnds) {
    const Case cases[] = {
        {"page-down-in-the-frames-list", K::PageDown, false, F::Other, kPage12, A::Step, 12, true},
        {"page-up-on-a-button", K::PageUp, false, F::Button, kPage12, A::Step, -12, true},
        {"page-down-in-the-sheet-is-its-lines", K::PageDown, false, F::Other, kSheetPage10, A::Step, 10, true},
        {"a-page-of-nothing-steps-one", K::PageDown, false, F::Other, kPage0, A::Step, 1, true},
        {"home-selects-the-first", K::Home, false, F::Other, kPage12, A::StepToEnd, -1, true},
        {"end-selects-the-last", K::End, false, F::Button, kSheetPage10, A::StepToEnd, 1, true},
        {"end-in-a-text-box-moves-the-caret", K::End, false, F::TextBox, kPage12, A::None, 0, false},
        {"page-down-in-a-drop-down-is-its-own", K::PageDown, false, F::ComboBox, kPage12, A::None, 0, false},
        {"a-pane-that-scrolls-keeps-them", K::PageDown, false, F::Button, kInScroller, A::None, 0, false},
        {"the-report-scrolls-itself", K::End, false, F::Other, kReport, A::None, 0, false},
        {"the-summary-scrolls-itself", K::PageDown, false, F::Other, kSummary, A::None, 0, false},
        {"not-on-the-upload-surface", K::PageDown, false, F::Other, kUpload, A::None, 0, false},
        {"not-behind-a-dialog", K::Home, false, F::Other, kMove, A::None, 0, false},
    };
    for (const Case& c : cases) Check(c);
    // Decide works on the mapped key, so the rows above would pass even if the window's PageUp or
    // End never became one. These two lines cover that translation.
    EXPECT_EQ(int(ShortcutKeys::FromQtKey(Qt::Key_PageUp)), int(K::PageUp));
    EXPECT_EQ(int(ShortcutKeys::FromQtKey(Qt::Key_End)), int(K::End));
}

// Where a pane that scrolls by keys goes: 400 units shown of content from 0 to 1000.
TEST(ScrollKeys, PagesEndsAndLinesStayInsideThePane) {
    // The numbers follow from a line of 40 units. A page is the 400 shown less one line, so
    // PageDown from 100 lands on 100 + 360 = 460. From 800 it would reach 1160 and is held at
    // 1000, and PageUp from 200 would reach -160 and is held at 0.
    const struct {
        const char* Name;
        int Key;
        double At;
        // Says whether the pane takes Up and Down itself. With false, Down from 100 gives no
        // target, while the page keys, Home and End still do.
        bool Arrows;
        // No value means the key is not one for scrolling, which differs from a target equal to
        // the current position: End at the very end is still the pane's key.
        std::optional<double> Expected;
    } cases[] = {
        {"page-down-keeps-a-line-in-sight", Qt::Key_PageDown, 100, false, 460},
        {"page-down-stops-at-the-end", Qt::Key_PageDown, 800, false, 1000},
        {"page-up-stops-at-the-top", Qt::Key_PageUp, 200, false, 0},
        {"home", Qt::Key_Home, 700, false, 0},
        {"end", Qt::Key_End, 0, false, 1000},
        {"down-a-line", Qt::Key_Down, 100, true, 140},
        {"up-a-line-at-the-top", Qt::Key_Up, 10, true, 0},
        {"arrows-left-to-the-controls", Qt::Key_Down, 100, false, std::nullopt},
        {"other-keys-do-not-scroll", Qt::Key_Left, 100, true, std::nullopt},
    };
    // The arguments are the key, the current position, the length shown, the lowest and highest
    // positions, and the arrow flag. The highest is a scroll position and not the content's
    // height, since End lands on exactly 1000.
    for (const auto& c : cases) EXPECT_EQ(ScrollKeys::Target(c.Key, c.At, 400, 0, 1000, c.Arrows), c.Expected) << c.Name;
    // Content 150 units shorter than the pane puts the highest position below the lowest. The
    // lowest must win, so End stays at 0 and not at -150. A bare std::clamp would not do, as its
    // result is undefined when the limits are reversed.
    EXPECT_EQ(ScrollKeys::Target(Qt::Key_End, 0, 400, 0, -150, false), 0.0) << "content shorter than the pane";
    // With 20 units shown, a page less one line would be 20 - 40 = -20, and PageDown would move
    // backwards. The step is therefore at least one line.
    EXPECT_EQ(ScrollKeys::Target(Qt::Key_PageDown, 0, 20, 0, 1000, false), ScrollKeys::Line) << "a tiny pane still moves";
}

// A pop-up and the frame menu differ in reach. An open pop-up claims Esc, while P and F5 still act
// on the main view. The frame menu claims P, X and U when pressed without Ctrl and keeps its
// remaining keys from the main view.
TEST(ShortcutKeys, OpenPopUpsAndTheFrameMenuTakeTheirKeysFirst) {
    // Three Esc rows show the pop-up going before the scan, the screening panel and playback, so
    // closing a list leaves what lies under it untouched. FrameMenuKey is expected unhandled,
    // unlike Approve for the same letter under a plain pop-up.
    const Case cases[] = {
        {"esc-closes-the-details-not-the-scan", K::Escape, false, F::Button, kPopup, A::ClosePopup, 0, true},
        {"esc-closes-a-list-open-over-the-screening-panel", K::Escape, false, F::ComboBox, kPopupOverScreening, A::ClosePopup, 0, true},
        {"esc-closes-the-details-before-playback-stops", K::Escape, false, F::Other, kPopupPlaying, A::ClosePopup, 0, true},
        {"a-popup-leaves-the-letters-alone", K::P, false, F::Other, kPopup, A::Approve, 0, true},
        {"a-popup-leaves-f5-alone", K::F5, false, F::Other, kPopup, A::Scan, 0, true},
        {"p-in-the-frame-menu-is-its-approve", K::P, false, F::Other, kFrameMenu, A::FrameMenuKey, 0, false},
        {"x-in-the-frame-menu-is-its-reject", K::X, false, F::Other, kFrameMenu, A::FrameMenuKey, 0, false},
        {"u-in-the-frame-menu-is-its-way-back", K::U, false, F::Other, kFrameMenu, A::FrameMenuKey, 0, false},
        {"ctrl-p-in-the-frame-menu-is-nothing", K::P, true, F::Other, kFrameMenu, A::None, 0, false},
        {"esc-in-the-frame-menu-is-the-menus", K::Escape, false, F::Other, kFrameMenu, A::None, 0, false},
        {"arrows-in-the-frame-menu-are-the-menus", K::Down, false, F::Other, kFrameMenu, A::None, 0, false},
    };
    for (const Case& c : cases) Check(c);
}

// The frame menu opens in the three views that list frames. Elsewhere, and where a text box, the
// upload surface or a dialog comes first, the key is left unhandled.
TEST(ShortcutKeys, TheMenuKeyOpensTheSelectedFramesMenuWhereFramesAreListed) {
    const Case cases[] = {
        {"in-the-frames-list", K::ContextMenu, false, F::Other, kPlain, A::OpenFrameMenu, 0, true},
        {"on-a-button-of-the-table", K::ContextMenu, false, F::Button, kTable, A::OpenFrameMenu, 0, true},
        {"on-the-contact-sheet", K::ContextMenu, false, F::Other, kSheet5, A::OpenFrameMenu, 0, true},
        {"not-in-the-report", K::ContextMenu, false, F::Other, kReport, A::None, 0, false},
        {"not-in-the-summary", K::ContextMenu, false, F::Other, kSummary, A::None, 0, false},
        {"a-text-box-keeps-its-own", K::ContextMenu, false, F::FolderBox, kPlain, A::None, 0, false},
        {"not-on-the-upload-surface", K::ContextMenu, false, F::Other, kUpload, A::None, 0, false},
        {"not-behind-a-dialog", K::ContextMenu, false, F::Other, kMove, A::None, 0, false},
    };
    for (const Case& c : cases) Check(c);
    EXPECT_EQ(int(ShortcutKeys::FromQtKey(Qt::Key_Menu)), int(K::ContextMenu));
    EXPECT_EQ(int(ShortcutKeys::FromQtKey(Qt::Key_F10, true)), int(K::ContextMenu)) << "Shift+F10";
    EXPECT_EQ(int(ShortcutKeys::FromQtKey(Qt::Key_F10, false)), int(K::Other)) << "F10 alone";
    EXPECT_EQ(int(ShortcutKeys::FromQtKey(Qt::Key_P, true)), int(K::P)) << "letters whatever the Shift state";
}

TEST(ShortcutKeys, QtKeysMapToTheShortcutKeys) {
    const struct {
        // This member does not hide the namespace in the rows below: they lie outside the struct,
        // and a name before a double colon is not looked up among data members.
        int Qt;
        K Key;
    } cases[] = {{Qt::Key_Return, K::Enter}, {Qt::Key_Enter, K::Enter}, {Qt::Key_F5, K::F5}, {Qt::Key_Escape, K::Escape},
                 {Qt::Key_Space, K::Space},  {Qt::Key_Down, K::Down},   {Qt::Key_J, K::J},   {Qt::Key_U, K::U},
                 {Qt::Key_F4, K::Other},     {Qt::Key_A, K::Other},     {Qt::Key_Tab, K::Other}};
    // Return and the keypad's Enter are separate Qt keys that must give the same shortcut. Rows
    // have no name, so a failure is told apart by the numeric Qt key.
    for (const auto& c : cases) EXPECT_EQ(int(ShortcutKeys::FromQtKey(c.Qt)), int(c.Key)) << c.Qt;
}

// StepTarget turns a signed step into an index. A selection of -1 means none, and -1 as the result
// means there is nothing to select, as in an empty list.
TEST(ShortcutKeys, StepsClampAndStartFromTheEndsWithoutASelection) {
    const struct {
        const char* Name;
        // Without a selection just the direction of N counts: 5 selects index 0 and not 4, while
        // -1 and 0 select the last, 9. With one, the sum is clamped: 2 + 5 = 7, 8 + 5 = 13 becomes
        // 9, and 3 - 5 = -2 becomes 0. The INT_MAX and INT_MIN rows forbid adding in plain int
        // before clamping, because signed overflow is undefined.
        int Count, Selected, N, Target;
    } cases[] = {
        {"empty-list", 0, -1, 1, -1},
        {"right-without-selection-selects-the-first", 10, -1, 1, 0},
        {"left-without-selection-selects-the-last", 10, -1, -1, 9},
        {"zero-without-selection-selects-the-last", 10, -1, 0, 9},
        {"down-a-line-without-selection-selects-the-first", 10, -1, 5, 0},
        {"right-on-the-last-stays", 10, 9, 1, 9},
        {"left-on-the-first-stays", 10, 0, -1, 0},
        {"down-from-the-third-selects-the-eighth", 10, 2, 5, 7},
        {"down-in-the-last-line-selects-the-last", 10, 8, 5, 9},
        {"up-in-the-first-line-selects-the-first", 10, 3, -5, 0},
        {"a-huge-step-does-not-overflow", 10, 5, INT_MAX, 9},
        {"a-huge-step-back", 10, 5, INT_MIN, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ShortcutKeys::StepTarget(c.Count, c.Selected, c.N), c.Target) << c.Name;
}

}  // namespace
}  // namespace qm
