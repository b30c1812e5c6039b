import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Quillmarch

// The second surface of the centre column: sign in, set the tags, then match, fix and upload the
// scanned groups.
Item {
    id: surface
    objectName: "UploadSurface"
    property QtObject viewModel: null
    readonly property QtObject batch: viewModel?.batch ?? null
    readonly property QtObject publish: viewModel?.publish ?? null

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 0

        Column {
            Layout.fillWidth: true
            Layout.bottomMargin: 10
            spacing: 1
            QmText {
                text: qsTr("Upload to Quillmarch")
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
            QmText {
                objectName: "GroupingStatus"
                width: parent.width
                classes: ["muted"]
                wrapMode: Text.Wrap
                text: surface.batch?.status ?? ""
            }
        }
        AccountCard {
            Layout.fillWidth: true
            Layout.bottomMargin: 10
            publish: surface.publish
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.bottomMargin: 6
            spacing: 0
            Item { Layout.fillWidth: true }
            QmText {
                Layout.leftMargin: 12
                Layout.rightMargin: 8
                Layout.alignment: Qt.AlignVCenter
                classes: ["muted"]
                text: qsTr("Tags")
            }
            QmTextField {
                objectName: "TagsBox"
                Accessible.name: qsTr("Tags")
                Layout.minimumWidth: 180
                implicitHeight: 30
                placeholderText: qsTr("comma, separated")
                text: surface.publish?.labels ?? ""
                onTextEdited: if (surface.publish) surface.publish.labels = text
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            BulkBar {
                id: bulk
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.topMargin: 4
                batch: surface.batch
            }
            BatchGrid {
                anchors.fill: parent
                // Clear of the bulk bar at any font size or scale.
                anchors.topMargin: Math.max(52, bulk.implicitHeight + 12)
                anchors.bottomMargin: 8
                batch: surface.batch
            }
        }
        UploadFooter {
            Layout.fillWidth: true
            batch: surface.batch
        }
    }
}
