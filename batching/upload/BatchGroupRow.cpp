/*
 * Keeps a grid row and its upload group in step: a setter stores the user's choice, copies it to
 * the group and then announces the texts that depend on it. The project is not stored at all. It
 * is looked up by comparing project names with the group's target, so choosing a project means
 * renaming the target. Flag() picks the first open problem, and readiness and the display status
 * are built on its answer. Setters therefore have to store their values before they notify.
 */
#include "batching/upload/BatchGroupRow.h"

#include "batching/upload/UploadAccount.h"
#include "engine/Numbers.h"

namespace qm {

// Members are initialised in declaration order, not in the order written here. SourceTarget is
// declared before group_, so it copies the target from the parameter before that is moved away.
// The later members read group_, which is filled by then.
BatchGroupRow::BatchGroupRow(BatchGroupPtr group, std::shared_ptr<const AccountChoices> choices, QObject* parent)
    : QObject(parent),
      SourceTarget(group->Target),
      group_(std::move(group)),
      choices_(std::move(choices)),
      selectedLocation_(group_->Location),
      selectedEquipment_(group_->Equipment),
      isIncluded_(!group_->IsSmall) {}

void BatchGroupRow::SetIsIncluded(bool value) {
    if (isIncluded_ == value) return;
    isIncluded_ = value;
    // The callback may be unset. It runs after the field is stored, so it sees the new tick.
    if (CountsChanged) CountsChanged();
    emit isIncludedChanged();
}

void BatchGroupRow::SetTargetLabel(const QString& value) {
    const QString t = value.trimmed();
    if (t.isEmpty() || t == group_->Target) {
        // The cell springs back to the stored name.
        emit targetLabelChanged();
        return;
    }
    // Corrections are keyed by the name the row started with, not by the last label. Editing "A"
    // to "B" and then to "C" reports A to B, then A to C, because nothing here updates
    // SourceTarget.
    if (TargetCorrected) TargetCorrected(SourceTarget, t);
    group_->Target = t;
    SetProjectNeedsConfirm(false);
    emit targetLabelChanged();
    NotifyProjectChanged();
}

// Sends only the label signal. A caller that wants the project and status texts read again follows
// up with NotifyProjectChanged().
void BatchGroupRow::RenameTargetQuietly(const QString& target) {
    if (group_->Target == target) return;
    group_->Target = target;
    emit targetLabelChanged();
}

// Flag() depends on this value, but only the value's own signal is sent here. The callers in this
// class follow with NotifyProjectChanged(), which covers the flag and the status.
void BatchGroupRow::SetProjectNeedsConfirm(bool value) {
    if (projectNeedsConfirm_ == value) return;
    projectNeedsConfirm_ = value;
    emit projectNeedsConfirmChanged();
}

Command* BatchGroupRow::ConfirmProjectCommand() {
    // Created on first use and then kept, so the property declared CONSTANT keeps returning the
    // same pointer.
    if (!confirmProjectCommand_) confirmProjectCommand_ = Command::Sync(this, [this](const QVariant&) { ConfirmProject(); });
    return confirmProjectCommand_;
}

void BatchGroupRow::ConfirmProject() {
    SetProjectNeedsConfirm(false);
    // Confirming reports the current target as a correction even if the user never edited the
    // label.
    if (TargetCorrected) TargetCorrected(SourceTarget, group_->Target);
    NotifyProjectChanged();
}

// Counted from the frames on each call, so new verdicts show up once RefreshVerdicts() makes the
// grid read it again.
int BatchGroupRow::RejectedCount() const {
    int n = 0;
    for (const auto& f : group_->Frames)
        if (f && f->Result().Verdict == "bad") ++n;
    return n;
}

QString BatchGroupRow::GearLabel() const {
    // A mixed group is described by its variants, so it gets a label even if the representative
    // gear is unknown.
    if (!group_->Gear.Known() && !group_->MixedGear) return QStringLiteral("unknown gear");
    return group_->GearLabel();
}

void BatchGroupRow::SetSelectedLocation(const std::optional<Location>& value) {
    // Records are compared by id, so another copy of the chosen record changes nothing and sends
    // no signal. With both sides empty, the test stops before either value is dereferenced.
    const bool same = value.has_value() == selectedLocation_.has_value() && (!value || value->Id == selectedLocation_->Id);
    if (same) return;
    selectedLocation_ = value;
    group_->Location = value;
    NotifyFlagChanged();
    emit selectedLocationChanged();
}

void BatchGroupRow::SetSelectedEquipment(const std::optional<Equipment>& value) {
    const bool same = value.has_value() == selectedEquipment_.has_value() && (!value || value->Id == selectedEquipment_->Id);
    if (same) {
        // Picking the record already shown by hand answers the row: it confirms an automatic
        // match, and settles which rig a mixed-gear group goes under.
        if (value && (group_->MixedGearUnresolved() || group_->EquipmentNeedsConfirm)) {
            group_->EquipmentPickedByHand = true;
            group_->EquipmentNeedsConfirm = false;
            NotifyFlagChanged();
        }
        return;
    }
    selectedEquipment_ = value;
    group_->Equipment = value;
    // Choosing equipment confirms it, and settles which rig a mixed group goes under.
    group_->EquipmentNeedsConfirm = false;
    // Clearing the equipment also withdraws the hand pick, so a mixed-gear group is blocked again.
    group_->EquipmentPickedByHand = value.has_value();
    NotifyFlagChanged();
    emit selectedEquipmentChanged();
}

// The name has to equal the target exactly, including case and spaces: target "M 31" does not find
// a project "M31" and yields the placeholder. The first match wins. Id 0 is skipped because it
// marks the placeholder. An empty list means there are no project choices, which differs from a
// new project.
std::optional<Project> BatchGroupRow::SelectedProject() const {
    const auto& projects = choices_->Projects;
    if (projects.empty()) return std::nullopt;
    const std::string target = group_->Target.toStdString();
    for (const auto& p : projects)
        if (p.Id != 0 && p.Name == target) return p;
    return Project::NewProjectPlaceholder();
}

// An existing project lends its name to the target, and the placeholder puts the starting name
// back. An empty value is ignored.
void BatchGroupRow::SetSelectedProject(const std::optional<Project>& project) {
    if (!project) return;
    SetProjectNeedsConfirm(false);
    if (project->Id != 0)
        SetTargetLabel(QString::fromStdString(project->Name));
    else if (group_->Target != SourceTarget)
        SetTargetLabel(SourceTarget);
    // Needed even though SetTargetLabel() notifies too: it returns early when the name is
    // unchanged, and the confirmation cleared above still alters the flag.
    NotifyProjectChanged();
}

bool BatchGroupRow::IsNewProject() const {
    const auto p = SelectedProject();
    return p && p->Id == 0;
}

QString BatchGroupRow::ProjectState() const {
    const auto& projects = choices_->Projects;
    if (projects.empty() || projectNeedsConfirm_) return {};
    const auto p = SelectedProject();
    if (!p || p->Id == 0) return QStringLiteral("new project");
    // Belonging to a mosaic takes precedence over shared or existing. Mosaic ids with no record in
    // the list are passed over, and the first one found supplies the name.
    for (const auto mosaicId : p->MosaicIds)
        for (const auto& other : projects)
            if (other.Id == mosaicId) return QStringLiteral("panel of ") + QString::fromStdString(other.Name);
    return p->Collaboration ? QStringLiteral("shared project") : QStringLiteral("existing project");
}

int BatchGroupRow::LocationIndex() const {
    return selectedLocation_ && choices_->LocationList ? choices_->LocationList->indexOfId(selectedLocation_->Id) : -1;
}

void BatchGroupRow::SetLocationIndex(int index) {
    // The index counts into Locations, while LocationIndex() looks the id up in LocationList, so
    // both have to keep the same order. An index out of range, such as -1, clears the choice.
    const auto& list = choices_->Locations;
    if (index >= 0 && index < static_cast<int>(list.size()))
        SetSelectedLocation(list[static_cast<std::size_t>(index)]);
    else
        SetSelectedLocation(std::nullopt);
}

int BatchGroupRow::EquipmentIndex() const {
    return selectedEquipment_ && choices_->EquipmentList ? choices_->EquipmentList->indexOfId(selectedEquipment_->Id) : -1;
}

void BatchGroupRow::SetEquipmentIndex(int index) {
    const auto& list = choices_->Equipments;
    if (index >= 0 && index < static_cast<int>(list.size()))
        SetSelectedEquipment(list[static_cast<std::size_t>(index)]);
    else
        SetSelectedEquipment(std::nullopt);
}

int BatchGroupRow::ProjectIndex() const {
    const auto p = SelectedProject();
    return p && choices_->ProjectList ? choices_->ProjectList->indexOfId(p->Id) : -1;
}

void BatchGroupRow::SetProjectIndex(int index) {
    const auto& list = choices_->Projects;
    // Unlike location and equipment, an index out of range is ignored here, because a project
    // choice cannot be cleared.
    if (index < 0 || index >= static_cast<int>(list.size())) return;
    SetSelectedProject(list[static_cast<std::size_t>(index)]);
}

// The order of the checks is the order of precedence, and any text returned keeps the row from
// being ready. A mixed-gear group with automatically matched equipment, for example, asks for a
// pick first and not for a confirmation.
QString BatchGroupRow::Flag() const {
    if (group_->MixedGearUnresolved()) return QStringLiteral("mixed gear - pick one equipment record");
    if (!selectedEquipment_)
        return group_->CanCreateEquipment ? QStringLiteral("no matching equipment - pick or create one")
                                          : QStringLiteral("no equipment assigned");
    if (!selectedLocation_)
        return group_->CanCreateLocation ? QStringLiteral("no matching location - pick or create one")
                                         : QStringLiteral("no location assigned");
    if (group_->EquipmentNeedsConfirm) return QStringLiteral("auto-matched - please confirm");
    if (projectNeedsConfirm_) return QStringLiteral("project ") + ProjectMatchNote + QStringLiteral(" with \u2713");
    return {};
}

void BatchGroupRow::SetStatus(const QString& text, bool isError) {
    // Statuses quote the service; what is shown passes the same redactor as the sign-in log.
    const QString value = Redacted(text);
    // The stored text is already redacted, so the comparison uses the redacted form. The error
    // mark is compared as well, since the same text can change from a notice to an error.
    if (status_ == value && statusIsError_ == isError) return;
    status_ = value;
    statusIsError_ = isError;
    emit statusChanged();
    emit displayStatusChanged();
}

// A status that was set hides the flag and the ready text until it is set back to empty.
QString BatchGroupRow::DisplayStatus() const {
    if (!status_.isEmpty()) return status_;
    const QString flag = Flag();
    if (!flag.isEmpty()) return flag;
    // Small groups get their own wording because the constructor leaves them unticked. One frame
    // gives "ready - only 1 frame, so unticked by default".
    if (!group_->IsSmall) {
        if (IsNewProject()) return QStringLiteral("ready - creates a new project \"") + group_->Target + QLatin1Char('"');
        const QString state = ProjectState();
        return state.isEmpty() ? QStringLiteral("ready") : QStringLiteral("ready - into ") + state;
    }
    const int n = FrameCount();
    return QStringLiteral("ready - only ") + QString::number(n) + (n == 1 ? QStringLiteral(" frame") : QStringLiteral(" frames")) +
           QStringLiteral(", so unticked by default");
}

CreateLocationRequest BatchGroupRow::ProposedLocation() const {
    CreateLocationRequest r;
    r.Name = group_->LocationNameOrCoords().toStdString();
    r.Description = "Created from FITS headers by the Quillmarch app";
    r.Latitude = group_->Latitude;
    r.Longitude = group_->Longitude;
    r.Altitude = group_->Elevation;
    return r;
}

CreateEquipmentRequest BatchGroupRow::ProposedEquipment() const {
    const GearSignature& g = group_->Gear;
    CreateEquipmentRequest r;
    // Sent to the service: the invariant number format, whatever the user's locale.
    r.Name = g.Describe(NumberCulture{}).toStdString();
    r.Telescope = g.Telescope.trimmed().toStdString();
    r.Camera = g.Camera.trimmed().toStdString();
    r.TelescopeFocalLength = g.FocalLength;
    r.PixelSize = g.PixelSize;
    const auto widths = g.SensorWidths();
    // Only the first candidate width is proposed, rounded to two decimals, so 23.456 is sent as
    // 23.46. Without widths the field keeps its default.
    if (!widths.empty()) r.SensorWidth = RoundTo(widths.front(), 2);
    return r;
}

// Verdicts change inside the frames, where no setter notices, so the signals go out without
// comparing old and new values.
void BatchGroupRow::RefreshVerdicts() {
    emit rejectedCountChanged();
    emit flagChanged();
    emit isReadyChanged();
    emit displayStatusChanged();
    emit canCreateChanged();
}

void BatchGroupRow::NotifyProjectChanged() {
    emit selectedProjectChanged();
    emit displayStatusChanged();
    NotifyFlagChanged();
}

void BatchGroupRow::NotifyFlagChanged() {
    emit flagChanged();
    emit isReadyChanged();
    emit displayStatusChanged();
    emit canCreateChanged();
    if (CountsChanged) CountsChanged();
}

// No selection changes here. The index properties share these signals, and reading them again
// finds the same ids at their new places in the lists.
void BatchGroupRow::NotifyChoicesChanged() {
    emit selectedLocationChanged();
    emit selectedEquipmentChanged();
    emit selectedProjectChanged();
}

}  // namespace qm
