import QtQuick
import Quillmarch
import QtQuick.Controls.Basic

// A scan option: a "seg" toggle bound both ways to one boolean member of the view model.
QmToggleButton {
    id: toggle
    property QtObject viewModel: null
    property string member: ""
    property string tip: ""
    classes: ["seg"]
    implicitHeight: Math.max(34, implicitContentHeight + topPadding + bottomPadding)
    checked: viewModel?.[member] ?? false
    onToggled: if (viewModel) viewModel[member] = checked
    ToolTip.visible: hovered && tip !== ""
    ToolTip.text: tip
    ToolTip.delay: 600
}
