import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Quillmarch

// The multi-folder picker: the root, a filter, the folders holding frames with their ticks, and
// "Add folders". The list's own selection (extended with Shift and Ctrl) is separate from the
// ticks; Space ticks the selected rows. The window hands the picker's keys to handleKey.
QmBorder {
    id: card
    objectName: "FolderPickerCard"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel
    readonly property QtObject picker: vm?.folderPicker ?? null

    classes: ["card"]
    padding: [20, 20, 20, 20]
    width: 640
    height: 560

    // The rows selected in the list (indexes into the shown folders) and the anchor of Shift.
    property var selection: []
    property int anchorIndex: -1
    Connections {
        target: card.picker?.folders ?? null
        ignoreUnknownSignals: true
        function onModelReset() {
            card.selection = []
            card.anchorIndex = -1
        }
    }
    // The list takes the focus once the listing it waits for has ended.
    property bool focusAfterListing: false
    Connections {
        target: card.picker
        ignoreUnknownSignals: true
        function onIsListingChanged() {
            if (!card.picker.isListing && card.focusAfterListing) {
                card.focusAfterListing = false
                card.focusList()
            }
        }
    }
    function focusWhenListed() {
        if (picker.isListing)
            focusAfterListing = true
        else
            focusList()
    }

    ThemedFolderDialog {
        id: rootDialog
        objectName: "PickerRootDialog"
        title: qsTr("Choose the folder that holds your sessions")
        onAccepted: {
            if (!card.picker)
                return
            card.picker.setRoot(ViewFormat.localPath(selectedFolder))
            card.focusWhenListed()
        }
    }
    // Opens at the root, or without one where the folder box points: the sessions are likely
    // near the folder scanned last.
    function chooseRoot() {
        if (!picker)
            return
        rootDialog.open(picker.startFolder(picker.rootExists ? picker.rootPath : (vm?.folderPath ?? "")))
    }
    // Opens the picker: lists the remembered root, or asks for one at once.
    function open() {
        if (!picker)
            return
        picker.openPicker()
        if (picker.rootExists)
            focusWhenListed()
        else
            chooseRoot()
    }
    function select(index, modifiers) {
        if (index < 0)
            return
        if ((modifiers & Qt.ShiftModifier) && anchorIndex >= 0) {
            const from = Math.min(anchorIndex, index), to = Math.max(anchorIndex, index)
            const range = []
            for (let i = from; i <= to; ++i)
                range.push(i)
            selection = range
        } else if (modifiers & Qt.ControlModifier) {
            const at = selection.indexOf(index)
            selection = at >= 0 ? selection.filter(i => i !== index) : selection.concat([index])
            anchorIndex = index
        } else {
            selection = [index]
            anchorIndex = index
        }
        list.currentIndex = index
    }
    function focusList() {
        if (list.count > 0) {
            if (selection.length === 0)
                select(0, Qt.NoModifier)
            list.positionViewAtIndex(list.currentIndex, ListView.Contain)
            Qt.callLater(() => list.forceActiveFocus())
        } else {
            filterBox.forceActiveFocus()
        }
    }
    function inside(item, ancestor) {
        for (let i = item; i; i = i.parent)
            if (i === ancestor)
                return true
        return false
    }
    // Enter adds (not on a button), Esc closes, Space in the list ticks the selected rows, Down in
    // the filter box moves into the list. True when the key was used.
    function handleKey(key, onButton) {
        if (!picker)
            return false
        const focused = Window.activeFocusItem
        if (key === Qt.Key_Return || key === Qt.Key_Enter) {
            if (onButton || !picker.hasSelection)
                return false
            picker.acceptCommand.execute()
            return true
        }
        if (key === Qt.Key_Escape) {
            picker.cancelCommand.execute()
            return true
        }
        if (key === Qt.Key_Space) {
            if (!inside(focused, list) || (focused && focused.objectName === "PickerTick"))
                return false
            picker.toggleShown(selection)
            return true
        }
        if (key === Qt.Key_Down && focused === filterBox) {
            focusList()
            return true
        }
        return false
    }

    ColumnLayout {
        width: card.width - 40
        height: card.height - 40
        spacing: 12

        QmText {
            text: qsTr("Add multiple folders")
            font.pixelSize: 15
            font.weight: Font.Bold
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 0
            QmText {
                classes: ["label"]
                text: qsTr("ROOT")
                Layout.rightMargin: 10
            }
            QmText {
                id: rootText
                objectName: "PickerRoot"
                Layout.fillWidth: true
                Layout.preferredWidth: 0
                text: card.picker ? card.picker.elidePath(card.picker.rootPath, width, font) : ""
                HoverHandler { id: rootHover }
                ToolTip.visible: rootHover.hovered
                ToolTip.text: card.picker?.rootPath ?? ""
                ToolTip.delay: 600
            }
            QmButton {
                objectName: "PickerChooseRoot"
                Layout.leftMargin: 8
                text: qsTr("Choose root…")
                onClicked: card.chooseRoot()
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 0
            QmTextField {
                id: filterBox
                objectName: "FolderPickerFilter"
                Layout.fillWidth: true
                Layout.minimumHeight: 30
                placeholderText: qsTr("Filter, e.g. M31  or  2026-09")
                text: card.picker?.filter ?? ""
                onTextEdited: if (card.picker) card.picker.filter = text
            }
            QmButton {
                objectName: "PickerTickShown"
                Layout.leftMargin: 8
                text: qsTr("Tick shown")
                onClicked: card.picker?.selectShownCommand.execute("all")
            }
            QmButton {
                objectName: "PickerClearShown"
                Layout.leftMargin: 6
                text: qsTr("Clear shown")
                onClicked: card.picker?.selectShownCommand.execute("none")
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
                objectName: "FolderPickerList"
                anchors.fill: parent
                anchors.margins: 1
                model: card.picker?.folders ?? null
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: QmScrollBar { id: listBar }
                keyNavigationEnabled: false
                Keys.onUpPressed: (event) => card.select(Math.max(0, currentIndex - 1), event.modifiers)
                Keys.onDownPressed: (event) => card.select(Math.min(count - 1, currentIndex + 1), event.modifiers)
                delegate: Rectangle {
                    id: rowItem
                    required property int index
                    required property QtObject choice
                    readonly property bool selected: card.selection.indexOf(index) >= 0
                    // Clear of the scroll bar, which shows while some folders are out of sight.
                    width: ListView.view.width - (listBar.visible ? listBar.width : 0)
                    height: 30
                    color: selected ? Theme.rowSelected : rowMouse.containsMouse ? Theme.rowHover : "transparent"
                    border.width: list.activeFocus && ListView.isCurrentItem ? 1 : 0
                    border.color: Theme.accent
                    MouseArea {
                        id: rowMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        onPressed: (mouse) => {
                            card.select(rowItem.index, mouse.modifiers)
                            list.forceActiveFocus()
                        }
                    }
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 6
                        anchors.rightMargin: 6
                        spacing: 0
                        QmCheckBox {
                            objectName: "PickerTick"
                            focusPolicy: Qt.NoFocus
                            checked: rowItem.choice.isChecked
                            onToggled: rowItem.choice.isChecked = checked
                        }
                        QmText {
                            id: pathText
                            Layout.fillWidth: true
                            text: rowItem.choice.relativePath
                            elide: Text.ElideRight
                            HoverHandler { id: pathHover }
                            ToolTip.visible: pathHover.hovered
                            ToolTip.text: rowItem.choice.fullPath
                            ToolTip.delay: 600
                        }
                        QmText {
                            classes: ["muted"]
                            Layout.leftMargin: 12
                            Layout.rightMargin: 4
                            text: rowItem.choice.frameLabel
                        }
                    }
                }
            }
            QmText {
                objectName: "PickerMessage"
                anchors.fill: parent
                anchors.margins: 20
                classes: ["muted"]
                text: card.picker?.message ?? ""
                visible: text !== ""
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 0
            ColumnLayout {
                Layout.fillWidth: true
                Layout.preferredWidth: 100
                Layout.alignment: Qt.AlignVCenter
                spacing: 2
                QmText {
                    objectName: "PickerSummary"
                    Layout.fillWidth: true
                    classes: ["muted"]
                    text: card.picker?.selectionSummary ?? ""
                }
                QmText {
                    objectName: "PickerLeftOut"
                    Layout.fillWidth: true
                    classes: ["warn"]
                    font.pixelSize: 11
                    wrapMode: Text.Wrap
                    text: card.picker?.leftOutNote ?? ""
                    visible: text !== ""
                }
                QmText {
                    classes: ["muted"]
                    font.pixelSize: 11
                    text: qsTr("↑/↓ move · Shift extends · Space ticks · Enter adds · Esc closes")
                }
            }
            QmButton {
                objectName: "PickerCancel"
                text: qsTr("Cancel")
                onClicked: card.picker?.cancelCommand.execute()
            }
            QmButton {
                objectName: "PickerAccept"
                Layout.leftMargin: 8
                classes: ["accent"]
                text: qsTr("Add folders")
                enabled: card.picker?.hasSelection ?? false
                onClicked: card.picker?.acceptCommand.execute()
            }
        }
    }
}
