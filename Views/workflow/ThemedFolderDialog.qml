import QtQuick
import QtQuick.Dialogs
import Quillmarch

// The folder dialog in the theme's colours as far as the toolkit allows. The toolkit's own dialog
// (used where the desktop has none) takes its colours from the window's palette, so the window
// wears the theme's palette while the dialog is open and gets its own back afterwards.
FolderDialog {
    id: dialog
    onVisibleChanged: {
        const w = parentWindow
        if (!w)
            return
        if (visible) {
            w.palette.window = Theme.panelBg
            // Mid grey: the path bar draws its names in this colour on a background that stays white.
            w.palette.windowText = Theme.textMuted
            w.palette.base = Theme.comboBg
            w.palette.alternateBase = Theme.paneBg
            w.palette.text = Theme.textPrimary
            // Buttons stay light with dark text: the path bar's background is always white.
            w.palette.button = Theme.confirmMessage
            w.palette.buttonText = Theme.appBg
            w.palette.highlight = Theme.accent
            w.palette.highlightedText = "#FFFFFF"
            w.palette.mid = Theme.panelBorder
            w.palette.dark = Theme.paneBorder
            w.palette.light = Theme.rowHover
            w.palette.midlight = Theme.rowSelected
            w.palette.placeholderText = Theme.placeholderText
        } else {
            w.palette = undefined
        }
    }
}
