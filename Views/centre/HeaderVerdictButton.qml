import QtQuick
import QtQuick.Controls.Basic
import Quillmarch

// One of the single-frame view's hand-verdict buttons.
QmButton {
    id: button
    property QtObject command: null
    property string tip: ""
    font.pixelSize: 11
    leftPadding: 8; rightPadding: 8; topPadding: 2; bottomPadding: 2
    enabled: command?.canExecute ?? false
    onClicked: command?.execute()
    ToolTip.visible: hovered
    ToolTip.text: tip
    ToolTip.delay: 600
}
