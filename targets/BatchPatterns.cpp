/*
 * Compiles each name pattern on its first use into a function-local static and returns a reference
 * to it, so callers share one expression and must not keep a changed copy in its place.
 */
#include "targets/BatchPatterns.h"

namespace qm {
namespace {

QRegularExpression Make(const char* pattern, bool ignoreCase) {
    QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption;
    if (ignoreCase) options |= QRegularExpression::CaseInsensitiveOption;
    QRegularExpression re(QString::fromLatin1(pattern), options);
    re.optimize();
    return re;
}

}  // namespace

const QRegularExpression& BatchPatterns::CaptureFileName() {
    // The lazy group ends at the first underscore that starts an exposure, so
    // "Light_M31_1-2_300.0s_Bin1" gives "M31_1-2". There is no end anchor, and a counter may
    // follow the bin digit.
    static const QRegularExpression re = Make(R"(^(?:Light|Preview)_(?<target>.+?)_\d+(?:\.\d+)?m?s_Bin\d)", true);
    return re;
}
const QRegularExpression& BatchPatterns::PanelIndexPattern() {
    static const QRegularExpression re = Make(R"(^\d+(-\d+)?$)", false);
    return re;
}
const QRegularExpression& BatchPatterns::PanelPattern() {
    static const QRegularExpression re = Make(R"(^pane?l?[\s_\-]*[\d_\-]+$)", true);
    return re;
}
const QRegularExpression& BatchPatterns::FrameSlotPattern() {
    static const QRegularExpression re = Make(R"(^\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}_slot)", false);
    return re;
}
const QRegularExpression& BatchPatterns::FrameIndexPattern() {
    static const QRegularExpression re = Make(R"([_\-.]\d{3,}$)", false);
    return re;
}
const QRegularExpression& BatchPatterns::DwarfFileRegex() {
    static const QRegularExpression re =
        Make(R"(^(?<target>.+?)_\d+(?:\.\d+)?s\d+_[^_]+_\d{8}-\d{6,9}_-?\d+C$)", true);
    return re;
}
const QRegularExpression& BatchPatterns::DwarfFolderRegex() {
    // The target runs up to "_EXP_", so it may hold underscores itself.
    static const QRegularExpression re =
        Make(R"(^[^_]+_RAW_(?:TELE|WIDE)_(?<target>.+?)_EXP_[\d.]+_GAIN_\d+_[\d-]+$)", true);
    return re;
}

}  // namespace qm
