import QtQuick
import QtQuick.Controls.Basic
import Quillmarch

// A choice among the account's records (a RecordChoices list): shows the chosen record's text or
// the placeholder, and reports a pick by its index.
ComboBox {
    id: control
    property string placeholder: ""
    property int chosenIndex: -1
    signal picked(int index)

    hoverEnabled: true
    font.family: Theme.fontFamily
    font.pixelSize: 12
    leftPadding: 10
    rightPadding: 26
    implicitHeight: 28
    textRole: "label"
    currentIndex: chosenIndex
    displayText: currentIndex >= 0 && model ? model.textAt(currentIndex) : placeholder
    onActivated: (index) => control.picked(index)
    Accessible.name: ToolTip.text !== "" ? ToolTip.text : placeholder

    contentItem: Text {
        text: control.displayText
        font: control.font
        color: control.currentIndex >= 0 ? (control.enabled ? Theme.textPrimary : Theme.textMuted) : Theme.placeholderText
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    indicator: QmIcon {
        x: control.width - width - 8
        y: (control.height - height) / 2
        size: 12
        path: Theme.iconChevronDown
        color: control.hovered ? Theme.textPrimary : Theme.textMuted
    }

    background: Rectangle {
        color: control.pressed || control.popup.visible ? Theme.comboPressed
             : control.hovered ? Theme.comboHover : Theme.comboBg
        border.color: control.visualFocus ? Theme.accent : Theme.comboBorder
        border.width: 1
        radius: 6
        FocusRing { look: ThemeStyles.look("ComboBox", [], false, false, false, control.activeFocus, control.visualFocus).control }
    }

    delegate: ItemDelegate {
        id: entry
        required property string label
        required property int index
        width: ListView.view ? ListView.view.width : control.width
        height: 26
        leftPadding: 10
        hoverEnabled: true
        highlighted: control.highlightedIndex === index
        contentItem: Text {
            text: entry.label
            font: control.font
            color: Theme.textPrimary
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        background: Rectangle {
            radius: 4
            color: entry.highlighted ? Theme.rowSelected : entry.hovered ? Theme.rowHover : "transparent"
        }
    }

    popup: Popup {
        y: control.height + 2
        width: Math.max(control.width, 200)
        implicitHeight: Math.min(contentItem.implicitHeight + 8, 320)
        padding: 4
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
        }
        background: Rectangle {
            color: Theme.panelBg
            border.color: Theme.comboBorder
            radius: 6
        }
    }
}
