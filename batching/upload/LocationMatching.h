#pragma once
// Picks an account location and equipment record for each upload group: a location by the
// site's coordinates (within a radius) or, without coordinates, by the site name; equipment by
// scoring every record against the group's gear.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "batching/upload/BatchGroup.h"

namespace qm {

enum class MatchQuality : std::int32_t {
    Unknown = 0,   // no evidence either way
    Conflict = 1,  // a measured fact of the record disagrees with the frames
    Weak = 2,      // some agreement, or a tie with a different record
    Strong = 3,    // score 6 or more without conflict
};

struct EquipmentMatchResult {
    qm::Equipment Equipment;
    QStringList Reasons;  // one per compared number and per agreeing name, in scoring order
    std::int32_t Score = 0;
    MatchQuality Confidence = MatchQuality::Unknown;
};

class BatchEquipmentMatch {
public:
    static std::optional<Location> MatchLocation(const std::vector<Location>& locations, const QString& siteName,
                                                 double latitude, double longitude, double radiusKm);
    // 0 best, 1 name contained, 3 no match.
    static int LocationRank(const Location& location, const QString& siteName, double latitude, double longitude,
                            double radiusKm);
    static double EarthDistanceKm(double lat1, double lon1, double lat2, double lon2);
    static bool LocationReported(double latitude, double longitude);
    static bool WithinLocationRadius(double lat1, double lon1, double lat2, double lon2, double radiusKm);
    static bool LocationNamesExact(const QString& a, const QString& b);
    static bool LocationNamesContained(const QString& a, const QString& b);

    // Reason texts use `culture` for their numbers.
    static EquipmentMatchResult ScoreEquipment(const Equipment& record, const GearSignature& gear,
                                               const NumberCulture& culture = CurrentCulture());
    static std::vector<EquipmentMatchResult> RankEquipment(const std::vector<Equipment>& records, const GearSignature& gear,
                                                           const NumberCulture& culture = CurrentCulture());
    static std::pair<std::optional<Equipment>, MatchQuality> BestEquipmentMatch(const std::vector<Equipment>& records,
                                                                                const GearSignature& gear);
    static bool Interchangeable(const Equipment& a, const Equipment& b);
    // 0, 2 or 3 points for a name of the frames against a name of the record.
    static int NameScore(const QString& frameName, const QString& recordName);
};

class BatchGroupMatcher {
public:
    // Only groups without a location are touched.
    static void AutoMatchLocations(const std::vector<BatchGroupPtr>& groups, const std::vector<Location>& locations,
                                   double radiusKm);
    // Only groups without equipment are touched.
    static void AutoMatchEquipment(const std::vector<BatchGroupPtr>& groups, const std::vector<Equipment>& records);
};

}  // namespace qm
