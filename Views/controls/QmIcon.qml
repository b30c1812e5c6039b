import QtQuick
import Quillmarch

// An icon: a 16-unit view box holding a path from the theme, stroked (class "icon") or filled
// (class "iconfill") in the colour of the enclosing button's foreground.
PathIcon {
    property real size: 16
    width: size
    height: size
    strokeWidth: 2.1
}
