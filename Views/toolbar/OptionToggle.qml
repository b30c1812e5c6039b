import QtQuick
import Quillmarch
import QtQuick.Controls.Basic

// A scan option: a "seg" toggle whose user sets bind it both ways to a boolean of the view model
// (by name: a member looked up by a computed name is not written by the compiled handler).
QmToggleButton {
    id: toggle
    classes: ["seg"]
    contentSpacing: 7
    implicitHeight: Math.max(34, implicitContentHeight + topPadding + bottomPadding)
}
