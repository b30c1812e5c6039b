/*
 * Derives a group's display texts and sky position from its stored frames, gear and coordinates.
 * Nothing is cached, so each call reflects the group as it stands.
 */
#include "batching/upload/BatchGroup.h"

#include <cmath>

namespace qm {

QString BatchGroup::GearLabel(const NumberCulture& culture) const {
    return MixedGear ? GearVariants::Describe(Variants, culture) : Gear.Describe(culture);
}

QString BatchGroup::LocationNameOrCoords(const NumberCulture& culture) const {
    // A site name taken from TELESCOP names the rig, not the site.
    if (!LocationName.trimmed().isEmpty() && LocationName.compare(QLatin1String("unknown"), Qt::CaseInsensitive) != 0 &&
        LocationName.trimmed() != Gear.Telescope.trimmed())
        return LocationName;
    // Both coordinates default to 0, so exactly 0, 0 counts as not stated. A single zero is still
    // a real place on the equator or the prime meridian.
    if (Latitude == 0 && Longitude == 0) return QStringLiteral("Imported location");
    return QStringLiteral("Auto: ") + FormatDecimals(std::fabs(Latitude), 2, culture) + QStringLiteral("\u00B0") +
           QLatin1Char(Latitude >= 0 ? 'N' : 'S') + QStringLiteral(", ") + FormatDecimals(std::fabs(Longitude), 2, culture) +
           QStringLiteral("\u00B0") + QLatin1Char(Longitude >= 0 ? 'E' : 'W');
}

std::optional<SkyPosition> BatchGroup::Position() const {
    for (const auto& row : Frames) {
        // Entries can be null and are skipped.
        if (!row) continue;
        if (auto p = UploadPayloadBuilder::Position(*row->Result().Header)) return p;
    }
    return std::nullopt;
}

}  // namespace qm
