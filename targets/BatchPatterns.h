#pragma once
// The fixed patterns of frame and folder names that target guessing meets.
#include <QRegularExpression>

namespace qm {

class BatchPatterns {
public:
    // "Light_<target>_300s_Bin1…" as capture programs write it; group "target".
    static const QRegularExpression& CaptureFileName();
    // A mosaic panel index: "3", "1-2".
    static const QRegularExpression& PanelIndexPattern();
    // A name that is nothing but a panel designation: "Panel 3", "pane_1-2".
    static const QRegularExpression& PanelPattern();
    // A derived image's date-time slot name (callers pass lower-cased text).
    static const QRegularExpression& FrameSlotPattern();
    // A trailing frame counter: "_0001".
    static const QRegularExpression& FrameIndexPattern();
    // Dwarf raw frame file and capture folder names; group "target".
    static const QRegularExpression& DwarfFileRegex();
    static const QRegularExpression& DwarfFolderRegex();

    // Whole-text style yes/no test (the patterns carry their own anchors).
    static bool Matches(const QRegularExpression& re, const QString& text) { return re.match(text).hasMatch(); }
};

}  // namespace qm
