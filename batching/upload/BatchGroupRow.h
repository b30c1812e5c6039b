#pragma once
// One row of the upload grid around one upload group: the user's target, project, location and
// equipment choices, the tick mark, the first problem that blocks the upload, and the status
// texts. UI thread only.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "batching/upload/BatchGroup.h"
#include "batching/upload/RecordChoices.h"
#include "viewmodel/Command.h"

namespace qm {

// The account's records as the rows offer them: shared by every row and replaced in place by the
// view model when the lists change, so choices are looked up by id.
struct AccountChoices {
    std::vector<Location> Locations;
    std::vector<Equipment> Equipments;
    std::vector<Project> Projects;  // the placeholder first, then the account's by name; empty without projects
    RecordChoices* LocationList = nullptr;
    RecordChoices* EquipmentList = nullptr;
    RecordChoices* ProjectList = nullptr;
};

class BatchGroupRow : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the upload view model.")
    Q_PROPERTY(bool isIncluded READ IsIncluded WRITE SetIsIncluded NOTIFY isIncludedChanged)
    Q_PROPERTY(QString targetLabel READ TargetLabel WRITE SetTargetLabel NOTIFY targetLabelChanged)
    Q_PROPERTY(int projectIndex READ ProjectIndex WRITE SetProjectIndex NOTIFY selectedProjectChanged)
    Q_PROPERTY(bool projectNeedsConfirm READ ProjectNeedsConfirm NOTIFY projectNeedsConfirmChanged)
    Q_PROPERTY(qm::Command* confirmProjectCommand READ ConfirmProjectCommand CONSTANT)
    Q_PROPERTY(int frameCount READ FrameCount CONSTANT)
    Q_PROPERTY(int rejectedCount READ RejectedCount NOTIFY rejectedCountChanged)
    Q_PROPERTY(QString gearLabel READ GearLabel CONSTANT)
    Q_PROPERTY(int locationIndex READ LocationIndex WRITE SetLocationIndex NOTIFY selectedLocationChanged)
    Q_PROPERTY(int equipmentIndex READ EquipmentIndex WRITE SetEquipmentIndex NOTIFY selectedEquipmentChanged)
    Q_PROPERTY(qm::RecordChoices* availableLocations READ AvailableLocations CONSTANT)
    Q_PROPERTY(qm::RecordChoices* availableEquipment READ AvailableEquipment CONSTANT)
    Q_PROPERTY(qm::RecordChoices* availableProjects READ AvailableProjects CONSTANT)
    Q_PROPERTY(bool canCreate READ CanCreate NOTIFY canCreateChanged)
    Q_PROPERTY(bool isReady READ IsReady NOTIFY isReadyChanged)
    Q_PROPERTY(QString flag READ Flag NOTIFY flagChanged)
    Q_PROPERTY(QString status READ Status NOTIFY statusChanged)
    Q_PROPERTY(QString displayStatus READ DisplayStatus NOTIFY displayStatusChanged)
    Q_PROPERTY(bool statusIsError READ StatusIsError NOTIFY statusChanged)
    Q_PROPERTY(bool isSelected READ IsSelected NOTIFY isSelectedChanged)

public:
    BatchGroupRow(BatchGroupPtr group, std::shared_ptr<const AccountChoices> choices, QObject* parent = nullptr);

    const BatchGroupPtr& Group() const { return group_; }
    const QString& Key() const { return group_->Key; }

    // Wired by the view model.
    QString SourceTarget;
    QString ProjectMatchNote;
    std::function<void(const QString& source, const QString& corrected)> TargetCorrected;
    std::function<void()> CountsChanged;
    // The last staging poll of this row ended with frames the service did not file.
    bool HadStagingFailures = false;

    bool IsIncluded() const { return isIncluded_; }
    void SetIsIncluded(bool value);
    QString TargetLabel() const { return group_->Target; }
    void SetTargetLabel(const QString& value);
    bool ProjectNeedsConfirm() const { return projectNeedsConfirm_; }
    void SetProjectNeedsConfirm(bool value);
    Command* ConfirmProjectCommand();
    void ConfirmProject();

    int FrameCount() const { return static_cast<int>(group_->Frames.size()); }
    int RejectedCount() const;
    QString GearLabel() const;

    const std::optional<Location>& SelectedLocation() const { return selectedLocation_; }
    void SetSelectedLocation(const std::optional<Location>& value);
    const std::optional<Equipment>& SelectedEquipment() const { return selectedEquipment_; }
    void SetSelectedEquipment(const std::optional<Equipment>& value);
    // The project shown for the row: none without project choices.
    std::optional<Project> SelectedProject() const;
    void SetSelectedProject(const std::optional<Project>& project);
    bool IsNewProject() const;
    QString ProjectState() const;

    int LocationIndex() const;
    void SetLocationIndex(int index);
    int EquipmentIndex() const;
    void SetEquipmentIndex(int index);
    int ProjectIndex() const;
    void SetProjectIndex(int index);
    RecordChoices* AvailableLocations() const { return choices_->LocationList; }
    RecordChoices* AvailableEquipment() const { return choices_->EquipmentList; }
    RecordChoices* AvailableProjects() const { return choices_->ProjectList; }
    bool HasProjectChoices() const { return !choices_->Projects.empty(); }

    bool NeedsLocationCreate() const { return group_->CanCreateLocation && !selectedLocation_; }
    bool NeedsEquipmentCreate() const { return group_->CanCreateEquipment && !selectedEquipment_; }
    bool CanCreate() const { return !selectedLocation_ || NeedsEquipmentCreate(); }
    QString Flag() const;
    bool IsReady() const { return Flag().isEmpty(); }
    const QString& Status() const { return status_; }
    // `isError`: the status tells of something that failed (drawn in the error colour).
    void SetStatus(const QString& value, bool isError = false);
    bool StatusIsError() const { return statusIsError_ && !status_.isEmpty(); }
    QString DisplayStatus() const;
    // Selected in the grid (the view model keeps the selection).
    bool IsSelected() const { return isSelected_; }
    void SetIsSelected(bool value) {
        if (isSelected_ == value) return;
        isSelected_ = value;
        emit isSelectedChanged();
    }

    CreateLocationRequest ProposedLocation() const;
    CreateEquipmentRequest ProposedEquipment() const;

    // After re-judging: rejected count, flags and status read again.
    void RefreshVerdicts();
    void NotifyProjectChanged();
    void NotifyFlagChanged();
    // The account's lists were replaced: the choice indexes moved.
    void NotifyChoicesChanged();
    // Target renamed by project matching (no correction stored).
    void RenameTargetQuietly(const QString& target);

signals:
    void isIncludedChanged();
    void targetLabelChanged();
    void selectedProjectChanged();
    void projectNeedsConfirmChanged();
    void rejectedCountChanged();
    void selectedLocationChanged();
    void selectedEquipmentChanged();
    void canCreateChanged();
    void isReadyChanged();
    void flagChanged();
    void statusChanged();
    void displayStatusChanged();
    void isSelectedChanged();

private:
    BatchGroupPtr group_;
    std::shared_ptr<const AccountChoices> choices_;
    std::optional<Location> selectedLocation_;
    std::optional<Equipment> selectedEquipment_;
    QString status_;
    bool statusIsError_ = false;
    bool isIncluded_ = true;
    bool projectNeedsConfirm_ = false;
    bool isSelected_ = false;
    Command* confirmProjectCommand_ = nullptr;
};

}  // namespace qm
