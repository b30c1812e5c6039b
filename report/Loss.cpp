// Causes of lost time: their labels and colours. Needs nothing of a row beyond its header.
#include "report/SessionReport.h"

namespace qm {

// A manual rejection is tested first, so it wins over whatever cause the engine recorded.
LossKind Loss::Of(const FrameRow& row) {
    if (row.IsManual()) return LossKind::Manual;
    // Whole values are compared, not single bits: 4 gives Cloud, while 0 or a sum such as 5 gives
    // Other.
    switch (static_cast<int>(row.Result().RejectedFor)) {
    case 1: return LossKind::Trailing;
    case 2: return LossKind::Soft;
    case 4: return LossKind::Cloud;
    case 8: return LossKind::BrightSky;
    case 16: return LossKind::LowAltitude;
    default: return LossKind::Other;
    }
}

// These are the worded labels, apart from the identifiers that Name returns; a new kind without a
// case here reads "Other".
QString Loss::Label(LossKind kind) {
    switch (kind) {
    case LossKind::Cloud: return QStringLiteral("Cloud or haze");
    case LossKind::BrightSky: return QStringLiteral("Bright sky");
    case LossKind::Trailing: return QStringLiteral("Trailing");
    case LossKind::Soft: return QStringLiteral("Soft stars");
    case LossKind::LowAltitude: return QStringLiteral("Too low");
    case LossKind::Manual: return QStringLiteral("Rejected by you");
    default: return QStringLiteral("Other");
    }
}

// The enumerator's number is the index, so reordering LossKind would move the colours to other
// causes.
QColor Loss::Brush(LossKind kind) {
    static const QColor brushes[] = {QColor(0xF8, 0x51, 0x49), QColor(0xE3, 0xB3, 0x41), QColor(0xC2, 0x47, 0x7A),
                                     QColor(0xD9, 0x77, 0x3D), QColor(0x8B, 0x6F, 0xD0), QColor(0x6E, 0x76, 0x81)};
    const int i = static_cast<int>(kind);
    // Numbers outside 0 to 4 take the last entry, the grey, which also keeps the index inside the
    // array.
    return brushes[i < 0 || i > 4 ? 5 : i];
}

// Returns the enumerator's own spelling, so LowAltitude stays "LowAltitude" where Label says "Too
// low".
QString Loss::Name(LossKind kind) {
    switch (kind) {
    case LossKind::Cloud: return QStringLiteral("Cloud");
    case LossKind::BrightSky: return QStringLiteral("BrightSky");
    case LossKind::Trailing: return QStringLiteral("Trailing");
    case LossKind::Soft: return QStringLiteral("Soft");
    case LossKind::LowAltitude: return QStringLiteral("LowAltitude");
    case LossKind::Manual: return QStringLiteral("Manual");
    default: return QStringLiteral("Other");
    }
}

}  // namespace qm
