import QtQuick
import QtQuick.Controls.Basic
import Quillmarch

// The busy strip's progress bar: 8 high, rounded, range 0 to 100, in `fill` over the track.
ProgressBar {
    id: bar
    property color fill: Theme.accent
    from: 0
    to: 100
    implicitHeight: 8
    background: Rectangle { radius: 4; color: Theme.progressTrack }
    contentItem: Item {
        clip: true
        Rectangle {
            visible: !bar.indeterminate
            width: bar.visualPosition * parent.width
            height: parent.height
            radius: 4
            color: bar.fill
        }
        Rectangle {
            id: runner
            visible: bar.indeterminate
            width: parent.width / 4
            height: parent.height
            radius: 4
            color: bar.fill
            XAnimator on x {
                running: bar.indeterminate && bar.visible
                from: -runner.width
                to: runner.parent.width
                duration: 1200
                loops: Animation.Infinite
            }
        }
    }
}
