#pragma once
// The main view's keyboard shortcuts as a plain decision: from the key, Ctrl, the kind of the
// focused element and the open overlays, which action to take and whether the key is used up.
// The window applies the action; nothing here knows about Qt's items or the view model.

namespace qm {

// The keys the shortcuts read; letters whatever the Shift state. ContextMenu is the menu key or
// Shift+F10.
enum class ShortcutKey { Other, Enter, F5, Escape, Space, Left, Right, Up, Down, PageUp, PageDown, Home, End, J, K, O, P, X, U, ContextMenu };

// What has the keyboard focus, as far as the shortcuts care.
enum class FocusKind {
    Other,
    TextBox,         // a text box other than the folder box
    FolderBox,       // the toolbar's folder box (a text box too)
    Button,          // any kind of button: push, toggle, check box, radio button, ...
    ComboBox,
    ComboBoxItem,
    Slider,
    InsideComboBox,  // any other element with a combo box among its ancestors
};

// The state of the view the rules read.
struct ShortcutState {
    bool WelcomeVisible = false;
    bool MoveVisible = false;
    bool ScreeningVisible = false;
    bool ProfileNameVisible = false;
    bool ConfirmVisible = false;
    bool NewLocationVisible = false;
    bool FolderPickerVisible = false;
    // A modal dialog of the toolkit (the folder dialog) is open over the window: it owns every key.
    bool ToolkitDialogOpen = false;
    // The frame menu is open (a toolkit menu, so ToolkitDialogOpen too): its key hints act.
    bool FrameMenuOpen = false;
    // A pop-up that is not modal and closes on Esc (the notices' details, an open drop-down
    // list) is open: Esc is its.
    bool PopupOpen = false;
    bool BatchSurface = false;
    int ViewMode = 0;  // 0 single frame, 1 contact sheet, 2 table, 3 night report, 4 summary
    bool Playing = false;
    int SheetColumns = 4;  // tiles per contact-sheet line; below 1 counts as 1
    int PageRows = 1;      // frames a page of the list on show holds (whole lines of tiles); below 1 counts as 1
    // The focus lies in a pane that scrolls by the page keys itself (the inspector, the report).
    bool FocusInScroller = false;
};

enum class ShortcutAction {
    None,
    DismissWelcome,
    CancelMove,
    CloseScreening,
    CancelSaveProfile,
    ConfirmSaveProfile,
    CancelConfirm,
    CancelNewLocation,
    OverlayDefault,   // the topmost dialog's default button acts, when it can (the window says)
    FolderPickerKey,  // the multi-folder picker decides, and says whether it used the key
    FrameMenuKey,     // the open frame menu's entry with that key hint, if it has one
    ClosePopup,       // the topmost open pop-up closes
    OpenFrameMenu,    // the selected frame's menu, at its row
    OpenReportFrame,
    StepReportFrame,  // by Delta
    Scan,
    CancelScan,
    StopPlayback,
    StartPlayback,
    Step,             // the selection, by Delta rows
    StepToEnd,        // the first row (Delta -1) or the last (Delta 1)
    Browse,
    Approve,
    Reject,
    ClearVerdict,
};

struct ShortcutDecision {
    ShortcutAction Action = ShortcutAction::None;
    int Delta = 0;         // Step and StepReportFrame
    bool Handled = false;  // the key goes no further (not decided here for FolderPickerKey)
    bool operator==(const ShortcutDecision&) const = default;
};

class ShortcutKeys {
public:
    // Qt's key code (Qt::Key) to the keys above; everything else is Other.
    static ShortcutKey FromQtKey(int qtKey, bool shift = false);

    // The element handles Enter and Space itself.
    static bool Activates(FocusKind focus);
    // The element uses the arrow keys itself; buttons do not.
    static bool Navigates(FocusKind focus);
    static bool IsTextBox(FocusKind focus) { return focus == FocusKind::TextBox || focus == FocusKind::FolderBox; }

    static ShortcutDecision Decide(ShortcutKey key, bool ctrl, FocusKind focus, const ShortcutState& state);

    // The row a step of n lands on among `count` rows from `selected` (-1 for none): without a
    // selection the first row for n >= 1 and the last otherwise, else clamped to the list; -1
    // when the list is empty.
    static int StepTarget(int count, int selected, int n);
};

}  // namespace qm
