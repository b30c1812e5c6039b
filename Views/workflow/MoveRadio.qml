import QtQuick
import Quillmarch

// A radio button of the move dialog's modes: the theme's round choice, a size up.
QmRadioButton {
    indicatorSize: 16
    dotSize: 8
    topPadding: 6
    bottomPadding: 6
}
