import QtQuick
import Quillmarch
import QtQuick.Controls.Basic

// A choice of a segmented group whose checked state follows the view model one way: a click
// only runs `command` (with `parameter`), and the view model's flag checks it.
QmToggleButton {
    id: toggle
    property QtObject command: null
    property var parameter: undefined
    classes: ["seg"]
    checkable: false
    enabled: command?.canExecute ?? false
    onClicked: command?.execute(parameter)
}
