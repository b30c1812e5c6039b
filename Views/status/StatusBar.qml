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
            QmText { objectName: "FrameCountText"; text: bar.vm?.frameCount ?? 0; font.weight: Font.DemiBold; font.pixelSize: 12 }
            QmText { text: qsTr("frames"); classes: ["muted"]; anchors.verticalCenter: parent.verticalCenter }
            QmText { text: "·"; classes: ["muted"]; anchors.verticalCenter: parent.verticalCenter }
            QmText { text: bar.vm?.goodCount ?? 0; font.weight: Font.DemiBold; font.pixelSize: 12; color: Theme.good }
            QmText { text: qsTr("good"); classes: ["muted"]; anchors.verticalCenter: parent.verticalCenter }
            QmText { text: "·"; classes: ["muted"]; anchors.verticalCenter: parent.verticalCenter }
            QmText { text: bar.vm?.badCount ?? 0; font.weight: Font.DemiBold; font.pixelSize: 12; color: Theme.bad }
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
            ToolTip.visible: hovered && !cacheFlyout.visible
            ToolTip.text: qsTr("Frames scanned before are kept here and not read again while unchanged")
            onClicked: cacheFlyout.open()

            Popup {
                id: cacheFlyout
                objectName: "StoredScansFlyout"
                // Above the button, right edges aligned. Placed by the size its content asks for: the
                // toolkit trims a pop-up that does not fit the window, and a place that followed the
                // trimmed size would move it, trim it again and never settle.
                x: cacheButton.width - implicitWidth
                y: -implicitHeight - 6
                padding: 12
                background: Rectangle { color: Theme.panelBg; border.color: Theme.panelBorder; radius: 8 }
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
            ToolTip.visible: hovered
            ToolTip.text: qsTr("←/→ or J/K step · P/X/U approve/reject/auto · Ctrl+O browse · Ctrl+Enter scan · Esc cancel")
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
