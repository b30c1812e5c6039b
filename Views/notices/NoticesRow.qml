import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Quillmarch

// The thin band above the status bar: what weakens the verdicts (frames not fully checked, a mix
// of setups) as one-line briefs, with the full explanations behind "Details". Hidden while there
// is nothing to tell.
Rectangle {
    id: band
    objectName: "NoticesRow"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel
    // The interface scale, which the flyout's content follows like the window's.
    property real uiScale: vm?.uiScale ?? 1

    visible: vm?.hasNotices ?? false
    implicitHeight: visible ? Math.max(checkGaps.implicitHeight, mixedRigs.implicitHeight, details.height) + 6 + 1 : 0
    color: "#FF16140F"
    Rectangle { anchors.top: parent.top; width: parent.width; height: 1; color: "#FF3A3220" }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 4
        anchors.bottomMargin: 3
        spacing: 0
        Row {
            id: checkGaps
            objectName: "CheckGapBrief"
            Layout.alignment: Qt.AlignVCenter
            Layout.rightMargin: 18
            spacing: 6
            visible: band.vm?.hasCheckGaps ?? false
            QmText { anchors.verticalCenter: parent.verticalCenter; text: "⚠"; color: "#FFE3B341" }
            QmText {
                anchors.verticalCenter: parent.verticalCenter
                text: band.vm?.checkGapBrief ?? ""
                color: "#FFE3C27A"
                font.pixelSize: 11
            }
        }
        Row {
            id: mixedRigs
            objectName: "MixedRigBrief"
            Layout.alignment: Qt.AlignVCenter
            Layout.fillWidth: false
            spacing: 6
            visible: band.vm?.hasMixedRigs ?? false
            // Drawn: the UI font has no circled i.
            QmIcon {
                objectName: "MixedRigIcon"
                anchors.verticalCenter: parent.verticalCenter
                size: 14
                strokeWidth: 2
                path: Theme.iconInfo
                color: "#FF7FB2D8"
            }
            QmText {
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, Math.max(40, band.width - checkGaps.width - 200))
                text: band.vm?.mixedRigBrief ?? ""
                color: "#FF9FC2DC"
                font.pixelSize: 11
                elide: Text.ElideRight
            }
        }
        Item { Layout.fillWidth: true }
        QmButton {
            id: details
            objectName: "NoticesDetailsButton"
            Layout.alignment: Qt.AlignVCenter
            text: qsTr("Details")
            font.pixelSize: 11
            leftPadding: 10; rightPadding: 10; topPadding: 0; bottomPadding: 0
            implicitHeight: 22
            height: 22
            background: Rectangle {
                color: details.hovered ? Theme.rowHover : "#00FFFFFF"
                radius: 4
                FocusRing { look: details.look.part }
            }
            onClicked: flyout.visible ? flyout.close() : flyout.open()
        }
    }

    // Above the button, its right edge on the button's. It lives in the pop-up layer, which is
    // scaled like the window, so its content takes the interface scale with it. Placed by the
    // size its content asks for: the toolkit trims a pop-up that does not fit the window, and a
    // place that followed the trimmed size would move it, trim it again and never settle.
    Popup {
        id: flyout
        objectName: "NoticesFlyout"
        parent: details
        x: details.width - implicitWidth
        y: -implicitHeight - 4
        padding: 12
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        background: Rectangle {
            color: Theme.panelBg
            border.color: Theme.comboBorder
            radius: 8
        }
        // A fixed width: the texts wrap the same however much of the flyout is shown.
        contentItem: Column {
            id: sections
            spacing: 12
            Column {
                objectName: "CheckGapSection"
                width: 440
                spacing: 4
                visible: band.vm?.hasCheckGaps ?? false
                QmText { text: qsTr("Not fully checked"); classes: ["label"] }
                QmText {
                    width: parent.width
                    text: band.vm?.checkGapNotice ?? ""
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    lineHeightMode: Text.FixedHeight
                    lineHeight: 19
                    color: "#FFE3C27A"
                }
                // The frames themselves; a click selects one and shows it in the list.
                ListView {
                    id: gapFrames
                    objectName: "CheckGapFrames"
                    width: parent.width
                    height: Math.min(contentHeight, 8 * 22)
                    visible: count > 0
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: band.vm?.checkGapFrames ?? null
                    ScrollBar.vertical: QmScrollBar {}
                    delegate: Rectangle {
                        id: entry
                        required property QtObject row
                        required property string name
                        required property string gaps
                        required property int index
                        objectName: "CheckGapFrame_" + index
                        width: ListView.view.width
                        height: 22
                        radius: 4
                        color: row?.isSelected ? Theme.rowSelected : entryHover.hovered ? Theme.rowHover : "#00FFFFFF"
                        Row {
                            anchors.left: parent.left
                            anchors.leftMargin: 6
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 8
                            QmText { text: entry.name; font.pixelSize: 12; color: Theme.textPrimary }
                            QmText { text: entry.gaps; font.pixelSize: 12; classes: ["muted"] }
                        }
                        HoverHandler { id: entryHover; cursorShape: Qt.PointingHandCursor }
                        TapHandler { onTapped: band.vm?.showFrame(entry.row) }
                    }
                }
            }
            Column {
                objectName: "MixedRigSection"
                width: 440
                spacing: 4
                visible: band.vm?.hasMixedRigs ?? false
                QmText { text: qsTr("Several setups"); classes: ["label"] }
                QmText {
                    width: parent.width
                    text: band.vm?.mixedRigNotice ?? ""
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    lineHeightMode: Text.FixedHeight
                    lineHeight: 19
                    color: "#FF9FC2DC"
                }
            }
        }
    }
}
