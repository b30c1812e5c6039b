import QtQuick
import QtQuick.Layouts
import Quillmarch

// One filter of "What you kept": its name, the bar of kept and lost time, the times.
RowLayout {
    id: row
    required property QtObject modelData
    spacing: 12
    QmText {
        Layout.preferredWidth: 26
        Layout.maximumWidth: 26
        clip: true
        classes: ["muted"]
        font.weight: Font.DemiBold
        text: row.modelData.filter
    }
    SegmentBar {
        objectName: "KeptBar"
        Layout.fillWidth: true
        Layout.preferredHeight: 16
        item: row.modelData
    }
    Row {
        objectName: "KeptTimes"
        spacing: 4
        QmText { font.weight: Font.DemiBold; text: row.modelData.keptText }
        QmText { classes: ["muted"]; text: row.modelData.shotText }
    }
}
