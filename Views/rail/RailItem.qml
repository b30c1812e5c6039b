import QtQuick
import QtQuick.Controls.Basic
import Quillmarch

// One node of the sessions rail at its depth: expander, folder icon, label and counts. A click
// chooses the node; the expander opens and closes it.
Rectangle {
    id: item
    required property QtObject node
    required property int depth
    required property string label
    required property bool isFolder
    required property bool hasChildren
    required property int index
    property QtObject viewModel: null
    readonly property bool selected: node !== null && viewModel?.selectedSession === node

    implicitHeight: column.implicitHeight + 6
    color: selected ? Theme.rowSelected : hover.hovered ? Theme.rowHover : "transparent"
    radius: 4

    HoverHandler { id: hover }
    MouseArea {
        anchors.fill: parent
        onClicked: if (item.viewModel && item.node) item.viewModel.selectedSession = item.node
    }

    Item {
        id: expander
        objectName: "RailExpander"
        x: item.depth * 14
        width: 14
        height: 18
        y: 3
        visible: item.hasChildren
        QmIcon {
            anchors.centerIn: parent
            size: 11
            strokeWidth: 2.6
            path: (item.node?.isExpanded ?? false) ? Theme.iconChevronDown : Theme.iconChevronRight
            color: Theme.textMuted
        }
        MouseArea {
            anchors.fill: parent
            onClicked: if (item.node) item.node.isExpanded = !item.node.isExpanded
        }
    }

    Column {
        id: column
        x: expander.x + expander.width + 2
        y: 3
        width: item.width - x - 6
        spacing: 1
        Row {
            width: parent.width
            spacing: 6
            QmIcon {
                visible: item.isFolder
                anchors.verticalCenter: parent.verticalCenter
                size: 12
                path: Theme.iconFolder
                color: Theme.textMuted
            }
            QmText {
                objectName: "RailLabel"
                width: parent.width - (item.isFolder ? 18 : 0)
                text: item.label
                font.pixelSize: 12
                font.weight: item.isFolder ? 600 : Font.Normal
                elide: Text.ElideRight
                HoverHandler { id: labelHover }
                ToolTipWait { id: labelWait; hovered: labelHover.hovered }
                ToolTip.visible: labelWait.rested
                ToolTip.text: item.label
            }
        }
        QmText {
            objectName: "RailCounts"
            width: parent.width
            classes: ["muted"]
            font.pixelSize: 11
            text: item.node?.counts ?? ""
            elide: Text.ElideRight
            HoverHandler { id: countsHover }
            ToolTipWait { id: countsWait; hovered: countsHover.hovered }
            ToolTip.visible: countsWait.rested && truncated
            ToolTip.text: text
        }
    }
}
