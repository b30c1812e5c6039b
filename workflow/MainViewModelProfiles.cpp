// Screening profiles, the current thresholds, slider drags and the reject-for ticks.
#include <QCollator>
#include <algorithm>

#include "viewmodel/DisplayFormat.h"
#include "workflow/MainViewModel.h"

namespace qm {

namespace {

// Keeps the list of screening profiles, the selected one and the thresholds in use consistent with
// each other. Selecting a profile copies its values into the thresholds, saves the choice and
// judges the frames once; changing a threshold by hand moves the selection to the custom entry
// instead. Saving and deleting edit the stored profiles first and then rebuild the list through
// LoadProfiles, which makes new objects for the user's profiles, so both select again afterwards.
// isApplyingProfile_ and isThresholdDragging_ tell the shared change handler when to hold back.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

// ---- The profile list model ----------------------------------------------------------------

int ProfileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant ProfileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const ScreeningProfile& p = *profiles_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case LabelRole: return QString::fromStdString(p.Label());
        case NameRole: return QString::fromStdString(p.Name);
        // A profile without a description yields an empty string, not an invalid QVariant.
        case DescriptionRole: return QString::fromStdString(p.BuiltInDescription.value_or(std::string()));
        case IsBuiltInRole: return p.IsBuiltIn;
        case IsCustomRole: return p.IsCustom;
        default: return {};
    }
}

// Matches the object itself, not its name or values: an equal copy gives -1, as does a selection
// whose object has been replaced by a reload.
int ProfileListModel::IndexOf(const ScreeningProfile* profile) const {
    for (std::size_t i = 0; i < profiles_.size(); ++i)
        if (profiles_[i].get() == profile) return static_cast<int>(i);
    return -1;
}

void ProfileListModel::Reset(std::vector<std::shared_ptr<ScreeningProfile>> profiles) {
    // Compared before the move, while both sizes can still be read. Replacing five profiles by
    // five others resets the model but emits no countChanged.
    const bool countChanges = profiles.size() != profiles_.size();
    beginResetModel();
    profiles_ = std::move(profiles);
    endResetModel();
    if (countChanges) emit countChanged();
}

// ---- Profiles ------------------------------------------------------------------------------

void MainViewModel::LoadProfiles() {
    std::vector<std::shared_ptr<ScreeningProfile>> list;
    // One object per built-in for the view model's life, so a selection survives reloads.
    if (builtIns_.empty())
        for (const ScreeningProfile& builtIn : ScreeningProfile::BuiltIns())
            builtIns_.push_back(std::make_shared<ScreeningProfile>(builtIn));
    list = builtIns_;
    // The user's profiles in the culture's order ignoring case; equal names keep their stored order.
    std::vector<std::shared_ptr<ScreeningProfile>> user;
    // Every reload copies the stored profiles into new objects, so a pointer to a user profile
    // from before the reload is no longer in the list.
    for (const ScreeningProfile& stored : settings_.Profiles) user.push_back(std::make_shared<ScreeningProfile>(stored));
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(user.begin(), user.end(), [&](const auto& a, const auto& b) {
        return collator.compare(QString::fromStdString(a->Name), QString::fromStdString(b->Name)) < 0;
    });
    list.insert(list.end(), user.begin(), user.end());
    // The custom entry is one lasting object and comes last, so a selection of it survives a
    // reload.
    list.push_back(customProfile_);
    profiles_->Reset(std::move(list));
    emit selectedProfileChanged();  // the index of the selection may have moved
}

int MainViewModel::SelectedProfileIndex() const { return profiles_->IndexOf(selectedProfile_.get()); }

void MainViewModel::SetSelectedProfileIndex(int index) {
    // An index outside the list, such as -1 for no choice, clears the selection and leaves the
    // thresholds alone.
    if (index < 0 || index >= profiles_->count()) return SetSelectedProfile(nullptr);
    SetSelectedProfile(Profiles()[static_cast<std::size_t>(index)]);
}

void MainViewModel::SetSelectedProfile(const std::shared_ptr<ScreeningProfile>& profile) {
    // Picking the selected profile again does nothing, so its values are not applied a second
    // time.
    if (selectedProfile_ == profile) return;
    selectedProfile_ = profile;
    emit selectedProfileChanged();
    OnSelectedProfileChanged();
}

// With values false only the profile's name is stored: no threshold is touched and nothing is
// judged. ConfirmSaveProfile uses this when the thresholds already equal the profile.
void MainViewModel::OnSelectedProfileChanged(bool values) {
    emit presetDescriptionChanged();
    emit canDeleteProfileChanged();
    Reevaluate(deleteProfileCommand_);
    // No selection or a custom one has no values to apply, so the name stored last stays in the
    // settings.
    if (!selectedProfile_ || selectedProfile_->IsCustom) return;
    settings_.ProfileName = selectedProfile_->Name;
    if (!values) return settings_.Save();
    // The values have to be in place before Rejudge below, or the frames would be judged by the
    // previous profile.
    ApplyProfile(*selectedProfile_);
    settings_.Save();
    Rejudge();
    // The preview draws the trailing limit (whiskers, caption): it follows the new profile.
    SchedulePreviewRefresh();
}

QString MainViewModel::PresetDescription() const {
    if (!selectedProfile_) return QString();
    return QString::fromStdString(selectedProfile_->Description(CurrentCulture()));
}

bool MainViewModel::CanDeleteProfile() const {
    return selectedProfile_ && !selectedProfile_->IsBuiltIn && !selectedProfile_->IsCustom;
}

void MainViewModel::ApplyProfile(const ScreeningProfile& profile) {
    // While this is set, OnThresholdChanged neither selects the custom entry nor judges. Without
    // it, the first differing value would move the selection away from the profile being applied.
    isApplyingProfile_ = true;
    SetTrailThreshold(profile.Trail);
    SetCloudThreshold(profile.GlowWarning);
    SetMinAltitude(profile.MinAltitude);
    SetDimmerStarsPercent(profile.DimmerStarsPercent);
    rigSoftRatio_ = profile.RigSoftRatio;
    sessionFwhmRatio_ = profile.SessionFwhmRatio;
    haloRatio_ = profile.HaloRatio;
    SetMaxFwhm(profile.MaxFwhm);
    SetMaxFwhmInPixels(profile.MaxFwhmInPixels);
    isApplyingProfile_ = false;
}

// The mirror of ApplyProfile: a threshold added to one belongs in the other, and in the comparison
// in DeleteProfile.
ScreeningProfile MainViewModel::CurrentAsProfile(const std::string& name) const {
    ScreeningProfile profile;
    profile.Name = name;
    profile.Trail = trailThreshold_;
    profile.GlowWarning = cloudThreshold_;
    profile.MinAltitude = minAltitude_;
    profile.DimmerStarsPercent = dimmerStarsPercent_;
    profile.RigSoftRatio = rigSoftRatio_;
    profile.SessionFwhmRatio = sessionFwhmRatio_;
    profile.HaloRatio = haloRatio_;
    profile.MaxFwhm = maxFwhm_;
    profile.MaxFwhmInPixels = maxFwhmInPixels_;
    return profile;
}

void MainViewModel::MarkCustomPreset() {
    if (isApplyingProfile_ || selectedProfile_ == customProfile_) return;
    SetSelectedProfile(customProfile_);
}

void MainViewModel::OnThresholdChanged() {
    // The selection turns custom at the first change of a drag, while judging waits for its end:
    // twenty changes in one drag lead to one pass in EndThresholdDrag.
    MarkCustomPreset();
    if (isThresholdDragging_) {
        thresholdChangedDuringDrag_ = true;
        return;
    }
    // A profile being applied re-judges once from its selection hook, not once per value.
    if (isApplyingProfile_) return;
    Rejudge();
    SchedulePreviewRefresh();
}

void MainViewModel::EndThresholdDrag() {
    isThresholdDragging_ = false;
    // A drag that changed no value costs no judging pass.
    if (!thresholdChangedDuringDrag_) return;
    thresholdChangedDuringDrag_ = false;
    Rejudge();
    SchedulePreviewRefresh();
}

void MainViewModel::SetRejectFor(int kind, bool on) {
    // kind is a bit in the mask. From binary 101, unticking 100 leaves 001; unticking 001 as well
    // would give 0, which is refused, and the mask stays 001.
    const int mask = on ? (rejectForMask_ | kind) : (rejectForMask_ & ~kind);
    const bool refused = mask == 0;
    if (!refused) rejectForMask_ = mask;
    // Announced also when refused, so the untick springs back.
    emit rejectCloudsChanged();
    emit rejectBrightSkyChanged();
    emit rejectRoundnessChanged();
    emit rejectSoftChanged();
    // A refusal changes nothing to judge again; a pass would write its own status over the
    // reason the tick stayed.
    if (refused) return SetStatus(QStringLiteral("At least one kind of problem has to stay ticked."), true);
    settings_.RejectFor = rejectForMask_;
    settings_.Save();
    Rejudge();
}

void MainViewModel::SaveProfile() {
    // A selected user profile offers its own name, so confirming at once overwrites it; otherwise
    // the box starts empty.
    const bool userProfile = selectedProfile_ && !selectedProfile_->IsBuiltIn && !selectedProfile_->IsCustom;
    SetProfileNameInput(userProfile ? QString::fromStdString(selectedProfile_->Name) : QString());
    SetProfileNameError(QString());
    SetIsProfileNameVisible(true);
}

void MainViewModel::ConfirmSaveProfile() {
    const QString trimmed = profileNameInput_.trimmed();
    if (trimmed.isEmpty()) return SetProfileNameError(QStringLiteral("Give the profile a name."));
    const std::string name = trimmed.toStdString();
    bool builtInName = SameIgnoringCase(name, customProfile_->Name);
    // Both the name and the label are reserved, as the list displays the label.
    for (const ScreeningProfile& builtIn : ScreeningProfile::BuiltIns())
        builtInName = builtInName || SameIgnoringCase(name, builtIn.Name) || SameIgnoringCase(name, builtIn.Label());
    if (builtInName)
        return SetProfileNameError(QStringLiteral("\"") + trimmed + QStringLiteral("\" is a built-in profile - choose another name."));

    // Saving under an existing name replaces that profile, ignoring case: "dark sky" removes "Dark
    // Sky" and its own spelling is kept.
    std::erase_if(settings_.Profiles, [&](const ScreeningProfile& p) { return SameIgnoringCase(p.Name, name); });
    settings_.Profiles.push_back(CurrentAsProfile(name));
    settings_.Save();
    SetIsProfileNameVisible(false);
    LoadProfiles();
    // The new profile is the thresholds in use: selecting it changes no verdict, and a judging
    // pass would only write its status over the word that the profile was saved.
    for (const auto& profile : Profiles())
        if (!profile->IsBuiltIn && !profile->IsCustom && profile->Name == name) {
            // Set here directly because SetSelectedProfile would apply the values and judge again.
            if (selectedProfile_ != profile) {
                selectedProfile_ = profile;
                emit selectedProfileChanged();
                OnSelectedProfileChanged(false);
            }
            break;
        }
    SetStatus(QStringLiteral("Saved screening profile \"") + trimmed + QStringLiteral("\"."), false);
}

void MainViewModel::DeleteProfile() {
    if (!CanDeleteProfile()) return;
    // Holding the profile fixes which one is deleted, even if the selection or the list changes
    // before the answer comes.
    const std::shared_ptr<ScreeningProfile> doomed = selectedProfile_;
    const QString name = QString::fromStdString(doomed->Name);
    RequestConfirm(QStringLiteral("Delete the profile \"") + name + QStringLiteral("\"?"),
                   QStringLiteral("Its thresholds stay in use until you pick another profile."),
                   [this, doomed, name] {
                       // The list holds copies of the stored profiles: remove the first stored one
                       // that is the same profile.
                       auto& stored = settings_.Profiles;
                       auto it = std::find_if(stored.begin(), stored.end(), [&](const ScreeningProfile& p) {
                           return p.Name == doomed->Name && p.Trail == doomed->Trail && p.GlowWarning == doomed->GlowWarning &&
                                  p.MinAltitude == doomed->MinAltitude && p.DimmerStarsPercent == doomed->DimmerStarsPercent &&
                                  p.RigSoftRatio == doomed->RigSoftRatio && p.SessionFwhmRatio == doomed->SessionFwhmRatio &&
                                  p.HaloRatio == doomed->HaloRatio && p.MaxFwhm == doomed->MaxFwhm &&
                                  p.MaxFwhmInPixels == doomed->MaxFwhmInPixels;
                       });
                       // If no stored profile matches any more, nothing is erased and the
                       // remaining steps still run.
                       if (it != stored.end()) stored.erase(it);
                       settings_.Save();
                       LoadProfiles();
                       // The custom entry brings no values of its own, so the thresholds stay as
                       // the question promised.
                       SetSelectedProfile(customProfile_);
                       SetStatus(QStringLiteral("Deleted screening profile \"") + name + QStringLiteral("\"."), false);
                   },
                   QStringLiteral("Delete"), true);
}

}  // namespace qm
