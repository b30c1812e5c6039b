import QtQuick
import QtQuick.Controls.Basic
import Quillmarch

// One clickable count of a storage-advice row; opens exactly those frames in the contact sheet.
QmButton {
    id: link
    property var pick: ({})
    property string kind: "good"
    property string tip: ""
    property QtObject viewModel: null

    objectName: "SummaryPick_" + kind
    classes: ["link", kind]
    text: pick?.text ?? ""
    enabled: pick?.any ?? false
    anchors.verticalCenter: parent ? parent.verticalCenter : undefined
    onClicked: viewModel?.openSummaryPickCommand.execute(pick)
    // A link of a summary being rebuilt may still be hovered once out of the window.
    ToolTip.visible: hovered && Window.window !== null
    ToolTip.delay: 600
    ToolTip.text: tip
}
