import QtQuick
import QtQuick.Layouts
import Quillmarch

// The greeting at start-up: the logo picture behind a shade, the program's name and what it
// does, the "Show on startup" tick and "Start scanning". A press on the picture or the texts
// falls through to the backdrop, which dismisses; the tick and the button take their own.
Item {
    id: card
    objectName: "WelcomeCard"
    property QtObject viewModel: null
    readonly property QtObject vm: viewModel
    // Enter starts, as "Start scanning" does.
    readonly property Item defaultButton: startButton

    width: 580
    // Its whole content, or the room the overlay gives it with the content scrolling over the
    // picture.
    property real roomHeight: Infinity
    height: Math.min(content.implicitHeight, roomHeight)

    // The box shadow: 26 down, soft, drawn as a few widening translucent layers.
    Repeater {
        model: 6
        Rectangle {
            required property int index
            x: -index * 4
            y: 26 - index * 4 + 6
            width: card.width + index * 8
            height: card.height + index * 8
            radius: 14 + index * 4
            color: Qt.rgba(0, 0, 0, 0.1)
        }
    }

    // The card, its picture, its shade and its top band all keep to the rounded corners: a
    // rectangular clip would let the picture's corners show past the border.
    Rectangle {
        id: frame
        anchors.fill: parent
        radius: 14
        color: Theme.panelBg

        RoundedImage {
            objectName: "WelcomeLogo"
            anchors.fill: parent
            radius: frame.radius
            source: "qrc:/assets/logo.jpg"
        }
        Rectangle {
            anchors.fill: parent
            radius: frame.radius
            gradient: Gradient {
                GradientStop { position: 0; color: "#1A11151D" }
                GradientStop { position: 0.28; color: "#4D11151D" }
                GradientStop { position: 0.46; color: "#D911151D" }
                GradientStop { position: 0.6; color: "#F211151D" }
                GradientStop { position: 1; color: "#F711151D" }
            }
        }
        // The 5-unit band along the top: the top of a rounded rectangle, cut off below.
        Item {
            width: parent.width
            height: 5
            clip: true
            Rectangle {
                objectName: "WelcomeBand"
                width: parent.width
                height: 2 * frame.radius
                radius: frame.radius
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: "#FF7C5CBF" }
                    GradientStop { position: 0.5; color: "#FF5E8BD6" }
                    GradientStop { position: 1; color: "#FF3FB950" }
                }
            }
        }

        CardScroller {
            contentHeight: content.implicitHeight
            // The card has no press of its own: a press on its picture or texts dismisses, as one
            // on the backdrop does; the tick and the button take their own.
            MouseArea {
                width: parent.width
                height: content.implicitHeight
                acceptedButtons: Qt.AllButtons
                onPressed: card.vm?.dismissWelcomeCommand.execute()
            }
            ColumnLayout {
                id: content
                width: parent.width
                spacing: 0
                Item {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 5
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 34; Layout.topMargin: 190; Layout.rightMargin: 34; Layout.bottomMargin: 4
                    spacing: 20
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 7
                        Item {
                            Layout.fillWidth: true
                            implicitHeight: title.implicitHeight + 2
                            QmText {
                                anchors.horizontalCenter: parent.horizontalCenter
                                y: 2
                                text: title.text
                                font: title.font
                                color: "#000000"
                                opacity: 0.9
                            }
                            QmText {
                                id: title
                                objectName: "WelcomeTitle"
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: "Quillmarch"
                                font.pixelSize: 30
                                font.weight: Font.Bold
                            }
                        }
                        QmText {
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            text: qsTr("Session screening for astrophotography")
                            font.pixelSize: 13
                            color: "#FFAEB8C4"
                        }
                    }
                    // A Repeater's items go into a positioner, never straight into a layout (see
                    // tests/Views/repeaters_outside_layouts.py); the box gives the layout its height only.
                    Item {
                        Layout.fillWidth: true
                        Layout.leftMargin: 10; Layout.topMargin: 2; Layout.rightMargin: 10
                        implicitHeight: points.implicitHeight
                        Column {
                            id: points
                            width: parent.width
                            spacing: 11
                            Repeater {
                                model: [qsTr("Scores every light frame and flags trailed stars, cloud glow and haze."),
                                        qsTr("Everything runs on this machine - your frames are never uploaded."),
                                        qsTr("Matches each session to your Quillmarch locations and equipment, and uploads the frame measurements.")]
                                RowLayout {
                                    required property string modelData
                                    width: points.width
                                    spacing: 0
                                    QmText {
                                        Layout.preferredWidth: 16
                                        Layout.alignment: Qt.AlignTop
                                        text: "✓"
                                        font.weight: Font.Bold
                                        color: Theme.good
                                    }
                                    QmText {
                                        Layout.fillWidth: true
                                        text: parent.modelData
                                        wrapMode: Text.Wrap
                                        color: "#FFC9D3DD"
                                    }
                                }
                            }
                        }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 34; Layout.topMargin: 14; Layout.rightMargin: 34; Layout.bottomMargin: 26
                    QmCheckBox {
                        id: showBox
                        objectName: "ShowOnStartupBox"
                        text: qsTr("Show on startup")
                        font.pixelSize: 12
                        checked: card.vm?.showWelcomeOnStartup ?? true
                        onToggled: {
                            if (card.vm) card.vm.showWelcomeOnStartup = checked
                            checked = Qt.binding(() => card.vm?.showWelcomeOnStartup ?? true)
                        }
                    }
                    QmText {
                        Layout.fillWidth: true
                        Layout.rightMargin: 14
                        horizontalAlignment: Text.AlignRight
                        text: qsTr("Esc to dismiss")
                        classes: ["muted"]
                    }
                    QmButton {
                        id: startButton
                        objectName: "StartScanningButton"
                        text: qsTr("Start scanning")
                        classes: ["accent"]
                        contentItem: Text {
                            text: startButton.text
                            font: startButton.font
                            color: startButton.foreground
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        Layout.minimumWidth: 150
                        Layout.minimumHeight: 36
                        onClicked: card.vm?.dismissWelcomeCommand.execute()
                    }
                }
            }
        }
    }
    // The one-unit border line, above the picture.
    Rectangle {
        anchors.fill: parent
        radius: 14
        color: "transparent"
        border.width: 1
        border.color: "#FF2C3644"
    }
}
