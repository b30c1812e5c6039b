import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Quillmarch

// One reject-for tick. A click breaks the toolkit's binding of `checked`, so it is bound again to
// the view model's value at once: a refused untick is announced and shows its tick again.
QmCheckBox {
    id: box
    property bool value: false
    property string tip: ""
    signal edited(bool on)

    Layout.fillWidth: true
    Layout.preferredWidth: 1
    checked: value
    onToggled: {
        edited(checked)
        checked = Qt.binding(() => box.value)
    }
    ToolTip.visible: hovered && tip !== ""
    ToolTip.delay: 600
    ToolTip.text: tip
}
