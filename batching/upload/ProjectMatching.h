#pragma once
// Finds the account project of an upload group: by exact name, by another spelling of the same
// catalogue designation, or as the nearest single-field project within half a degree.
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "batching/upload/UploadPayloadBuilder.h"
#include "sync/ServiceRecords.h"

namespace qm {

class ProjectMatcher {
public:
    enum class How : std::int32_t { Exact = 0, Spelling = 1, Position = 2 };

    struct Match {
        qm::Project Project;
        ProjectMatcher::How How = ProjectMatcher::How::Exact;
        std::optional<double> SeparationDeg;  // degrees, only for Position
        // Projects are the service's records: the same record is the same Id.
        bool operator==(const Match& o) const {
            return Project.Id == o.Project.Id && How == o.How && SeparationDeg == o.SeparationDeg;
        }
        QString ToString() const;
    };

    static std::optional<Match> Find(const QString& targetName, const std::vector<Project>& projects,
                                     const std::optional<SkyPosition>& position);
    // Letters and digits of the canonical name (any script), lower-cased.
    static QString Key(const QString& name);
    // Haversine angle, degrees.
    static double Separation(double ra1, double dec1, double ra2, double dec2);
};

}  // namespace qm
