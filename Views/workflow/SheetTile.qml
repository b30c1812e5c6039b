import QtQuick
import QtQuick.Controls.Basic
import Quillmarch

// One frame of the contact sheet: thumbnail, star profile, short name and verdict, outlined in
// the verdict's colour; the selected frame's tile carries the "selected" look.
QmBorder {
    id: tile
    property QtObject row: null
    signal pressed(QtObject row, int button)
    signal doubleClicked(QtObject row)

    classes: (row?.isSelected ?? false) ? ["tile", "selected"] : ["tile"]
    width: 196
    height: 240

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: Theme.paneBg
        border.width: 1.5
        border.color: tile.row?.verdictForeground ?? Theme.paneBorder
        clip: true

        Rectangle {
            id: thumbBox
            x: 1.5
            y: 1.5
            width: parent.width - 3
            height: 128
            color: Theme.heroBg
            clip: true
            BitmapImage {
                id: thumb
                readonly property real fill: sourceWidth > 0 && sourceHeight > 0
                                             ? Math.max(thumbBox.width / sourceWidth, thumbBox.height / sourceHeight) : 0
                width: sourceWidth * fill
                height: sourceHeight * fill
                anchors.centerIn: parent
                smooth: true
                Binding on image {
                    when: tile.row !== null
                    value: tile.row?.thumbnail
                }
            }
            QmText {
                anchors.centerIn: parent
                classes: ["muted"]
                text: qsTr("rendering…")
                visible: !(tile.row?.isThumbnailLoaded ?? true)
            }
        }
        Column {
            id: caption
            anchors.top: thumbBox.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 9
            anchors.rightMargin: 9
            anchors.topMargin: 6
            spacing: 6
            Rectangle {
                width: 60
                height: 60
                radius: 6
                color: Theme.heroBg
                border.color: Theme.paneBorder
                border.width: 1
                clip: true
                HoverHandler { id: profileHover }
                ToolTip.visible: profileHover.hovered && Window.window !== null && (tile.row?.profileTip ?? "") !== ""
                ToolTip.text: tile.row?.profileTip ?? ""
                ToolTip.delay: 600
                BitmapImage {
                    readonly property real fit: sourceWidth > 0 && sourceHeight > 0
                                                ? Math.min(58 / sourceWidth, 58 / sourceHeight) : 0
                    anchors.centerIn: parent
                    width: sourceWidth * fit
                    height: sourceHeight * fit
                    smooth: true
                    visible: tile.row?.hasProfile ?? false
                    // Read whether shown or not: reading asks the loader for an absent profile.
                    Binding on image {
                        when: tile.row !== null
                        value: tile.row?.profile
                    }
                }
                ProgressBar {
                    anchors.centerIn: parent
                    width: 40
                    height: 4
                    padding: 0
                    indeterminate: true
                    visible: tile.row?.profilePending ?? false
                }
                QmText {
                    anchors.centerIn: parent
                    classes: ["muted"]
                    text: "-"
                    visible: tile.row?.showNoProfile ?? false
                }
            }
            Column {
                width: parent.width
                spacing: 2
                QmText {
                    width: parent.width
                    text: tile.row?.shortName ?? ""
                    font.pixelSize: 12
                    elide: Text.ElideRight
                }
                VerdictWord {
                    row: tile.row
                    pixelSize: 10
                }
            }
        }
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            cursorShape: Qt.PointingHandCursor
            onPressed: (mouse) => tile.pressed(tile.row, mouse.button)
            onDoubleClicked: tile.doubleClicked(tile.row)
        }
    }
}
