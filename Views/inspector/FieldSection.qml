import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Quillmarch

// How the stars change across the field: nine region tiles, the FWHM map with its legend and the
// map's one-line description.
ColumnLayout {
    id: section
    objectName: "FieldSection"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel
    readonly property var tiles: vm?.regionTiles ?? []
    readonly property bool hasTiles: tiles.length > 0
    readonly property bool hasMap: (vm?.fieldMap ?? null) !== null
    spacing: 8
    visible: vm?.hasOptics ?? false

    QmText { text: qsTr("ACROSS THE FIELD"); classes: ["label"] }
    // Equal cells, three to a line, each as wide as a third of the pane. The tiles come and go
    // with each frame: a positioner holds them, since a layout holding a Repeater's items keeps
    // deleted ones (Qt 6.4). The box takes its width from the pane and only its height from them.
    Item {
        objectName: "RegionTiles"
        Layout.fillWidth: true
        implicitHeight: tileGrid.implicitHeight
        visible: section.hasTiles
        Grid {
            id: tileGrid
            width: parent.width
            columns: 3
            columnSpacing: 4
            rowSpacing: 4
            Repeater {
                model: section.tiles
                RegionTileItem { width: (tileGrid.width - 2 * tileGrid.columnSpacing) / 3 }
            }
        }
    }
    QmText {
        Layout.fillWidth: true
        visible: section.hasTiles
        classes: ["muted"]
        font.pixelSize: 11
        wrapMode: Text.Wrap
        text: qsTr("The mean star of each ninth of the frame, as the preview shows it: its FWHM, and how much longer than wide it is.")
    }
    // It takes the section's width and makes its height from the map's rows and columns.
    FwhmMapView {
        objectName: "FieldMap"
        Layout.fillWidth: true
        Layout.topMargin: 6
        Layout.preferredHeight: implicitHeight
        visible: section.hasMap
        map: section.vm?.fieldMap ?? null
        HoverHandler { id: mapHover }
        ToolTip.visible: mapHover.hovered
        ToolTip.delay: 600
        ToolTip.text: qsTr("Median star size (FWHM) in each part of the frame, coloured against the frame's median")
    }
    // Centred on one line, or over two in a narrow pane.
    Item {
        objectName: "FieldMapLegend"
        Layout.fillWidth: true
        implicitHeight: legend.implicitHeight
        visible: section.hasMap
        Flow {
            id: legend
            readonly property real lineWidth: {
                let w = -spacing
                for (let i = 0; i < children.length; ++i)
                    if (children[i].width > 0) w += children[i].width + spacing
                return Math.max(0, w)
            }
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width, lineWidth)
            spacing: 10
            Repeater {
                model: [{ "colour": "#FF3A8FD6", "text": qsTr("sharper") },
                        { "colour": "#FF26313F", "text": qsTr("typical") },
                        { "colour": "#FFD9A03D", "text": qsTr("larger") },
                        { "colour": "#FFF85149", "text": qsTr("30%+ larger") }]
                Row {
                    required property var modelData
                    spacing: 4
                    Rectangle { anchors.verticalCenter: parent.verticalCenter; width: 10; height: 10; radius: 2; color: modelData.colour }
                    QmText { classes: ["muted"]; font.pixelSize: 11; text: modelData.text }
                }
            }
        }
    }
    QmText {
        objectName: "OpticsCaption"
        Layout.fillWidth: true
        visible: text !== ""
        text: section.vm?.opticsCaption ?? ""
        wrapMode: Text.Wrap
        font.pixelSize: 12
    }
}
