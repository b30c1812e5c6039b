#pragma once
// What the upload surface needs of the signed-in account: its lists, the upload labels, and the
// service calls that create records, upload and follow staging. The sign-in panel provides it
// (PublishAccount); tests script it. Every call starts and ends on the UI thread and never
// throws: a reply carries either a value or a user-facing error text.
#include <QFuture>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "sync/ServiceRecords.h"
#include "sync/SyncStore.h"

namespace qm {

template <class T>
struct ServiceReply {
    std::optional<T> Value;        // none with an error, and for a reply the service left empty
    std::optional<QString> Error;  // a complete sentence; none on success
};

// A text the surface shows, with any secret in it redacted as the sign-in log redacts it.
inline QString Redacted(const QString& text) { return QString::fromStdString(SyncLog::Redact(text.toStdString())); }

// A service text as the surface shows it. A raw parser message ("[json.exception.parse_error…")
// tells the user nothing, whoever let it through: it reads as a reply that could not be read.
inline QString ShownError(const QString& text) {
    if (text.contains(QLatin1String("[json.exception."))) return QStringLiteral("The service's reply could not be read.");
    return Redacted(text);
}

struct PlaceFound {
    bool Found = false;
    double Latitude = 0;   // degrees
    double Longitude = 0;  // degrees
    QString DisplayName;
    QString Error;  // why the lookup could not be made (a sentence); empty when the service answered
};

class UploadAccount {
public:
    virtual ~UploadAccount() = default;

    virtual bool IsSignedIn() const = 0;
    virtual std::vector<Location> Locations() const = 0;
    virtual std::vector<Equipment> Equipments() const = 0;
    virtual std::vector<Project> Projects() const = 0;
    // Why the project list did not load, when it did not (signed in).
    virtual std::optional<QString> ProjectsError() const { return std::nullopt; }
    // The comma-separated upload labels of the sign-in panel.
    virtual QString Labels() const = 0;
    // A record created from the upload surface joins the account's list.
    virtual void AddLocation(const Location& location) = 0;
    virtual void AddEquipment(const Equipment& equipment) = 0;

    virtual QFuture<ServiceReply<Location>> CreateLocation(const CreateLocationRequest& request) = 0;
    virtual QFuture<ServiceReply<Equipment>> CreateEquipment(const CreateEquipmentRequest& request) = 0;
    virtual QFuture<ServiceReply<BulkUploadResponse>> UploadBulk(const std::vector<NinaUploadRequest>& records,
                                                                 std::int64_t locationId, std::int64_t equipmentId) = 0;
    virtual QFuture<ServiceReply<StagingProgressResponse>> GetStagingProgress(const QString& batchId) = 0;
    virtual QFuture<PlaceFound> FindPlace(const QString& query) = 0;
};

}  // namespace qm
