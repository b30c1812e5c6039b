pragma Singleton
import QtQuick

// The program's palette, icon geometry and shared sizes. Style classes are the components in
// controls/, which take their values from ThemeStyles.
QtObject {
    readonly property string fontFamily: "Inter"
    readonly property real fontSize: 13
    // How long the pointer rests on an item before its tool tip shows: the platform's hold
    // interval, which the desktop's settings set.
    readonly property int toolTipDelay: Qt.styleHints.mousePressAndHoldInterval

    // Palette
    readonly property color appBg: "#0B0E14"
    readonly property color panelBg: "#11151D"
    readonly property color panelBorder: "#222A36"
    readonly property color textPrimary: "#E6EDF3"
    readonly property color textMuted: "#8B949E"
    readonly property color accent: "#7C5CBF"
    readonly property color accentHover: "#8E6FD0"
    readonly property color good: "#3FB950"
    readonly property color bad: "#F85149"

    // Colours shared by the panes and overlays
    readonly property color paneBg: "#FF0E131B"
    readonly property color paneBorder: "#FF1B212B"
    readonly property color splitter: "#FF1B212B"
    readonly property real splitterWidth: 6
    readonly property color floatingBg: "#E60E131B"
    readonly property color floatingBorder: "#FF2A3340"
    readonly property color secondaryGrey: "#FF8B949E"
    readonly property color placeholderText: "#FF6B7683"
    readonly property color backdrop: "#B0000000"
    readonly property color welcomeBackdrop: "#E6040609"
    readonly property color confirmMessage: "#FFC9D3DD"

    // Strips, frame list and single-frame view
    readonly property color progressTrack: "#FF1B2230"
    readonly property color stopping: "#FFE3B341"
    readonly property color focusStripBg: "#FF1A1530"
    readonly property color focusStripBorder: "#FF3B2F66"
    readonly property color heroBg: "#FF07090D"
    readonly property color reasonsText: "#FFE3B341"
    readonly property color warningsText: "#FF7FB2D8"
    readonly property color rowSelected: "#FF1E2A3C"
    readonly property color rowHover: "#FF151B25"
    // Data grids: rows, header and lines
    readonly property color gridLine: "#FF1A212C"
    readonly property color headerBg: "#FF141A23"
    readonly property color headerBorder: "#FF222A36"
    readonly property real gridRowHeight: 28
    readonly property real gridHeaderHeight: 34
    readonly property real gridFontSize: 12

    // Scroll bars' handles
    readonly property color scrollHandle: "#FF3A4350"
    readonly property color scrollHandleHover: "#FF4E5866"
    readonly property color scrollHandlePressed: "#FF626D7C"

    // Drop-down lists and tick boxes, in the text box's colours
    readonly property color comboBg: "#FF0C1017"
    readonly property color comboHover: "#FF121822"
    readonly property color comboPressed: "#FF161C26"
    readonly property color comboBorder: "#FF2A3340"

    // Icons: path markup in a 24 x 24 box. Icon* are stroked, FillIcon* filled.
    readonly property string iconFolder: "M3,6.5 C3,5.7 3.7,5 4.5,5 L9,5 L11,7 L19.5,7 C20.3,7 21,7.7 21,8.5 L21,17.5 C21,18.3 20.3,19 19.5,19 L4.5,19 C3.7,19 3,18.3 3,17.5 Z"
    readonly property string iconTickList: "M10,6 L20,6 M10,12 L20,12 M10,18 L20,18 M3.5,6 L5,7.5 L7.5,4.5 M3.5,12 L5,13.5 L7.5,10.5 M3.5,18 L5,19.5 L7.5,16.5"
    readonly property string iconSubfolders: "M5,3 L5,15.5 C5,16.9 6.1,18 7.5,18 L12,18 M5,10 L12,10 M13,8 L20,8 L20,12 L13,12 Z M13,16 L20,16 L20,20 L13,20 Z"
    readonly property string iconSingle: "M4,5 L20,5 L20,19 L4,19 Z M4,16 L9,11 L13,15 L16,12 L20,16"
    readonly property string iconGrid: "M4,4 L10.5,4 L10.5,10.5 L4,10.5 Z M13.5,4 L20,4 L20,10.5 L13.5,10.5 Z M4,13.5 L10.5,13.5 L10.5,20 L4,20 Z M13.5,13.5 L20,13.5 L20,20 L13.5,20 Z"
    readonly property string iconScreening: "M4,7 L20,7 M4,17 L20,17 M9,4 L9,10 M15,14 L15,20"
    readonly property string iconAi: "M10,3 C10.6,7.6 12.4,9.4 17,10 C12.4,10.6 10.6,12.4 10,17 C9.4,12.4 7.6,10.6 3,10 C7.6,9.4 9.4,7.6 10,3 Z M18,14 C18.3,16 18.9,16.7 21,17 C18.9,17.3 18.3,18 18,20 C17.7,18 17.1,17.3 15,17 C17.1,16.7 17.7,16 18,14 Z"
    readonly property string iconReport: "M4,20 L20,20 M7,16.5 L7,11 M11,16.5 L11,5 M15,16.5 L15,8.5 M19,16.5 L19,13"
    readonly property string iconSummary: "M5,6 L19,6 L19,10 L5,10 Z M5,14 L19,14 L19,18 L5,18 Z M8,8 L8.01,8 M8,16 L8.01,16 M12,8 L16,8 M12,16 L16,16"
    readonly property string iconTable: "M4,5 L20,5 L20,19 L4,19 Z M4,10 L20,10 M4,14.5 L20,14.5 M9.5,10 L9.5,19"
    readonly property string iconSidePanel: "M4,5 L20,5 L20,19 L4,19 Z M14.5,5 L14.5,19"
    readonly property string iconMetrics: "M4,20 L4,4 M4,20 L20,20 M7,16 L11,10 L14,13 L19,6"
    readonly property string iconClear: "M4,7 L20,7 M9.5,7 L9.5,4.5 L14.5,4.5 L14.5,7 M6.5,7 L7.5,19.5 L16.5,19.5 L17.5,7 M10.5,11 L10.5,16 M13.5,11 L13.5,16"
    readonly property string iconChevronDown: "M6,9 L12,15 L18,9"
    readonly property string iconTick: "M5,12.5 L10,17.5 L19,7"
    // Drawn, not typed: the UI font has no glyph for these symbols.
    readonly property string iconCross: "M6,6 L18,18 M18,6 L6,18"
    readonly property string iconInfo: "M12,3 C16.97,3 21,7.03 21,12 C21,16.97 16.97,21 12,21 C7.03,21 3,16.97 3,12 C3,7.03 7.03,3 12,3 Z M12,11 L12,16.5 M12,7.5 L12,7.51"
    readonly property string iconKeyboard: "M3,6.5 L21,6.5 L21,17.5 L3,17.5 Z M6.5,10 L6.51,10 M10,10 L10.01,10 M14,10 L14.01,10 M17.5,10 L17.51,10 M7.5,14 L16.5,14"
    readonly property string iconPencil: "M4,20 L4.8,15.8 L15.5,5.1 L18.9,8.5 L8.2,19.2 Z M13.4,7.2 L16.8,10.6"
    readonly property string iconChevronRight: "M9,6 L15,12 L9,18"
    readonly property string iconWhiskers: "M4,13 L9,8 M10,19 L15,14 M15,10 L20,5"
    readonly property string iconRing: "M12,5 C15.87,5 19,8.13 19,12 C19,15.87 15.87,19 12,19 C8.13,19 5,15.87 5,12 C5,8.13 8.13,5 12,5 Z"
    readonly property string fillIconPlay: "M8,5.5 L18.5,12 L8,18.5 Z"
    readonly property string fillIconStop: "M7,7 L17,7 L17,17 L7,17 Z"
}
