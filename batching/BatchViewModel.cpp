/*
 * Turns scanned light frames into the rows of the upload surface and keeps those rows, the
 * account's record lists, the selection and the derived counts in step. Rebuild groups a snapshot
 * of the frames, at once or on a worker; ApplyGroups then matches and merges the groups, carries
 * the user's choices over from the rows of the same key, and ReplaceRows swaps the new rows in.
 * When the account's lists change, the choices are reloaded first and Rematch then looks each
 * row's records up again by id. Batch edits hold countsHeld_ while they touch rows and call
 * RefreshCounts themselves at the end. Commands are made at their first request, so code that
 * re-evaluates them checks for null.
 */
#include "batching/BatchViewModel.h"

#include <QCollator>
#include <QCoreApplication>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <set>

#include "batching/BatchCountText.h"
#include "batching/upload/LocationMatching.h"
#include "batching/upload/PublishAccount.h"
#include "batching/upload/ProjectMatching.h"
#include "batching/upload/UploadGrouping.h"
#include "sync/PublishViewModel.h"
#include "viewmodel/DisplayFormat.h"

namespace qm {
namespace {

// Used both when groups are built and when they are rematched: with two different radii, a mere
// list refresh could fill in a location that the build had left open.
constexpr double kMatchRadiusKm = 50.0;

// A set, so two groups compare equal when they hold the same files, whatever the order of their
// frames. Null frames are skipped.
std::set<QString> FramePaths(const BatchGroup& g) {
    std::set<QString> paths;
    for (const auto& f : g.Frames)
        if (f) paths.insert(f->FullPath());
    return paths;
}

// The record of `list` with `id`; none when the list no longer holds it.
template <class Record>
std::optional<Record> RecordById(const std::vector<Record>& list, std::int64_t id) {
    // Returns a copy, so the result stays valid when the list it came from is reloaded.
    auto it = std::find_if(list.begin(), list.end(), [id](const Record& r) { return r.Id == id; });
    return it == list.end() ? std::nullopt : std::optional<Record>(*it);
}

}  // namespace

// Without a publish model no account is set up here; SetAccount can still supply one later. The
// list models are children of this object, which must therefore outlive whatever reads them
// through choices_.
BatchViewModel::BatchViewModel(PublishViewModel* publish, AppSettings& settings, QObject* parent)
    : QObject(parent),
      publish_(publish),
      settings_(settings),
      choices_(std::make_shared<AccountChoices>()),
      groups_(new BatchGroupList(this)),
      gridRows_(new BatchGridView(groups_, this)),
      locationChoices_(new RecordChoices(this)),
      equipmentChoices_(new RecordChoices(this)),
      projectChoices_(new RecordChoices(this)) {
    // MakeRow hands the same choices_ to each row, so the rows reach these list models, and later
    // their refreshed contents, without being told of a new object.
    choices_->LocationList = locationChoices_;
    choices_->EquipmentList = equipmentChoices_;
    choices_->ProjectList = projectChoices_;
    // With two threads a newer rebuild can start while an outdated one is still grouping; the
    // outdated result is dropped by its generation number.
    workPool_.setMaxThreadCount(2);
    if (publish_) {
        // publishAccount_ owns the adapter; account_ is a plain pointer that SetAccount may point
        // elsewhere.
        publishAccount_ = std::make_unique<PublishAccount>(publish_);
        account_ = publishAccount_.get();
        connect(publish_, &PublishViewModel::ListsChanged, this, [this] { OnListsChanged(); });
    }
    // Polls must not keep the process alive, nor write to rows, once the application quits.
    if (auto* app = QCoreApplication::instance()) connect(app, &QCoreApplication::aboutToQuit, this, [this] { CancelPolls(); });
}

// Covers a view model destroyed before the application quits, when aboutToQuit has not yet
// cancelled the polls.
BatchViewModel::~BatchViewModel() { CancelPolls(); }

// The account is not owned and may be null, which empties the lists. The publish model's
// ListsChanged stays connected, but from then on it reloads from the account set here.
void BatchViewModel::SetAccount(UploadAccount* account) {
    account_ = account;
    OnListsChanged();
}

// Refills the record lists and the list models made from them, then resolves the bulk choices
// against the new records. Rows are left alone here; OnListsChanged sees to them.
void BatchViewModel::ReloadChoices() {
    if (account_) {
        choices_->Locations = account_->Locations();
        choices_->Equipments = account_->Equipments();
    } else {
        choices_->Locations.clear();
        choices_->Equipments.clear();
    }
    // Filled in the order of the records, so an index in the list model is also an index in
    // choices_. The bulk index setters rely on that.
    std::vector<RecordChoices::Choice> locations, equipments;
    for (const auto& l : choices_->Locations) locations.push_back({l.Id, QString::fromStdString(l.ToString())});
    for (const auto& e : choices_->Equipments) equipments.push_back({e.Id, QString::fromStdString(e.ToString())});
    locationChoices_->Set(std::move(locations));
    equipmentChoices_->Set(std::move(equipments));
    // The bulk choices follow their records by id.
    if (bulkLocation_) SetBulkLocation(RecordById(choices_->Locations, bulkLocation_->Id));
    // A record that is gone from the account comes back as none and clears the bulk choice; one
    // that remains is replaced by its fresh copy.
    if (bulkEquipment_) SetBulkEquipment(RecordById(choices_->Equipments, bulkEquipment_->Id));
    // Sent even when the same record stays chosen: its place in the list may have moved, and the
    // index shown is computed from that place.
    emit bulkLocationChanged();
    emit bulkEquipmentChanged();
}

// The order matters: Rematch looks records and projects up in the lists that the first two calls
// refill.
void BatchViewModel::OnListsChanged() {
    ReloadChoices();
    RefreshProjectChoices();
    // Signed in, the rematch below tells every row itself that its choice indexes moved.
    if (!SignedIn())
        for (auto* row : Rows()) row->NotifyChoicesChanged();
    // Does nothing when signed out, so the rows keep the records chosen earlier.
    Rematch();
}

// Rebuilds the project list as the new-project entry followed by the account's projects by name,
// then picks the hint shown while no project is chosen. Projects "m31" and "Andromeda" give the
// new-project entry, "Andromeda", "m31".
void BatchViewModel::RefreshProjectChoices() {
    choices_->Projects.clear();
    std::vector<Project> projects = account_ ? account_->Projects() : std::vector<Project>{};
    if (!projects.empty()) {
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        // Stable, so names that the collator finds equal, such as two that differ only in case,
        // keep the account's order between them.
        std::stable_sort(projects.begin(), projects.end(), [&collator](const Project& a, const Project& b) {
            return collator.compare(QString::fromStdString(a.Name), QString::fromStdString(b.Name)) < 0;
        });
        // Added only when there is at least one real project, so an empty list still means "no
        // projects" to the hint below and to MatchProject.
        choices_->Projects.push_back(Project::NewProjectPlaceholder());
        choices_->Projects.insert(choices_->Projects.end(), projects.begin(), projects.end());
    }
    std::vector<RecordChoices::Choice> list;
    for (const auto& p : choices_->Projects) list.push_back({p.Id, QString::fromStdString(p.ToString())});
    projectChoices_->Set(std::move(list));
    QString placeholder = QStringLiteral("sign in to see projects");
    if (SignedIn()) {
        // Relies on SignedIn being true only while an account is set.
        const auto error = account_->ProjectsError();
        // The error is tested before the empty list, so a failed load is not reported as an
        // account without projects.
        if (error) placeholder = QStringLiteral("project list could not be loaded");
        else if (choices_->Projects.empty()) placeholder = QStringLiteral("no projects in your account");
        else placeholder = QStringLiteral("pick a project");
    }
    if (projectPlaceholder_ != placeholder) {
        projectPlaceholder_ = placeholder;
        emit projectPlaceholderChanged();
    }
}

// Rows must come from here: this is where they get the shared choices and the two callbacks
// through which an edit reaches the counts and the saved target names.
BatchGroupRow* BatchViewModel::MakeRow(const BatchGroupPtr& group) {
    auto* row = new BatchGroupRow(group, choices_, this);
    // Batch operations refresh the counts once at their end, not once per row.
    row->CountsChanged = [this] {
        // A single edit by the user finds the hold count at zero and refreshes at once; under a
        // CountsHold the call is dropped, and the holder must refresh afterwards.
        if (countsHeld_ == 0) RefreshCounts();
    };
    row->TargetCorrected = [this](const QString& source, const QString& corrected) { RememberTarget(source, corrected); };
    return row;
}

void BatchViewModel::ReplaceRows(std::vector<BatchGroupRow*> rows) {
    // The selection moves to the new rows of the same groups.
    std::set<QString> selectedKeys;
    // Keys are read while the old rows are still the current ones; the row objects themselves
    // change with each rebuild, so pointers could not be matched.
    for (auto* r : selectedRows_) selectedKeys.insert(r->Key());
    // Copied before Reset, after which Rows() gives the new rows.
    std::vector<BatchGroupRow*> old = Rows();
    groups_->Reset(std::move(rows));
    // Replaced rows live one more generation: the grid's delegates may still read them while the
    // view rebuilds. Their callbacks must never reach the surface again.
    for (auto* r : retiredRows_) r->deleteLater();
    retiredRows_ = old;
    for (auto* r : old) {
        r->CountsChanged = nullptr;
        r->TargetCorrected = nullptr;
    }
    std::vector<BatchGroupRow*> selection;
    for (auto* r : Rows())
        if (selectedKeys.count(r->Key())) selection.push_back(r);
    selectedRows_.clear();  // the old row objects are gone
    SetSelection(selection);
    // The anchor is a position in the grid, which may now show another row. Until the next click
    // sets it, Shift alone acts as a plain click.
    anchorIndex_ = -1;
}

// With duplicate keys the first row wins, as it does when ApplyGroups looks for the previous row.
BatchGroupRow* BatchViewModel::RowByKey(const QString& key) const {
    for (auto* r : Rows())
        if (r->Key() == key) return r;
    return nullptr;
}

// Keys that no longer have a row are skipped, so the result can be shorter than the input and must
// not be paired with it by index.
std::vector<BatchGroupRow*> BatchViewModel::RowsByKeys(const std::vector<QString>& keys) const {
    std::vector<BatchGroupRow*> rows;
    for (const auto& k : keys)
        if (auto* r = RowByKey(k)) rows.push_back(r);
    return rows;
}

void BatchViewModel::Rebuild() {
    // Raised before the size is looked at, so a small rebuild done at once also outdates a large
    // one still on the worker.
    const std::uint64_t generation = ++rebuildGeneration_;
    // Taken on the calling thread; the worker gets its own inputs and does not touch frames_.
    auto inputs = BatchGroupBuilder::Snapshot(frames_);
    // Grouping reads every frame's header: a large scan is grouped on a worker so the window
    // stays responsive; a small one at once.
    if (inputs.size() <= kGroupAtOnce) {
        // The flag is cleared here as well because an outdated worker run returns before clearing
        // it, which would leave the surface busy for good.
        ApplyGroups(BatchGroupBuilder::Build(inputs));
        SetIsRebuilding(false);
        return;
    }
    SetIsRebuilding(true);
    SetStatus(QStringLiteral("Grouping ") + QString::number(frames_.size()) + QStringLiteral(" light frames\u2026"));
    // The continuation has this object as its context, so it runs on this object's thread, where
    // rows may be created and replaced.
    QtConcurrent::run(&workPool_, [inputs = std::move(inputs)] { return BatchGroupBuilder::Build(inputs); })
        .then(this, [this, generation](std::vector<BatchGroupPtr> groups) {
            // A newer rebuild has started meanwhile: its groups are the ones to show.
            if (generation != rebuildGeneration_) return;
            ApplyGroups(std::move(groups));
            SetIsRebuilding(false);
        });
}

void BatchViewModel::SetIsRebuilding(bool v) {
    if (isRebuilding_ == v) return;
    isRebuilding_ = v;
    emit isRebuildingChanged();
}

// Builds one row for each group. What the previous row of the same key had chosen outranks the
// fresh automatic match; a group with a new key keeps what the matchers found.
void BatchViewModel::ApplyGroups(std::vector<BatchGroupPtr> groups) {
    CountsHold hold(countsHeld_);
    if (SignedIn()) {
        BatchGroupMatcher::AutoMatchLocations(groups, choices_->Locations, kMatchRadiusKm);
        BatchGroupMatcher::AutoMatchEquipment(groups, choices_->Equipments);
    }
    // Done before the lookup by key, so the previous rows are compared with the groups as they
    // will be shown.
    groups = ApplyMerges(groups);

    std::map<QString, BatchGroupRow*> previous;
    for (auto* r : Rows()) previous.emplace(r->Key(), r);  // the first row of a key wins

    std::vector<BatchGroupRow*> rows;
    rows.reserve(groups.size());
    for (const auto& g : groups) {
        auto prevIt = previous.find(g->Key);
        BatchGroupRow* prev = prevIt == previous.end() ? nullptr : prevIt->second;
        if (prev) {
            if (prev->SelectedLocation()) {
                // A record is already chosen, so the offer to create one is withdrawn along with
                // the fresh match.
                g->Location = prev->SelectedLocation();
                g->CanCreateLocation = false;
            }
            if (prev->SelectedEquipment()) {
                g->Equipment = prev->SelectedEquipment();
                g->CanCreateEquipment = false;
                g->EquipmentPickedByHand = prev->Group()->EquipmentPickedByHand;
            }
            // Asked only if the new match is in doubt and the previous row was still waiting. If
            // the new match asks but the old row had been confirmed, true and false give false,
            // and the user is not asked again.
            g->EquipmentNeedsConfirm = g->EquipmentNeedsConfirm && prev->Group()->EquipmentNeedsConfirm;
        }
        // Kept before the override replaces it: corrections are stored under the source name, so
        // looking up or saving under the corrected one would miss the entry.
        const QString sourceTarget = g->Target;
        if (const std::string* corrected = settings_.TargetOverrides.Find(sourceTarget.toStdString()))
            g->Target = QString::fromStdString(*corrected);
        auto* row = MakeRow(g);
        row->SourceTarget = sourceTarget;
        // Runs on the corrected target, so the user's correction decides which project is looked
        // for.
        MatchProject(row);
        if (prev) {
            row->SetIsIncluded(prev->IsIncluded());
            // An upload message speaks of the frames it sent: it carries over only to the same frames.
            if (FramePaths(*prev->Group()) == FramePaths(*g)) row->SetStatus(prev->Status(), prev->StatusIsError());
        }
        rows.push_back(row);
    }
    // The counts are computed from Rows(), so the new rows must be in place first. The hold
    // silences only the row callbacks, not this direct call.
    ReplaceRows(std::move(rows));
    RefreshCounts();

    // Three groups out of 120 frames read "3 groups from 120 light frames." Without groups,
    // frames_ tells a scan with nothing to group from no scan at all.
    const int n = groups_->Count();
    if (n > 0)
        SetStatus(CountOf(n, "group") + QStringLiteral(" from ") + QString::number(frames_.size()) + QStringLiteral(" light frames."));
    else if (!frames_.empty())
        SetStatus(QStringLiteral("No light frames to group."));
    else
        SetStatus(QStringLiteral("Scan a folder, then match its sessions to your Quillmarch locations and equipment here."));
}

// The rejected total in the summary is added up from the rows, so the rows go first.
void BatchViewModel::RefreshVerdicts() {
    for (auto* r : Rows()) r->RefreshVerdicts();
    RefreshCounts();
}

// Brings each row onto the freshly loaded records: a chosen record is looked up by id, and one
// that has vanished or was never chosen is matched automatically again.
void BatchViewModel::Rematch() {
    if (Rows().empty() || !SignedIn()) return;
    CountsHold hold(countsHeld_);
    for (auto* row : Rows()) {
        const auto& g = row->Group();
        // Records are the service's: the same record is the same id, whatever object holds it.
        if (const auto& sel = row->SelectedLocation())
            g->Location = RecordById(choices_->Locations, sel->Id);
        else
            g->Location.reset();
        if (const auto& sel = row->SelectedEquipment())
            g->Equipment = RecordById(choices_->Equipments, sel->Id);
        else
            g->Equipment.reset();
        if (!g->Location) BatchGroupMatcher::AutoMatchLocations({g}, choices_->Locations, kMatchRadiusKm);
        // The mark survives only while the picked record still exists. Once it is gone, whatever
        // the matcher finds in its place is not the user's pick.
        const bool pickedByHand = g->Equipment && g->EquipmentPickedByHand;
        if (!g->Equipment) BatchGroupMatcher::AutoMatchEquipment({g}, choices_->Equipments);
        // Both marks are taken before the setters run and written back after them, so assigning a
        // record from here does not pass for a choice or a confirmation by the user.
        const bool needsConfirm = g->EquipmentNeedsConfirm;
        // Copies, so the setters are not given references into the very group they work on.
        const auto location = g->Location;
        const auto equipment = g->Equipment;
        row->SetSelectedLocation(location);
        row->SetSelectedEquipment(equipment);
        g->EquipmentNeedsConfirm = needsConfirm;
        g->EquipmentPickedByHand = pickedByHand;
        // A row still waiting for confirmation keeps its proposal and its note, instead of being
        // matched again under the name already proposed.
        if (!row->ProjectNeedsConfirm()) MatchProject(row);
        row->NotifyChoicesChanged();
        row->RefreshVerdicts();
    }
    RefreshCounts();
}

// Looks for a project by target name and position. An exact match changes nothing, another match
// takes over the project's name, and one made by position alone also waits for the user's
// confirmation.
void BatchViewModel::MatchProject(BatchGroupRow* row) {
    if (!choices_->Projects.empty()) {
        const auto& g = row->Group();
        if (auto m = ProjectMatcher::Find(g->Target, choices_->Projects, g->Position()); m && m->How != ProjectMatcher::How::Exact) {
            // Copied before the rename because the note quotes it. A target "NGC 224" lying 0.3
            // degrees from project "M31" becomes "M31", with a note that names "NGC 224" and 0.3.
            const QString previous = g->Target;
            row->RenameTargetQuietly(QString::fromStdString(m->Project.Name));
            if (m->How == ProjectMatcher::How::Position) {
                row->SetProjectNeedsConfirm(true);
                row->ProjectMatchNote = QStringLiteral("matched by position (") + FormatDecimals(m->SeparationDeg.value_or(0), 1) +
                                        QStringLiteral("\u00B0 from where \"") + previous + QStringLiteral("\" points) - confirm");
            }
        }
    }
    // Sent without a match too, since the project list behind the row may have changed.
    row->NotifyProjectChanged();
}

// Stored under the name the frames carry and saved at once, so the next ApplyGroups that meets "M
// 31" uses the corrected name again.
void BatchViewModel::RememberTarget(const QString& source, const QString& corrected) {
    settings_.TargetOverrides.Set(source.toStdString(), corrected.toStdString());
    settings_.Save();
}

int BatchViewModel::ReadyCount() const {
    return static_cast<int>(std::count_if(Rows().begin(), Rows().end(), [](const BatchGroupRow* r) { return r->IsIncluded() && r->IsReady(); }));
}

// Counts by the same test that ConfirmAllProjects uses, so the number on its button is the number
// of rows it confirms.
int BatchViewModel::ProjectsToConfirm() const {
    return static_cast<int>(
        std::count_if(Rows().begin(), Rows().end(), [](const BatchGroupRow* r) { return r->IsIncluded() && r->ProjectNeedsConfirm(); }));
}

QString BatchViewModel::ConfirmProjectsText() const {
    const int n = ProjectsToConfirm();
    return n == 1 ? QStringLiteral("\u2713 Confirm 1 project match")
                  : QStringLiteral("\u2713 Confirm ") + QString::number(n) + QStringLiteral(" project matches");
}

// When rows are ticked but none is ready, the text names what holds them back; otherwise it gives
// the number to send. With nothing ticked it reads "Upload 0 groups".
QString BatchViewModel::UploadButtonText() const {
    const int ready = ReadyCount();
    const bool anyTicked = std::any_of(Rows().begin(), Rows().end(), [](const BatchGroupRow* r) { return r->IsIncluded(); });
    if (ready == 0 && anyTicked) {
        // One ticked row that lacks a record or has unresolved mixed gear is enough to ask for the
        // assignment. If one row waits for its project and another has no location, the location
        // comes first.
        bool onlyConfirmations = true;
        for (const auto* r : Rows()) {
            if (!r->IsIncluded() || r->IsReady()) continue;
            if (!r->SelectedLocation() || !r->SelectedEquipment() || r->Group()->MixedGearUnresolved()) onlyConfirmations = false;
        }
        if (onlyConfirmations)
            return ProjectsToConfirm() > 0 ? QStringLiteral("Confirm the project matches (\u2713) to upload")
                                           : QStringLiteral("Confirm the matches to upload");
        return QStringLiteral("Assign location & equipment to upload");
    }
    return QStringLiteral("Upload ") + CountOf(ready, "group");
}

// The derived properties are computed when read, so there is no old value to compare and their
// signals go out each time. The commands are re-evaluated too, as the upload depends on
// ReadyCount.
void BatchViewModel::RefreshCounts() {
    emit readyCountChanged();
    emit uploadButtonTextChanged();
    emit projectsToConfirmChanged();
    emit hasProjectsToConfirmChanged();
    emit confirmProjectsTextChanged();
    ReevaluateUpload();
    // Clears the summary instead of showing a line of zeros.
    if (Rows().empty()) {
        SetSummary(QString());
        return;
    }
    int frames = 0, rejected = 0, ready = 0;
    for (const auto* r : Rows()) {
        frames += r->FrameCount();
        rejected += r->RejectedCount();
        // Counts ready rows whether ticked or not, unlike ReadyCount: with three ready rows, one
        // of them unticked, the summary says 3 and the button 2.
        if (r->IsReady()) ++ready;
    }
    SetSummary(QString::number(frames) + QStringLiteral(" frames (") + QString::number(rejected) + QStringLiteral(" rejected on Review), ") +
               QString::number(ready) + QStringLiteral(" of ") + QString::number(groups_->Count()) + QStringLiteral(" groups ready"));
}

// A command nobody has asked for yet is still null; it needs no update, as it is created with its
// condition.
void BatchViewModel::ReevaluateUpload() {
    if (uploadReadyCommand_) uploadReadyCommand_->reevaluate();
    if (rescanCommand_) rescanCommand_->reevaluate();
}

// ---- Selection ----

void BatchViewModel::SetSelection(const std::vector<BatchGroupRow*>& rows) {
    // Only rows that leave the selection are unmarked, so a row that stays selected does not
    // flicker off and on.
    for (auto* r : selectedRows_)
        if (std::find(rows.begin(), rows.end(), r) == rows.end()) r->SetIsSelected(false);
    // Read before the list is replaced. The three signals concern only the number, so swapping one
    // selected row for another sends none of them.
    const int before = SelectedGroupCount();
    selectedRows_ = rows;
    for (auto* r : selectedRows_) r->SetIsSelected(true);
    if (before != SelectedGroupCount()) {
        emit selectedGroupCountChanged();
        emit selectionSummaryChanged();
        emit hasSelectedGroupsChanged();
    }
    ReevaluateSelectionCommands();
}

QString BatchViewModel::SelectionSummary() const {
    const int n = SelectedGroupCount();
    if (n == 0) return QStringLiteral("Select rows (Ctrl/Shift-click, Ctrl+A) to set them together");
    return n == 1 ? QStringLiteral("1 row selected") : QString::number(n) + QStringLiteral(" rows selected");
}

// A plain click selects one row, Ctrl toggles it, and Shift selects the range from the anchor.
// Indexes are those of the grid, where an entry that is not a group row is ignored.
void BatchViewModel::clickRow(int index, int modifiers) {
    auto* row = qobject_cast<BatchGroupRow*>(gridRows_->rowAt(index));
    if (!row) return;
    std::vector<BatchGroupRow*> selection = selectedRows_;
    if ((modifiers & Qt::ShiftModifier) && anchorIndex_ >= 0) {
        // Ctrl with Shift adds the range to the selection; Shift alone replaces the selection with
        // it.
        if (!(modifiers & Qt::ControlModifier)) selection.clear();
        // The anchor stays put during Shift-clicks: from anchor 2, a click on 5 selects 2 to 5,
        // and a further one on 3 shrinks that to 2 to 3.
        const int lo = std::min(anchorIndex_, index), hi = std::max(anchorIndex_, index);
        for (int i = lo; i <= hi; ++i) {
            auto* r = qobject_cast<BatchGroupRow*>(gridRows_->rowAt(i));
            if (r && std::find(selection.begin(), selection.end(), r) == selection.end()) selection.push_back(r);
        }
    } else if (modifiers & Qt::ControlModifier) {
        auto it = std::find(selection.begin(), selection.end(), row);
        if (it == selection.end())
            selection.push_back(row);
        else
            selection.erase(it);
        // Moves even when the click deselected the row, so a following range starts from there.
        anchorIndex_ = index;
    } else {
        selection = {row};
        anchorIndex_ = index;
    }
    SetSelection(selection);
}

void BatchViewModel::selectAllRows() { SetSelection(Rows()); }

void BatchViewModel::ReevaluateSelectionCommands() {
    // These are the commands whose condition depends on the selection; a new one of that kind must
    // be added here or its button keeps its old state.
    for (Command* c : {mergeSelectedCommand_, applyBulkLocationCommand_, applyBulkEquipmentCommand_, tickSelectedCommand_,
                       untickSelectedCommand_})
        if (c) c->reevaluate();
}

// ---- Bulk bar ----

void BatchViewModel::SetBulkLocation(const std::optional<Location>& value) {
    // The same when both are none or both carry the same id. The ids are read only once both are
    // known to be present.
    const bool same = value.has_value() == bulkLocation_.has_value() && (!value || value->Id == bulkLocation_->Id);
    // Stored before the early return, so a reloaded record with the same id still replaces the
    // outdated copy.
    bulkLocation_ = value;
    if (same) return;
    emit bulkLocationChanged();
    if (applyBulkLocationCommand_) applyBulkLocationCommand_->reevaluate();
}

void BatchViewModel::SetBulkEquipment(const std::optional<Equipment>& value) {
    const bool same = value.has_value() == bulkEquipment_.has_value() && (!value || value->Id == bulkEquipment_->Id);
    bulkEquipment_ = value;
    if (same) return;
    emit bulkEquipmentChanged();
    if (applyBulkEquipmentCommand_) applyBulkEquipmentCommand_->reevaluate();
}

// Looked up by id at each read, so the index follows the record when the list is reordered; -1
// means no choice.
int BatchViewModel::BulkLocationIndex() const { return bulkLocation_ ? locationChoices_->indexOfId(bulkLocation_->Id) : -1; }
int BatchViewModel::BulkEquipmentIndex() const { return bulkEquipment_ ? equipmentChoices_->indexOfId(bulkEquipment_->Id) : -1; }

void BatchViewModel::SetBulkLocationIndex(int index) {
    const auto& list = choices_->Locations;
    // An index outside the list, -1 included, clears the choice.
    SetBulkLocation(index >= 0 && index < static_cast<int>(list.size()) ? std::optional<Location>(list[static_cast<std::size_t>(index)])
                                                                        : std::nullopt);
}

void BatchViewModel::SetBulkEquipmentIndex(int index) {
    const auto& list = choices_->Equipments;
    SetBulkEquipment(index >= 0 && index < static_cast<int>(list.size())
                         ? std::optional<Equipment>(list[static_cast<std::size_t>(index)])
                         : std::nullopt);
}

// Would clear the rows' locations if no bulk location were set; the command's condition keeps that
// from happening.
void BatchViewModel::ApplyBulkLocation() {
    CountsHold hold(countsHeld_);
    for (auto* r : selectedRows_) r->SetSelectedLocation(bulkLocation_);
    RefreshCounts();
}

void BatchViewModel::ApplyBulkEquipment() {
    CountsHold hold(countsHeld_);
    for (auto* r : selectedRows_) r->SetSelectedEquipment(bulkEquipment_);
    RefreshCounts();
}

void BatchViewModel::SetIncluded(const std::vector<BatchGroupRow*>& rows, bool value) {
    CountsHold hold(countsHeld_);
    // The argument may refer to one of this object's own lists, and setting a row can call back
    // into this object while the loop runs.
    const std::vector<BatchGroupRow*> copy = rows;
    for (auto* r : copy) r->SetIsIncluded(value);
    RefreshCounts();
}

void BatchViewModel::ConfirmAllProjects() {
    CountsHold hold(countsHeld_);
    // Collected first, because confirming a row changes the very state it is chosen by.
    std::vector<BatchGroupRow*> waiting;
    for (auto* r : Rows())
        if (r->IsIncluded() && r->ProjectNeedsConfirm()) waiting.push_back(r);
    for (auto* r : waiting) r->ConfirmProject();
    RefreshCounts();
}

// ---- Setters ----

void BatchViewModel::SetStatus(const QString& v) { if (status_ == v) return; status_ = v; emit statusChanged(); }
// The setters here signal only a real change, which keeps a two-way binding from echoing back and
// forth.
void BatchViewModel::SetSummary(const QString& v) { if (summary_ == v) return; summary_ = v; emit summaryChanged(); }
void BatchViewModel::SetUploadStatus(const QString& text) {
    // Redacted before the comparison: status_ style checks on the raw text would never match the
    // stored form, and the signal would repeat for the same shown text.
    const QString v = Redacted(text);
    if (uploadStatus_ == v) return;
    uploadStatus_ = v;
    emit uploadStatusChanged();
}
void BatchViewModel::SetIsUploading(bool v) {
    if (isUploading_ == v) return;
    isUploading_ = v;
    emit isUploadingChanged();
    // Both the upload and the rescan command test isUploading_, so their buttons must follow it.
    ReevaluateUpload();
}
void BatchViewModel::SetIsNewLocationVisible(bool v) { if (isNewLocationVisible_ == v) return; isNewLocationVisible_ = v; emit isNewLocationVisibleChanged(); }
void BatchViewModel::SetNewLocationName(const QString& v) { if (newLocationName_ == v) return; newLocationName_ = v; emit newLocationNameChanged(); }
void BatchViewModel::SetNewLocationLatitude(const QString& v) { if (newLocationLatitude_ == v) return; newLocationLatitude_ = v; emit newLocationLatitudeChanged(); }
void BatchViewModel::SetNewLocationLongitude(const QString& v) { if (newLocationLongitude_ == v) return; newLocationLongitude_ = v; emit newLocationLongitudeChanged(); }
void BatchViewModel::SetNewLocationElevation(const QString& v) { if (newLocationElevation_ == v) return; newLocationElevation_ = v; emit newLocationElevationChanged(); }
void BatchViewModel::SetNewLocationError(const QString& text) {
    const QString v = Redacted(text);
    if (newLocationError_ == v) return;
    newLocationError_ = v;
    emit newLocationErrorChanged();
}
void BatchViewModel::SetNewLocationFor(const QString& v) { if (newLocationFor_ == v) return; newLocationFor_ = v; emit newLocationForChanged(); }
void BatchViewModel::SetNewLocationFound(const QString& v) { if (newLocationFound_ == v) return; newLocationFound_ = v; emit newLocationFoundChanged(); }
void BatchViewModel::SetNewLocationAlsoEquipment(bool v) { if (newLocationAlsoEquipment_ == v) return; newLocationAlsoEquipment_ = v; emit newLocationAlsoEquipmentChanged(); }
void BatchViewModel::SetNewLocationEquipmentText(const QString& v) { if (newLocationEquipmentText_ == v) return; newLocationEquipmentText_ = v; emit newLocationEquipmentTextChanged(); }
void BatchViewModel::SetCanAlsoCreateEquipment(bool v) { if (canAlsoCreateEquipment_ == v) return; canAlsoCreateEquipment_ = v; emit canAlsoCreateEquipmentChanged(); }
void BatchViewModel::SetIsCreatingLocation(bool v) { if (isCreatingLocation_ == v) return; isCreatingLocation_ = v; emit isCreatingLocationChanged(); }

// ---- Commands ----

Command* BatchViewModel::RescanCommand() {
    // Regrouping mid-upload would swap the rows the run is sending.
    if (!rescanCommand_) rescanCommand_ = Command::Sync(this, [this](const QVariant&) { Rebuild(); }, [this] { return !isUploading_; });
    return rescanCommand_;
}
// Needs no condition: with nothing waiting, the run only refreshes the counts.
Command* BatchViewModel::ConfirmAllProjectsCommand() {
    if (!confirmAllProjectsCommand_) confirmAllProjectsCommand_ = Command::Sync(this, [this](const QVariant&) { ConfirmAllProjects(); });
    return confirmAllProjectsCommand_;
}
// A merge needs at least two rows; SetSelection re-evaluates this condition.
Command* BatchViewModel::MergeSelectedCommand() {
    if (!mergeSelectedCommand_)
        mergeSelectedCommand_ = Command::Sync(this, [this](const QVariant&) { MergeSelected(); }, [this] { return SelectedGroupCount() > 1; });
    return mergeSelectedCommand_;
}
Command* BatchViewModel::ApplyBulkLocationCommand() {
    // Needs selected rows and a bulk record; SetSelection and SetBulkLocation each re-evaluate it
    // for their half.
    if (!applyBulkLocationCommand_)
        applyBulkLocationCommand_ = Command::Sync(this, [this](const QVariant&) { ApplyBulkLocation(); },
                                                  [this] { return SelectedGroupCount() > 0 && bulkLocation_.has_value(); });
    return applyBulkLocationCommand_;
}
Command* BatchViewModel::ApplyBulkEquipmentCommand() {
    if (!applyBulkEquipmentCommand_)
        applyBulkEquipmentCommand_ = Command::Sync(this, [this](const QVariant&) { ApplyBulkEquipment(); },
                                                   [this] { return SelectedGroupCount() > 0 && bulkEquipment_.has_value(); });
    return applyBulkEquipmentCommand_;
}
Command* BatchViewModel::TickSelectedCommand() {
    if (!tickSelectedCommand_)
        tickSelectedCommand_ = Command::Sync(this, [this](const QVariant&) { TickSelected(); }, [this] { return SelectedGroupCount() > 0; });
    return tickSelectedCommand_;
}
Command* BatchViewModel::UntickSelectedCommand() {
    if (!untickSelectedCommand_)
        untickSelectedCommand_ = Command::Sync(this, [this](const QVariant&) { UntickSelected(); }, [this] { return SelectedGroupCount() > 0; });
    return untickSelectedCommand_;
}
Command* BatchViewModel::IncludeAllCommand() {
    if (!includeAllCommand_) includeAllCommand_ = Command::Sync(this, [this](const QVariant&) { IncludeAll(); });
    return includeAllCommand_;
}
Command* BatchViewModel::IncludeNoneCommand() {
    if (!includeNoneCommand_) includeNoneCommand_ = Command::Sync(this, [this](const QVariant&) { IncludeNone(); });
    return includeNoneCommand_;
}
Command* BatchViewModel::CreateRecordsCommand() {
    // The parameter is the row as a QObject. Anything else ends up as a null row, which
    // CreateRecords then receives.
    if (!createRecordsCommand_)
        createRecordsCommand_ = Command::Sync(this, [this](const QVariant& p) { CreateRecords(qobject_cast<BatchGroupRow*>(p.value<QObject*>())); });
    return createRecordsCommand_;
}
Command* BatchViewModel::NewLocationForSelectionCommand() {
    // Has no condition, so OpenNewLocation can be given an empty selection.
    if (!newLocationForSelectionCommand_)
        newLocationForSelectionCommand_ = Command::Sync(this, [this](const QVariant&) { OpenNewLocation(selectedRows_); });
    return newLocationForSelectionCommand_;
}
Command* BatchViewModel::CancelNewLocationCommand() {
    // Closing the dialog while a creation runs would hide its outcome: Cancel waits for it.
    if (!cancelNewLocationCommand_) {
        // The condition reads locationCreating_, a different field from the isCreatingLocation_
        // that SetIsCreatingLocation announces.
        cancelNewLocationCommand_ = Command::Sync(this, [this](const QVariant&) { CloseNewLocation(); },
                                                  [this] { return !locationCreating_; });
    }
    return cancelNewLocationCommand_;
}
Command* BatchViewModel::FindNewLocationCommand() {
    if (!findNewLocationCommand_)
        findNewLocationCommand_ = Command::Async(this, [this](const QVariant&) {
            // The lookup's yes or no is dropped; the command needs only to know when it has
            // finished.
            return LookUpAsync().then([](bool) {});
        });
    return findNewLocationCommand_;
}
Command* BatchViewModel::CreateNewLocationCommand() {
    if (!createNewLocationCommand_)
        createNewLocationCommand_ = Command::Async(this, [this](const QVariant&) { return CreateNewLocationAsync(); });
    return createNewLocationCommand_;
}
Command* BatchViewModel::UploadReadyCommand() {
    if (!uploadReadyCommand_)
        // The button is free again once the rows are sent; the filing polls run on behind it.
        uploadReadyCommand_ = Command::Async(this, [this](const QVariant&) {
            // Cleared first, so a future left from an earlier run is not mistaken for this run's.
            lastSendFuture_ = QFuture<void>();
            const QFuture<void> done = UploadReadyAsync();
            // Falls back to the whole run's future when the run set no separate one for the
            // sending.
            return lastSendFuture_.isValid() ? lastSendFuture_ : done;
        },
                                             [this] { return !isUploading_ && ReadyCount() > 0; });
    return uploadReadyCommand_;
}

}  // namespace qm
