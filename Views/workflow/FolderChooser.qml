import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Quillmarch

// Our folder dialog, for desktops that offer none: it chooses the folder it shows, also one
// without subfolders (a night's folder of frames), or the path typed into the path box. A
// subfolder opens with a double click or Enter, Backspace or "Up" goes to the parent, and a path
// typed into the path box and Enter goes there. Ctrl+Enter chooses, Esc cancels.
Dialog {
    id: chooser
    objectName: "FolderChooser"
    // The folder shown, and chosen on accept.
    property url folder
    readonly property string path: FolderDialogs.pathOf(folder)
    readonly property url parentFolder: FolderDialogs.parentOf(folder)
    property string problem: ""

    // Shows the dialog at `start` (else at home), whatever it showed last time, with the keyboard
    // in the list of folders and its ring showing where the keys go, as the folder picker does.
    function show(start) {
        opener.keep(parent ? parent.Window.activeFocusItem : null)
        goTo(FolderDialogs.startAt(start))
        open()
        opener.give(list, Qt.ShortcutFocusReason)
    }
    // Closing gives the keyboard back to the control that opened the dialog.
    FocusReturn { id: opener }
    onClosed: opener.giveBack()
    readonly property real rowHeight: 30
    // The rows a page holds: PageUp and PageDown move by one less, so a row stays in sight.
    function pageRows() {
        return Math.max(1, Math.floor(list.height / rowHeight) - 1)
    }
    // Highlights the row at `index`, kept within the list, and scrolls it into sight.
    function highlight(index) {
        if (listing.count === 0)
            return
        list.currentIndex = Math.max(0, Math.min(listing.count - 1, index))
        list.positionViewAtIndex(list.currentIndex, ListView.Contain)
    }
    function goTo(url) {
        if (url.toString() === "")
            return
        problem = ""
        pendingHighlight = ""
        folder = url
        pathBox.text = path
        list.currentIndex = -1
    }
    function goUp() {
        // Back up, the folder just left is the one highlighted.
        const from = folder
        if (parentFolder.toString() === "")
            return
        goTo(parentFolder)
        pendingHighlight = from
        highlightPending()
    }
    property url pendingHighlight
    function highlightPending() {
        if (pendingHighlight.toString() === "" || !listing.ready)
            return
        const index = listing.indexOf(pendingHighlight)
        if (index < 0)
            return
        pendingHighlight = ""
        list.currentIndex = index
        list.positionViewAtIndex(index, ListView.Contain)
    }
    function openEntry(index) {
        if (index >= 0 && index < listing.count)
            goTo(listing.urlAt(index))
    }
    function goToTyped() {
        const url = FolderDialogs.folderAt(pathBox.text, folder)
        if (url.toString() === "") {
            problem = qsTr("No such folder: %1").arg(pathBox.text.trim())
            return
        }
        goTo(url)
        opener.give(list, Qt.ShortcutFocusReason)
    }
    // Chooses the folder shown, or the path in the path box when it was edited and not yet
    // gone to: what the box shows is what is chosen.
    function choose() {
        const typed = pathBox.text.trim()
        if (typed !== "" && typed !== path) {
            const why = FolderDialogs.typedProblem(pathBox.text, folder)
            if (why !== "") {
                problem = why
                return
            }
            goTo(FolderDialogs.folderAt(pathBox.text, folder))
        }
        accept()
    }

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    parent: T.Overlay.overlay
    // The pop-up layer is drawn at the window's UI scale from its top-left corner: the room the
    // dialog has is the layer's size divided by that scale, and it is centred in that room.
    readonly property real roomWidth: parent ? parent.width / parent.scale : 640
    readonly property real roomHeight: parent ? parent.height / parent.scale : 510
    width: Math.min(600, roomWidth - 40)
    height: Math.min(470, roomHeight - 40)
    x: Math.round((roomWidth - width) / 2)
    y: Math.round((roomHeight - height) / 2)
    padding: 20
    background: QmBorder { classes: ["card"] }
    // The title is the first line of the card, not the stock light header bar.
    header: Item {}
    T.Overlay.modal: Rectangle { color: Theme.backdrop }

    FolderChooserListing {
        id: listing
        folder: chooser.folder
        onReadChanged: chooser.highlightPending()
    }

    contentItem: ColumnLayout {
        spacing: 10

        QmText {
            objectName: "FolderChooserTitle"
            Layout.fillWidth: true
            text: chooser.title
            font.pixelSize: 15
            font.weight: Font.Bold
            elide: Text.ElideRight
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            QmButton {
                objectName: "FolderChooserUp"
                text: qsTr("Up")
                enabled: chooser.parentFolder.toString() !== ""
                focusPolicy: Qt.NoFocus
                onClicked: chooser.goUp()
            }
            QmTextField {
                id: pathBox
                objectName: "FolderChooserPath"
                Layout.fillWidth: true
                onAccepted: chooser.goToTyped()
                Keys.onDownPressed: opener.give(list, Qt.ShortcutFocusReason)
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: "transparent"
            border.color: Theme.paneBorder
            border.width: 1
            radius: 6
            clip: true

            ListView {
                id: list
                objectName: "FolderChooserList"
                anchors.fill: parent
                anchors.margins: 1
                model: listing
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: QmScrollBar {}
                // A stop of its own for Tab, with the theme's ring while the keyboard brought it.
                activeFocusOnTab: true
                FocusRing {
                    parent: list
                    look: ThemeStyles.look("ListBox", [], false, false, false, list.activeFocus, list.KeyboardFocus.shown).control
                }
                currentIndex: -1
                Keys.onReturnPressed: (event) => {
                    if (event.modifiers & Qt.ControlModifier) chooser.choose()
                    else chooser.openEntry(currentIndex)
                }
                Keys.onEnterPressed: (event) => {
                    if (event.modifiers & Qt.ControlModifier) chooser.choose()
                    else chooser.openEntry(currentIndex)
                }
                Keys.onPressed: (event) => {
                    if (event.key === Qt.Key_Backspace)
                        chooser.goUp()
                    else if (event.key === Qt.Key_Home)
                        chooser.highlight(0)
                    else if (event.key === Qt.Key_End)
                        chooser.highlight(listing.count - 1)
                    else if (event.key === Qt.Key_PageDown)
                        chooser.highlight(currentIndex < 0 ? chooser.pageRows() : currentIndex + chooser.pageRows())
                    else if (event.key === Qt.Key_PageUp)
                        chooser.highlight(currentIndex - chooser.pageRows())
                    else
                        return
                    event.accepted = true
                }
                delegate: Rectangle {
                    id: entry
                    required property int index
                    required property string fileName
                    width: ListView.view.width
                    height: chooser.rowHeight
                    color: ListView.isCurrentItem ? Theme.rowSelected : entryMouse.containsMouse ? Theme.rowHover : "transparent"
                    MouseArea {
                        id: entryMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: {
                            // A row the listing has just dropped is still drawn until the next
                            // layout; moving the current row releases it, and its names with it.
                            if (entry.index < 0)
                                return
                            const view = list
                            view.currentIndex = entry.index
                            view.forceActiveFocus()
                        }
                        onDoubleClicked: chooser.openEntry(entry.index)
                    }
                    Row {
                        anchors.left: parent.left
                        anchors.leftMargin: 10
                        anchors.right: parent.right
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        QmIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            path: Theme.iconFolder
                            color: Theme.textMuted
                        }
                        QmText {
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 24
                            text: entry.fileName
                            elide: Text.ElideMiddle
                        }
                    }
                }
            }
            QmText {
                objectName: "FolderChooserEmpty"
                anchors.centerIn: parent
                classes: ["muted"]
                visible: listing.ready && listing.count === 0 && listing.problem === ""
                text: qsTr("No subfolders")
            }
        }
        QmText {
            objectName: "FolderChooserInfo"
            Layout.fillWidth: true
            classes: chooser.problem !== "" || listing.problem !== "" ? ["warn"] : ["muted"]
            wrapMode: Text.Wrap
            text: chooser.problem !== "" ? chooser.problem : listing.summary
        }
        Row {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            QmButton {
                objectName: "FolderChooserCancel"
                text: qsTr("Cancel")
                onClicked: chooser.reject()
            }
            QmButton {
                objectName: "FolderChooserChoose"
                classes: ["accent"]
                text: qsTr("Choose this folder")
                onClicked: chooser.choose()
            }
        }
    }
}
