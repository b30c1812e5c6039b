import QtQuick
import Quillmarch
import QtQuick.Controls.Basic

// The theme's drop-down list: a dark box like the text box, a chevron, and a dark pop-up whose
// entries read `format(entry)`.
ComboBox {
    id: control
    // How an entry of the model reads in the box and in the list.
    property var format: entry => String(entry)

    hoverEnabled: true
    font.family: Theme.fontFamily
    font.pixelSize: 12
    leftPadding: 10
    rightPadding: 26
    implicitHeight: 26
    displayText: currentIndex >= 0 ? format(currentValue) : ""
    // Named for a screen reader by its tool tip, which says what it chooses.
    Accessible.name: ToolTip.text !== "" ? ToolTip.text : displayText

    contentItem: Text {
        text: control.displayText
        font: control.font
        color: control.enabled ? Theme.textPrimary : Theme.textMuted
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
        required property var modelData
        required property int index
        width: ListView.view ? ListView.view.width : control.width
        height: 26
        leftPadding: 10
        hoverEnabled: true
        highlighted: control.highlightedIndex === index
        contentItem: Text {
            text: control.format(entry.modelData)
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

    // Below the box when the list fits in the window, else above it. Worked out in window pixels:
    // the toolkit's own check ignores the interface scale and would let the list run off the foot.
    function listFitsBelow(listHeight) {
        const top = control.mapToItem(null, 0, 0).y
        const bottom = control.mapToItem(null, 0, control.height).y
        const scale = control.height > 0 ? (bottom - top) / control.height : 1
        return bottom + (listHeight + 2) * scale <= (control.Window.height || Infinity)
    }

    // Placed by the height its rows ask for, not by its height: the toolkit trims a list that
    // does not fit the window, and a side chosen by the trimmed height would flip it for ever.
    popup: Popup {
        y: control.listFitsBelow(implicitHeight) ? control.height + 2 : -implicitHeight - 2
        width: control.width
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
