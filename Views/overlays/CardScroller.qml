import QtQuick
import QtQuick.Controls.Basic
import Quillmarch

// The content of a dialog's card, scrolling when the overlay leaves the card less room than the
// content needs; its bar shows while any of it is out of sight. The content sets its own margins.
Flickable {
    anchors.fill: parent
    clip: true
    contentWidth: width
    flickableDirection: Flickable.VerticalFlick
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: QmScrollBar {}
}
