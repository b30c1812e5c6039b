import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Quillmarch

// One threshold: label, slider and value in columns 118, *, 46, with a hint under the slider.
// The slider writes the view model at every step; the window holds the re-judge until release.
ColumnLayout {
    id: row
    property string label: ""
    property real value: 0
    property real from: 0
    property real to: 1
    property real step: 0.1
    property string valueText: ""
    property string tip: ""
    property string hint: ""
    // The unit line of "Max FWHM" replaces the hint, under the slider where it fits there.
    default property alias below: belowSlot.data
    property real belowIndent: 128
    signal moved(real value)
    spacing: 0

    Item {
        Layout.fillWidth: true
        implicitHeight: 28
        HoverHandler { id: hover }
        ToolTip.visible: hover.hovered && row.tip !== ""
        ToolTip.delay: 600
        ToolTip.text: row.tip
        RowLayout {
            anchors.fill: parent
            spacing: 10
            QmText {
                Layout.preferredWidth: 118
                Layout.alignment: Qt.AlignVCenter
                text: row.label
            }
            QmSlider {
                objectName: row.objectName + "Slider"
                Accessible.name: row.label
                Layout.fillWidth: true
                Layout.topMargin: -6
                Layout.bottomMargin: -6
                from: row.from
                to: row.to
                stepSize: row.step
                value: row.value
                onMoved: row.moved(value)
            }
            QmText {
                objectName: row.objectName + "Value"
                Layout.preferredWidth: 46
                Layout.alignment: Qt.AlignVCenter
                horizontalAlignment: Text.AlignRight
                font.weight: Font.DemiBold
                text: row.valueText
            }
        }
    }
    QmText {
        Layout.fillWidth: true
        Layout.leftMargin: 128
        Layout.topMargin: -4
        Layout.bottomMargin: 4
        visible: row.hint !== ""
        text: row.hint
        classes: ["muted"]
        font.pixelSize: 11
        wrapMode: Text.Wrap
    }
    Item {
        id: belowSlot
        Layout.fillWidth: true
        Layout.leftMargin: row.belowIndent
        Layout.bottomMargin: 4
        visible: children.length > 0
        implicitHeight: childrenRect.height
    }
}
