import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import Quillmarch

// A folder dialog: the desktop's own where its platform theme offers one (GTK, the XDG desktop
// portal), else ours, which chooses the folder it shows (the toolkit's own fallback can choose
// neither a folder without subfolders nor the folder shown). Every opening starts at the folder
// given to open(), whatever the last one showed.
Item {
    id: dialog
    property string title
    // The folder shown while open.
    readonly property url currentFolder: desktop ? desktop.currentFolder : chooser.folder
    // The folder chosen, once accepted.
    property url selectedFolder
    readonly property bool showing: chooser.visible || desktopShowing
    signal accepted()
    signal rejected()

    // The desktop's dialog of the current opening; made anew each time, as it takes its start
    // folder on its first showing only.
    property QtObject desktop: null
    property bool desktopShowing: false
    property bool probing: false

    function open(start) {
        if (showing)
            return
        // A tool tip up when the dialog opens belongs to a control the dialog now covers.
        ToolTip.toolTip.close()
        if (FolderDialogs.nativeAvailable && openDesktop(FolderDialogs.startAt(start)))
            return
        chooser.title = title
        chooser.show(start)
    }
    function reject() {
        if (chooser.visible)
            chooser.reject()
        else if (desktop && desktopShowing)
            desktop.reject()
    }
    function openDesktop(start) {
        if (desktop)
            desktop.destroy()
        probing = true
        desktop = desktopDialog.createObject(dialog, { title: title, currentFolder: start })
        desktop.open()
        probing = false
        // A portal that does not answer shows nothing; a theme without folder dialogs leaves the
        // toolkit's own fallback: ours then.
        if (desktop.visible && !FolderDialogs.isToolkitFallback(desktop)) {
            desktopShowing = true
            return true
        }
        probing = true
        desktop.close()
        probing = false
        desktop.destroy()
        desktop = null
        return false
    }

    Component {
        id: desktopDialog
        FolderDialog {
            onAccepted: {
                if (dialog.probing)
                    return
                dialog.desktopShowing = false
                dialog.selectedFolder = selectedFolder
                dialog.accepted()
            }
            onRejected: {
                if (dialog.probing)
                    return
                dialog.desktopShowing = false
                dialog.rejected()
            }
        }
    }
    FolderChooser {
        id: chooser
        property bool chosen: false
        onAboutToShow: chosen = false
        onAccepted: {
            chosen = true
            dialog.selectedFolder = folder
            dialog.accepted()
        }
        // Closing comes before the accepted signal, and Esc closes without any: once both had
        // their turn, a dialog not accepted was cancelled. The window may have closed meanwhile
        // and taken the dialog with it.
        onClosed: Qt.callLater(() => { if (dialog && chooser && !chooser.chosen) dialog.rejected() })
    }
}
