import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Quillmarch

// The bottom band: status message, counts, the stored-scans button, the shortcut hint and the
// interface scale.
Rectangle {
    id: bar
    objectName: "StatusBar"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel
    // The interface scales to choose from.
    property var offeredScales: []

    implicitHeight: row.implicitHeight + 14
    color: Theme.paneBg
    Rectangle { anchors.top: parent.top; width: parent.width; height: 1; color: Theme.paneBorder }
    // The bar is solid: a press on its empty parts must not reach an overlay's backdrop below it.
    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 7
        anchors.bottomMargin: 7
        spacing: 0

        QmText {
            id: statusText
            objectName: "StatusText"
            Layout.fillWidth: true
            text: bar.vm?.status ?? ""
            color: bar.vm?.statusBrush ?? Theme.textPrimary
            elide: Text.ElideRight
            HoverHandler { id: statusHover }
            ToolTip.visible: statusHover.hovered && text !== ""
            ToolTip.text: text
        }

        // The status message gives way to the parts beside it; they keep their width, so in a
        // window too narrow for all of them nothing is printed over anything else.
        Row {
            Layout.leftMargin: 16
            Layout.minimumWidth: implicitWidth
            spacing: 7
            // Read as one line: "12 frames · 9 good · 3 rejected".
            Accessible.role: Accessible.StaticText
            Accessible.name: qsTr("%1 frames · %2 good · %3 rejected").arg(bar.vm?.frameCount ?? 0).arg(bar.vm?.goodCount ?? 0).arg(bar.vm?.badCount ?? 0)
            // Each count keeps the width of five digits, so the parts beside it do not move.
            TextMetrics { id: countRoom; font.family: Theme.fontFamily; font.weight: Font.DemiBold; font.pixelSize: 12; text: "00000" }
            QmText { objectName: "FrameCountText"; text: bar.vm?.frameCount ?? 0; font.weight: Font.DemiBold; font.pixelSize: 12; width: Math.max(implicitWidth, countRoom.advanceWidth); horizontalAlignment: Text.AlignRight }
            QmText { text: qsTr("frames"); classes: ["muted"]; anchors.verticalCenter: parent.verticalCenter }
            QmText { text: "·"; classes: ["muted"]; anchors.verticalCenter: parent.verticalCenter }
            QmText { objectName: "GoodCountText"; text: bar.vm?.goodCount ?? 0; font.weight: Font.DemiBold; font.pixelSize: 12; color: Theme.good; width: Math.max(implicitWidth, countRoom.advanceWidth); horizontalAlignment: Text.AlignRight }
            QmText { text: qsTr("good"); classes: ["muted"]; anchors.verticalCenter: parent.verticalCenter }
            QmText { text: "·"; classes: ["muted"]; anchors.verticalCenter: parent.verticalCenter }
            QmText { objectName: "BadCountText"; text: bar.vm?.badCount ?? 0; font.weight: Font.DemiBold; font.pixelSize: 12; color: Theme.bad; width: Math.max(implicitWidth, countRoom.advanceWidth); horizontalAlignment: Text.AlignRight }
            QmText { text: qsTr("rejected"); classes: ["muted"]; anchors.verticalCenter: parent.verticalCenter }
        }

        QmButton {
            id: cacheButton
            objectName: "StoredScansButton"
            Layout.leftMargin: 14
            Layout.rightMargin: 8
            Layout.minimumWidth: implicitWidth
            visible: bar.vm?.hasScanCache ?? false
            leftPadding: 8; rightPadding: 8; topPadding: 2; bottomPadding: 2
            implicitHeight: Math.max(24, implicitContentHeight + topPadding + bottomPadding)
            font.pixelSize: 12
            background: FocusRing { look: cacheButton.look.part }
            contentItem: Row {
                spacing: 6
                QmText { text: qsTr("STORED SCANS"); classes: ["label"]; anchors.verticalCenter: parent.verticalCenter }
                QmText { text: bar.vm?.cacheSummary ?? ""; classes: ["muted"]; anchors.verticalCenter: parent.verticalCenter }
            }
            tip: qsTr("Frames scanned before are kept here and not read again while unchanged")
            ToolTip.visible: (hovered || visualFocus) && !cacheFlyout.visible
            Accessible.name: qsTr("Stored scans: %1").arg(bar.vm?.cacheSummary ?? "")
            onClicked: cacheFlyout.openFrom(cacheButton)
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()

            StatusFlyout {
                id: cacheFlyout
                objectName: "StoredScansFlyout"
                firstStop: forgetButton
                // Above the button, right edges aligned. Placed by the size its content asks for: the
                // toolkit trims a pop-up that does not fit the window, and a place that followed the
                // trimmed size would move it, trim it again and never settle.
                // A fixed width: the text wraps the same however much of the flyout is shown.
                contentItem: Column {
                    spacing: 10
                    QmText {
                        width: 300
                        wrapMode: Text.WordWrap
                        classes: ["muted"]
                        text: qsTr("Every scanned frame's header and measurements are stored, so a frame that has not changed since is not read again - a rescan of a large collection takes seconds. Threshold changes still apply to stored frames.")
                    }
                    QmButton {
                        id: forgetButton
                        objectName: "ForgetStoredScansButton"
                        width: 300
                        classes: ["danger"]
                        text: qsTr("Forget all stored scans")
                        enabled: bar.vm?.forgetScanCacheCommand?.canExecute ?? false
                        onClicked: { cacheFlyout.close(); bar.vm?.forgetScanCacheCommand.execute() }
                    }
                }
            }
        }

        QmButton {
            id: keysButton
            objectName: "KeysButton"
            Layout.rightMargin: 8
            Layout.minimumWidth: implicitWidth
            iconPath: Theme.iconKeyboard
            leftPadding: 8; rightPadding: 8; topPadding: 1; bottomPadding: 1
            implicitHeight: Math.max(24, implicitContentHeight + topPadding + bottomPadding)
            background: FocusRing { look: keysButton.look.part }
            tip: qsTr("←/→ or J/K step · P/X/U approve/reject/auto · Ctrl+O browse · Ctrl+Enter scan · Esc cancel")
            ToolTip.visible: (hovered || visualFocus) && !keysFlyout.visible
            Accessible.name: qsTr("Keyboard shortcuts")
            onClicked: keysFlyout.openFrom(keysButton)
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()

            // The shortcuts as a list that stays open, for the keyboard and a screen reader.
            StatusFlyout {
                id: keysFlyout
                objectName: "KeysFlyout"
                contentItem: Grid {
                    objectName: "KeysList"
                    columns: 2
                    columnSpacing: 14
                    rowSpacing: 6
                    Repeater {
                        // A key, then what it does.
                        model: [
                            qsTr("← / → or J / K"), qsTr("Previous or next frame"),
                            qsTr("↑ / ↓"), qsTr("Previous or next frame; a line of tiles in the contact sheet"),
                            qsTr("Page Up / Page Down"), qsTr("A page of frames; scrolls the report and the inspector"),
                            qsTr("Home / End"), qsTr("First or last frame; top or end of the report and the inspector"),
                            qsTr("P / X / U"), qsTr("Approve, reject, or back to the automatic verdict"),
                            qsTr("Space"), qsTr("Play the frames one after another (single frame)"),
                            qsTr("Menu or Shift+F10"), qsTr("The frame's menu"),
                            qsTr("Ctrl+O"), qsTr("Choose a folder"),
                            qsTr("Ctrl+Enter or F5"), qsTr("Scan"),
                            qsTr("Esc"), qsTr("Stop the scan or the playback; close what is open")
                        ]
                        delegate: QmText {
                            required property var modelData
                            required property int index
                            readonly property bool isKey: index % 2 === 0
                            width: isKey ? implicitWidth : Math.min(implicitWidth, 300)
                            wrapMode: Text.Wrap
                            classes: isKey ? [] : ["muted"]
                            font.weight: isKey ? Font.DemiBold : Font.Normal
                            text: modelData
                        }
                    }
                }
            }
        }

        Row {
            Layout.rightMargin: 14
            Layout.minimumWidth: implicitWidth
            spacing: 6
            QmText { text: qsTr("SCALE"); classes: ["label"]; anchors.verticalCenter: parent.verticalCenter }
            QmComboBox {
                id: scaleBox
                objectName: "ScaleBox"
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: 84
                // Only the scales whose minimum window the screen holds.
                model: bar.offeredScales
                currentIndex: bar.offeredScales.indexOf(bar.vm?.uiScale ?? 1)
                format: entry => ViewFormat.scalePercent(entry)
                onActivated: index => { if (bar.vm) bar.vm.uiScale = bar.offeredScales[index] }
                // Not over its own open list.
                ToolTip.visible: hovered && !popup.visible
                ToolTip.text: qsTr("Make the whole interface larger on a HiDPI screen")
            }
        }
    }
}
