/*
 * Forwards the account calls to the sign-in view model and reshapes its answers into the plain
 * types of the upload surface. Lists and labels are asked for afresh on each call, so nothing is
 * cached here. Service calls go through the view model's client, place lookups through its place
 * finder, and each future gets a continuation that converts the result.
 */
#include "batching/upload/PublishAccount.h"

#include "sync/PublishViewModel.h"

namespace qm {
namespace {

// Flattens a service result: an error wins and leaves Value empty, even if the result carried one.
// Without an error an empty value passes through, so a caller has to test Value as well as Error.
template <class T>
ServiceReply<T> ToReply(const ServiceResult<std::optional<T>>& r) {
    ServiceReply<T> reply;
    reply.Error = r.Error;
    if (!r.Error) reply.Value = r.Value;
    return reply;
}

}  // namespace

bool PublishAccount::IsSignedIn() const { return publish_->IsSignedIn(); }
std::vector<Location> PublishAccount::Locations() const { return publish_->Locations(); }
std::vector<Equipment> PublishAccount::Equipments() const { return publish_->Equipments(); }
std::vector<Project> PublishAccount::Projects() const { return publish_->Projects(); }
std::optional<QString> PublishAccount::ProjectsError() const { return publish_->ProjectsError(); }
QString PublishAccount::Labels() const { return publish_->Labels(); }
void PublishAccount::AddLocation(const Location& location) { publish_->AddLocation(location); }
void PublishAccount::AddEquipment(const Equipment& equipment) { publish_->AddEquipment(equipment); }

// The continuation captures nothing, so it does not depend on this object still existing when the
// reply arrives. The two calls after this one and the staging query follow the same pattern.
QFuture<ServiceReply<Location>> PublishAccount::CreateLocation(const CreateLocationRequest& request) {
    return publish_->Client()->CreateLocationAsync(request).then([](const ServiceResult<std::optional<Location>>& r) {
        return ToReply(r);
    });
}

QFuture<ServiceReply<Equipment>> PublishAccount::CreateEquipment(const CreateEquipmentRequest& request) {
    return publish_->Client()->CreateEquipmentAsync(request).then([](const ServiceResult<std::optional<Equipment>>& r) {
        return ToReply(r);
    });
}

QFuture<ServiceReply<BulkUploadResponse>> PublishAccount::UploadBulk(const std::vector<NinaUploadRequest>& records,
                                                                     std::int64_t locationId, std::int64_t equipmentId) {
    return publish_->Client()->UploadBulkAsync(records, locationId, equipmentId).then([](const ServiceResult<std::optional<BulkUploadResponse>>& r) {
        return ToReply(r);
    });
}

QFuture<ServiceReply<StagingProgressResponse>> PublishAccount::GetStagingProgress(const QString& batchId) {
    return publish_->Client()->GetStagingProgressAsync(batchId).then([](const ServiceResult<std::optional<StagingProgressResponse>>& r) {
        return ToReply(r);
    });
}

QFuture<PlaceFound> PublishAccount::FindPlace(const QString& query) {
    return publish_->Places()->FindAsync(query).then([](const PlaceResult& r) {
        PlaceFound p;
        p.Found = r.Found;
        p.Latitude = r.Latitude;
        p.Longitude = r.Longitude;
        // An absent name or error becomes an empty string, which callers read as none.
        p.DisplayName = r.DisplayName.value_or(QString());
        p.Error = r.Error.value_or(QString());
        return p;
    });
}

}  // namespace qm
