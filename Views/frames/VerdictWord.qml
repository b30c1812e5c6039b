import QtQuick
import Quillmarch

// A frame's verdict in its colour; a verdict set by hand carries a drawn pencil where the row's
// text has "✎", which the UI font has no glyph for.
Row {
    id: word
    property QtObject row: null
    property real pixelSize: 11
    readonly property bool byHand: row?.isManual ?? false
    spacing: 4
    QmText {
        objectName: "VerdictWordText"
        anchors.verticalCenter: parent.verticalCenter
        text: (word.row?.verdictText ?? "").replace(/ \u270E$/, "")
        font.pixelSize: word.pixelSize
        font.weight: Font.DemiBold
        color: word.row?.verdictForeground ?? Theme.textPrimary
        Accessible.name: word.byHand ? qsTr("%1, set by hand").arg(text) : text
    }
    QmIcon {
        objectName: "VerdictPencil"
        anchors.verticalCenter: parent.verticalCenter
        visible: word.byHand
        size: word.pixelSize
        strokeWidth: 2.4
        path: Theme.iconPencil
        color: word.row?.verdictForeground ?? Theme.textPrimary
    }
}
