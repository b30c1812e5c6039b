import QtQuick
import QtQuick.Controls.Basic
import Quillmarch

// The theme's round choice: a dark ring that fills with an accent dot when chosen, and the focus
// ring round it once Tab has brought the keyboard there.
RadioButton {
    id: control
    property real indicatorSize: 14
    property real dotSize: 6
    Accessible.name: text
    readonly property var look: ThemeStyles.look("RadioButton", [], hovered, !enabled, checked, activeFocus, visualFocus).control

    hoverEnabled: true
    spacing: 6
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontSize
    topPadding: 0
    bottomPadding: 0
    // Room for the focus ring left of the circle; none is needed after the text.
    leftPadding: 3
    rightPadding: 0

    indicator: Rectangle {
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        implicitWidth: control.indicatorSize
        implicitHeight: control.indicatorSize
        radius: width / 2
        color: Theme.comboBg
        border.width: 1
        border.color: control.checked ? Theme.accent : control.hovered ? Theme.textMuted : Theme.comboBorder
        FocusRing { look: control.look; offset: 3; cornerRadius: control.indicatorSize / 2 }
        Rectangle {
            anchors.centerIn: parent
            visible: control.checked
            width: control.dotSize
            height: control.dotSize
            radius: width / 2
            color: Theme.accent
        }
    }
    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        verticalAlignment: Text.AlignVCenter
        text: control.text
        font: control.font
        color: Theme.textPrimary
        opacity: control.enabled ? 1 : 0.4
    }
}
