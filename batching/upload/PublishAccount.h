/*
 * Adapts the sign-in view model to the account interface, so that the upload code depends on the
 * interface alone. The forward declaration keeps the view model's header out of every file that
 * includes this one; only the implementation needs it.
 */
#pragma once
// The upload surface's account through the sign-in panel: its lists and labels, and the service
// client and place lookup it owns.
#include "batching/upload/UploadAccount.h"

namespace qm {

class PublishViewModel;

class PublishAccount : public UploadAccount {
public:
    // Stores the pointer without a check, and the methods use it directly: it must not be null.
    explicit PublishAccount(PublishViewModel* publish) : publish_(publish) {}

    bool IsSignedIn() const override;
    std::vector<Location> Locations() const override;
    std::vector<Equipment> Equipments() const override;
    std::vector<Project> Projects() const override;
    std::optional<QString> ProjectsError() const override;
    QString Labels() const override;
    void AddLocation(const Location& location) override;
    void AddEquipment(const Equipment& equipment) override;

    QFuture<ServiceReply<Location>> CreateLocation(const CreateLocationRequest& request) override;
    QFuture<ServiceReply<Equipment>> CreateEquipment(const CreateEquipmentRequest& request) override;
    QFuture<ServiceReply<BulkUploadResponse>> UploadBulk(const std::vector<NinaUploadRequest>& records, std::int64_t locationId,
                                                         std::int64_t equipmentId) override;
    QFuture<ServiceReply<StagingProgressResponse>> GetStagingProgress(const QString& batchId) override;
    QFuture<PlaceFound> FindPlace(const QString& query) override;

private:
    // Not owned, and never deleted here; it has to outlive this object.
    PublishViewModel* publish_;
};

}  // namespace qm
