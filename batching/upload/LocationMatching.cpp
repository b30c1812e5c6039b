/*
 * Finds the account's location and equipment records that fit each upload group. Locations are
 * judged by distance if the frames state coordinates, and by name otherwise. Equipment earns
 * points for agreeing focal length, pixel size, sensor width and names, and the total becomes a
 * match quality. The matcher at the end writes the results into the groups, along with flags for
 * offering a new record or asking for confirmation. It passes over groups that already have a
 * record.
 */
#include "batching/upload/LocationMatching.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qm {
namespace {

QString Q(const std::optional<std::string>& s) { return s ? QString::fromStdString(*s) : QString(); }
QString Fixed(double v, int decimals, const NumberCulture& c) { return QString::fromStdString(FormatFixed(v, decimals, c)); }
double Radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

}  // namespace

// Haversine great-circle distance, where 12742 is twice the mean Earth radius of 6371 km. One
// degree of longitude on the equator gives about 111.2 km. Longitudes on either side of 180 need
// no wrapping, because the squared sine gives the same result for a difference of 358 degrees as
// for 2.
double BatchEquipmentMatch::EarthDistanceKm(double lat1, double lon1, double lat2, double lon2) {
    const double dLat = Radians(lat2 - lat1), dLon = Radians(lon2 - lon1);
    const double s1 = std::sin(dLat / 2), s2 = std::sin(dLon / 2);
    const double h = s1 * s1 + std::cos(Radians(lat1)) * std::cos(Radians(lat2)) * s2 * s2;
    // Rounding can push h a hair past 1 for antipodal points.
    return 12742.0 * std::asin(std::sqrt(std::min(1.0, h)));
}

// Only 0, 0 counts as missing, so a site on the equator with a longitude is still reported.
bool BatchEquipmentMatch::LocationReported(double latitude, double longitude) { return latitude != 0 || longitude != 0; }

// Both points have to be reported, otherwise a record without coordinates would be measured from
// 0, 0. A distance equal to the radius still matches.
bool BatchEquipmentMatch::WithinLocationRadius(double lat1, double lon1, double lat2, double lon2, double radiusKm) {
    return LocationReported(lat1, lon1) && LocationReported(lat2, lon2) && EarthDistanceKm(lat1, lon1, lat2, lon2) <= radiusKm;
}

bool BatchEquipmentMatch::LocationNamesExact(const QString& a, const QString& b) {
    const QString na = GearSignature::NormalizeName(a);
    return !na.isEmpty() && na == GearSignature::NormalizeName(b);
}

bool BatchEquipmentMatch::LocationNamesContained(const QString& a, const QString& b) {
    const QString na = GearSignature::NormalizeName(a), nb = GearSignature::NormalizeName(b);
    // Empty names are ruled out because every string contains the empty one. Equal names are left
    // to LocationNamesExact().
    return !na.isEmpty() && !nb.isEmpty() && na != nb && (na.contains(nb) || nb.contains(na));
}

// Lower is better: 0 is a match, 1 a partial name match and 3 no match. Coordinates decide alone
// when the frames state them, so a record of the same name outside the radius still ranks 3.
int BatchEquipmentMatch::LocationRank(const Location& location, const QString& siteName, double latitude, double longitude,
                                      double radiusKm) {
    if (LocationReported(latitude, longitude))
        return WithinLocationRadius(location.Latitude, location.Longitude, latitude, longitude, radiusKm) ? 0 : 3;
    const QString name = QString::fromStdString(location.Name);
    if (LocationNamesExact(name, siteName)) return 0;
    if (LocationNamesContained(name, siteName)) return 1;
    return 3;
}

std::optional<Location> BatchEquipmentMatch::MatchLocation(const std::vector<Location>& locations, const QString& siteName,
                                                           double latitude, double longitude, double radiusKm) {
    const Location* best = nullptr;
    int bestRank = 4;
    for (const auto& l : locations) {
        const int rank = LocationRank(l, siteName, latitude, longitude, radiusKm);
        // Only a strictly better rank replaces the best, so the first record listed wins a tie. Of
        // two records inside the radius, that is the earlier one, not necessarily the nearer.
        if (rank < bestRank) {
            best = &l;
            bestRank = rank;
        }
        if (rank == 0) break;
    }
    // The starting rank of 4 lets the first record in even if it ranks 3, so non-matches have to
    // be turned away here.
    if (!best || bestRank >= 3) return std::nullopt;
    return *best;
}

// Scores 3 for equal names, 2 if one contains the other and 0 otherwise. Generic device names
// score 0 even when they are equal, since they do not identify a device.
int BatchEquipmentMatch::NameScore(const QString& frameName, const QString& recordName) {
    if (GearSignature::IsGenericDeviceName(frameName) || GearSignature::IsGenericDeviceName(recordName)) return 0;
    const QString f = GearSignature::NormalizeName(frameName), e = GearSignature::NormalizeName(recordName);
    if (f.isEmpty() || e.isEmpty()) return 0;
    if (f == e) return 3;
    return f.contains(e) || e.contains(f) ? 2 : 0;
}

EquipmentMatchResult BatchEquipmentMatch::ScoreEquipment(const Equipment& e, const GearSignature& g,
                                                         const NumberCulture& culture) {
    EquipmentMatchResult r;
    r.Equipment = e;
    bool conflict = false;
    // Each measurement counts only if both sides state it, so a missing value neither adds nor
    // subtracts points.
    if (g.FocalLength > 0 && e.FocalLength > 0) {
        // The 2 % tolerance is relative to the record. Against 540 mm, frames at 530 mm differ by
        // 1.85 % and pass, while 528 mm differs by 2.2 % and conflicts.
        if (std::fabs(g.FocalLength - e.FocalLength) / e.FocalLength <= 0.02) {
            r.Score += 4;
            r.Reasons << Fixed(e.FocalLength, 0, culture) + QStringLiteral(" mm");
        } else {
            r.Score -= 8;
            // The conflict is remembered apart from the score, because other points can outweigh
            // the penalty: -8 here, +3 for pixels, +2 for the sensor and +6 for two equal names
            // still total 3.
            conflict = true;
            r.Reasons << Fixed(e.FocalLength, 0, culture) + QStringLiteral(" mm, frames say ") +
                             Fixed(g.FocalLength, 0, culture) + QStringLiteral(" mm");
        }
    }
    const auto pitches = g.PixelPitches();
    if (!pitches.empty() && e.PixelSize > 0) {
        // The frames can yield several candidate pitches, and one that fits the record is enough.
        if (GearSignature::MatchesAny(pitches, e.PixelSize, 0.01)) {
            r.Score += 3;
            r.Reasons << Fixed(e.PixelSize, 2, culture) + QStringLiteral(" \u00B5m pixels") + g.DescribeBinning();
        } else {
            r.Score -= 6;
            conflict = true;
            r.Reasons << Fixed(e.PixelSize, 2, culture) + QStringLiteral(" \u00B5m pixels, frames say ") +
                             Fixed(g.PixelSize, 2, culture) + QStringLiteral(" \u00B5m") + g.DescribeBinning();
        }
    }
    const auto widths = g.SensorWidths();
    if (e.SensorWidth > 0 && !widths.empty()) {
        if (GearSignature::MatchesAny(widths, e.SensorWidth, 0.02)) {
            r.Score += 2;
            r.Reasons << Fixed(e.SensorWidth, 1, culture) + QStringLiteral(" mm sensor");
        } else {
            r.Score -= 4;
            conflict = true;
            r.Reasons << Fixed(e.SensorWidth, 1, culture) + QStringLiteral(" mm sensor, frames say ") +
                             Fixed(widths[0], 1, culture) + QStringLiteral(" mm");
        }
    }
    // Names can only add points. A different name is neither penalised nor treated as a conflict.
    if (const int p = NameScore(g.Telescope, Q(e.Telescope)); p > 0) {
        r.Score += p;
        r.Reasons << Q(e.Telescope);
    }
    if (const int p = NameScore(g.Camera, Q(e.Camera)); p > 0) {
        r.Score += p;
        r.Reasons << Q(e.Camera);
    }
    // A conflict overrides any score. Otherwise focal length and pixel size together make 7 and
    // are strong, while focal length alone makes 4 and is weak. Two equal names reach 6 and are
    // strong without any measurement.
    r.Confidence = conflict ? MatchQuality::Conflict
                   : r.Score >= 6 ? MatchQuality::Strong
                   : r.Score <= 0 ? MatchQuality::Unknown
                                  : MatchQuality::Weak;
    return r;
}

std::vector<EquipmentMatchResult> BatchEquipmentMatch::RankEquipment(const std::vector<Equipment>& records,
                                                                     const GearSignature& gear, const NumberCulture& culture) {
    std::vector<EquipmentMatchResult> results;
    results.reserve(records.size());
    for (const auto& e : records) results.push_back(ScoreEquipment(e, gear, culture));
    // The stable sort keeps the records' own order among equal scores. With unknown gear the list
    // stays in its original order.
    if (gear.Known())
        std::stable_sort(results.begin(), results.end(), [](const auto& a, const auto& b) { return a.Score > b.Score; });
    return results;
}

// Tells whether a tie between two records matters. Sensor width is not compared, and the numbers
// have to be exactly equal, without the tolerances used for scoring.
bool BatchEquipmentMatch::Interchangeable(const Equipment& a, const Equipment& b) {
    return GearSignature::NormalizeName(Q(a.Telescope)) == GearSignature::NormalizeName(Q(b.Telescope)) &&
           GearSignature::NormalizeName(Q(a.Camera)) == GearSignature::NormalizeName(Q(b.Camera)) &&
           a.FocalLength == b.FocalLength && a.PixelSize == b.PixelSize;
}

std::pair<std::optional<Equipment>, MatchQuality> BatchEquipmentMatch::BestEquipmentMatch(const std::vector<Equipment>& records,
                                                                                          const GearSignature& gear) {
    if (!gear.Known() || records.empty()) return {std::nullopt, MatchQuality::Unknown};
    // Only scores and conflicts matter here, so the reasons' culture does not.
    const auto ranked = RankEquipment(records, gear, NumberCulture::Invariant());
    // The empty list was handled above, so there is a first entry.
    const auto& top = ranked[0];
    if (top.Score <= 0) return {std::nullopt, MatchQuality::Unknown};
    // After sorting, the second score can at most equal the first, so this catches ties. If the
    // tied records describe different gear, the first is returned as weak, which makes the matcher
    // ask for confirmation. Interchangeable records go on with the first one's own confidence.
    if (ranked.size() > 1 && ranked[1].Score >= top.Score && !Interchangeable(top.Equipment, ranked[1].Equipment))
        return {top.Equipment, MatchQuality::Weak};
    if (top.Confidence == MatchQuality::Conflict) return {std::nullopt, MatchQuality::Unknown};
    return {top.Equipment, top.Confidence};
}

void BatchGroupMatcher::AutoMatchLocations(const std::vector<BatchGroupPtr>& groups, const std::vector<Location>& locations,
                                           double radiusKm) {
    for (const auto& g : groups) {
        if (!g || g->Location) continue;
        if (auto m = BatchEquipmentMatch::MatchLocation(locations, g->LocationName, g->Latitude, g->Longitude, radiusKm)) {
            g->Location = std::move(m);
            g->CanCreateLocation = false;
        } else if (g->Latitude != 0 || g->Longitude != 0) {
            // A new location is offered only when the frames state coordinates for it.
            g->CanCreateLocation = true;
        }
    }
}

void BatchGroupMatcher::AutoMatchEquipment(const std::vector<BatchGroupPtr>& groups, const std::vector<Equipment>& records) {
    for (const auto& g : groups) {
        if (!g || g->Equipment) continue;
        auto [m, quality] = BatchEquipmentMatch::BestEquipmentMatch(records, g->Gear);
        if (m) {
            g->Equipment = std::move(m);
            g->EquipmentAutoMatched = true;
            g->CanCreateEquipment = false;
            // Only a strong match for a group with a single rig goes without confirmation.
            // EquipmentPickedByHand stays untouched, so a mixed group remains blocked until the
            // user picks.
            g->EquipmentNeedsConfirm = quality == MatchQuality::Strong ? g->MixedGear : true;
        } else if (g->Gear.Known() && g->Gear.FocalLength > 0 && g->Gear.PixelSize > 0) {
            // Offering a new record takes both a focal length and a pixel size from the frames.
            // Known gear without them leaves the flag as it was.
            g->CanCreateEquipment = true;
        }
    }
}

}  // namespace qm
