import QtQuick
import QtQuick.Controls.Basic
import Quillmarch

// The boxes floating over the frame picture: the overlay switches and their legend at the top
// left, playback and blink beside the zoom controls at the bottom right, and the badge naming the
// pinned blink reference at the top right.
Item {
    id: overlays
    objectName: "ViewportOverlays"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel
    // The picture's zoom and pan (a FrameViewport).
    property QtObject zoom: null
    readonly property alias motion: motion
    readonly property bool hasSelection: vm?.hasSelection ?? false

    BlinkPlayback {
        id: motion
        objectName: "BlinkPlayback"
        viewModel: overlays.vm
    }

    // Top left: the switches, and the legend of what they draw.
    Column {
        id: leftColumn
        objectName: "OverlayLeftColumn"
        x: 8
        y: 8
        spacing: 8
        visible: overlays.hasSelection
        HudBox {
            id: switchBox
            objectName: "OverlaySwitchBox"
            spacing: 3
            maxWidth: overlays.width - 16
            // The switches with their words on one line.
            readonly property real wordsWidth: whiskersWords.advanceWidth + profileStarsWords.advanceWidth + 4 * 7 + 3 + chrome
            TextMetrics { id: whiskersWords; font.family: Theme.fontFamily; font.pixelSize: 11; text: whiskers.text }
            TextMetrics { id: profileStarsWords; font.family: Theme.fontFamily; font.pixelSize: 11; text: profileStars.text }
            // In a narrow viewport the switches show their icons alone (the tool tips name them),
            // so the reference badge keeps room beside them and the boxes below keep theirs.
            readonly property bool compact: wordsWidth + 16 > overlays.width
                                            || (badge.visible && 8 + wordsWidth + 8 + 120 + 10 > overlays.width)
            HudToggle {
                id: whiskers
                objectName: "WhiskersToggle"
                text: qsTr("Whiskers")
                iconPath: switchBox.compact ? Theme.iconWhiskers : ""
                showText: !switchBox.compact
                checkable: false
                checked: overlays.vm?.showWhiskers ?? false
                onClicked: if (overlays.vm) overlays.vm.showWhiskers = !checked
                ToolTip.text: qsTr("Overlay each star's elongation on the preview")
            }
            HudToggle {
                id: profileStars
                objectName: "ProfileStarsToggle"
                text: qsTr("Profile stars")
                iconPath: switchBox.compact ? Theme.iconRing : ""
                showText: !switchBox.compact
                checkable: false
                checked: overlays.vm?.showProfileStars ?? false
                onClicked: if (overlays.vm) overlays.vm.showProfileStars = !checked
                ToolTip.text: qsTr("Ring the stars used for the ellipticity and the star profile - the brightest unsaturated ones, at most 300")
            }
        }
        Rectangle {
            objectName: "OverlayLegend"
            visible: (overlays.vm?.showWhiskers ?? false) || (overlays.vm?.showProfileStars ?? false)
            width: legend.implicitWidth + 16 + 2
            height: legend.implicitHeight + 8 + 2
            color: Theme.floatingBg
            border.color: Theme.floatingBorder
            border.width: 1
            radius: 7
            Column {
                id: legend
                x: 9
                y: 5
                spacing: 3
                LegendRow {
                    visible: overlays.vm?.showWhiskers ?? false
                    text: qsTr("round star")
                    Rectangle { y: 4; width: 14; height: 3; radius: 2; color: "#FF3CE63C" }
                }
                LegendRow {
                    visible: overlays.vm?.showWhiskers ?? false
                    text: qsTr("elongated / trailed")
                    Rectangle { y: 4; width: 14; height: 3; radius: 2; color: "#FFFF4040" }
                }
                LegendRow {
                    objectName: "ProfileRingLegend"
                    visible: overlays.vm?.showProfileStars ?? false
                    text: qsTr("used for profile")
                    Rectangle { width: 11; height: 11; radius: 6; color: "transparent"; border.color: "#FF5AAAD2"; border.width: 2 }
                }
            }
        }
    }

    // Bottom right: playback and blink, then zoom; the zoom box goes below the playback box when
    // both do not fit one line, and the playback box wraps its controls in a narrow viewport.
    // Both keep to the right edge.
    Item {
        id: bottomBoxes
        objectName: "BottomBoxes"
        anchors.fill: parent
        anchors.margins: 8
        visible: overlays.hasSelection
        // One line when both fit side by side, else the zoom box goes below the playback box.
        readonly property bool oneLine: playBox.lineWidth + playBox.chrome + 8 + zoomBox.implicitWidth <= width

        HudBox {
            id: zoomBox
            objectName: "ZoomBox"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            spacing: 2
            maxWidth: bottomBoxes.width
            HudButton {
                objectName: "ZoomOutButton"
                text: "\u2212"
                ToolTip.text: qsTr("Zoom out")
                onClicked: overlays.zoom.zoomOut()
            }
            QmText {
                objectName: "ZoomLabel"
                width: 38
                height: 22
                text: overlays.zoom?.zoomLabel ?? "Fit"
                font.pixelSize: 11
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            HudButton {
                objectName: "ZoomInButton"
                text: "+"
                ToolTip.text: qsTr("Zoom in")
                onClicked: overlays.zoom.zoomIn()
            }
            HudButton {
                objectName: "ZoomFitButton"
                text: qsTr("Fit")
                ToolTip.text: qsTr("Fit to window")
                onClicked: overlays.zoom.fitAfterPreview(overlays.vm)
            }
            HudButton {
                objectName: "ZoomActualButton"
                text: "1:1"
                ToolTip.text: qsTr("Render at actual pixel size")
                onClicked: overlays.zoom.actualSizeAfterPreview(overlays.vm)
            }
        }
        HudBox {
            id: playBox
            objectName: "PlaybackBox"
            x: bottomBoxes.oneLine ? zoomBox.x - 8 - width : parent.width - width
            y: bottomBoxes.oneLine ? zoomBox.y : zoomBox.y - 8 - height
            spacing: 3
            maxWidth: bottomBoxes.width
            // Playback and the blink reference are two groups: in a narrow viewport the reference
            // group takes a line of its own and the rule between them goes.
            lineWidth: playGroup.width + 3 + groupRule.width + 3 + refGroup.width
            Row {
                id: playGroup
                spacing: 3
                HudToggle {
                    objectName: "PlayToggle"
                    text: "\u25B6 " + qsTr("Play")
                    checkable: false
                    checked: motion.playing
                    onClicked: motion.playToggled(!motion.playing)
                    ToolTip.text: qsTr("Run the frames in the list as a movie - the fastest way to spot a cloud passage or focus drifting (Space)")
                }
                QmComboBox {
                    objectName: "SpeedBox"
                    width: 92
                    implicitHeight: 22
                    font.pixelSize: 11
                    leftPadding: 7
                    model: [qsTr("Slow"), qsTr("Normal"), qsTr("Fast")]
                    currentIndex: motion.speedIndex
                    onActivated: index => motion.speedIndex = index
                    // Not over its own open list.
                    ToolTip.visible: hovered && !popup.visible
                    ToolTip.delay: 600
                    ToolTip.text: qsTr("Playback speed")
                }
            }
            Item {
                id: groupRule
                width: 9
                height: 22
                visible: playBox.oneLine
                Rectangle {
                    x: 4
                    y: 2
                    width: 1
                    height: 18
                    color: Theme.floatingBorder
                }
            }
            Row {
                id: refGroup
                spacing: 3
                HudButton {
                    objectName: "PinRefButton"
                    text: qsTr("Pin ref")
                    ToolTip.text: qsTr("Store this frame as the blink reference")
                    onClicked: motion.pinReference()
                }
                HudToggle {
                    objectName: "BlinkToggle"
                    text: qsTr("Blink")
                    checkable: false
                    enabled: overlays.vm?.hasReference ?? false
                    checked: motion.blinking
                    onClicked: motion.blinkToggled(!motion.blinking)
                    ToolTip.text: qsTr("Blink between the reference frame and the selected one")
                }
                HudButton {
                    objectName: "ClearRefButton"
                    visible: overlays.vm?.hasReference ?? false
                    implicitWidth: 26
                    iconPath: Theme.iconCross
                    iconSize: 10
                    ToolTip.text: qsTr("Clear the reference")
                    onClicked: motion.clearReference()
                }
            }
        }
    }

    // Top right: the pinned reference, never dimmed; "REF" while the picture shows it. Where the
    // switches leave no room beside them, it goes below the left boxes, still at the right edge;
    // a long name loses its middle.
    Rectangle {
        id: badge
        objectName: "ReferenceBadge"
        // The room beside the switches, else the viewport's width.
        readonly property real besideRoom: overlays.width - 10 - (leftColumn.visible ? leftColumn.x + switchBox.width + 8 : 10)
        readonly property real fullWidth: (refTag.visible ? refTag.width + 8 : 0) + refLabel.implicitWidth + 22
        readonly property bool besideSwitches: besideRoom >= Math.min(fullWidth, 22 + (refTag.visible ? refTag.width + 8 : 0) + 60)
        readonly property real room: besideSwitches ? besideRoom : overlays.width - 20
        x: overlays.width - 10 - width
        y: besideSwitches ? 10 : leftColumn.y + leftColumn.height + 8
        visible: overlays.vm?.hasReference ?? false
        width: Math.min(fullWidth, room)
        height: badgeRow.implicitHeight + 8 + 2
        color: Theme.floatingBg
        border.color: Theme.floatingBorder
        border.width: 1
        radius: 8
        Row {
            id: badgeRow
            x: 11
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            Rectangle {
                id: refTag
                objectName: "RefTag"
                visible: overlays.vm?.isShowingReference ?? false
                anchors.verticalCenter: parent.verticalCenter
                width: refText.implicitWidth + 12 + 2
                height: refText.implicitHeight + 2 + 2
                color: "#FF2A2140"
                border.color: "#FF7C5CBF"
                border.width: 1
                radius: 6
                QmText {
                    id: refText
                    anchors.centerIn: parent
                    text: "REF"
                    font.pixelSize: 10
                    font.weight: Font.Bold
                    color: "#FFC0AEE8"
                }
            }
            QmText {
                id: refLabel
                objectName: "ReferenceLabel"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(0, Math.min(implicitWidth, badge.room - 22 - (refTag.visible ? refTag.width + 8 : 0)))
                text: overlays.vm?.referenceLabel ?? ""
                elide: Text.ElideMiddle
                font.pixelSize: 11
                color: "#FFA9B4C0"
            }
        }
    }
}
