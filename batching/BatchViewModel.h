#pragma once
// The upload surface's view model: turns the light frames of the last scan into upload rows (one
// per site, target and rig), matches them to the signed-in account's locations, equipment and
// projects, keeps the user's choices across rebuilds, merges rows, creates missing records and
// uploads the ready rows, following the service's filing afterwards. UI thread only.
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "batching/upload/BatchGroupList.h"
#include "batching/upload/BatchGroupRow.h"
#include "batching/upload/BatchGridView.h"
#include "batching/upload/RecordChoices.h"
#include "batching/upload/UploadAccount.h"
#include "shell/AppSettings.h"
#include "viewmodel/Command.h"
#include "viewmodel/FrameRow.h"

namespace qm {

class PublishViewModel;

enum class AngleAxis { Latitude, Longitude };

class BatchViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the main view model.")
    Q_PROPERTY(QString status READ Status NOTIFY statusChanged)
    Q_PROPERTY(QString summary READ Summary NOTIFY summaryChanged)
    Q_PROPERTY(QString uploadStatus READ UploadStatus NOTIFY uploadStatusChanged)
    Q_PROPERTY(QString projectPlaceholder READ ProjectPlaceholder NOTIFY projectPlaceholderChanged)
    Q_PROPERTY(bool isUploading READ IsUploading NOTIFY isUploadingChanged)
    Q_PROPERTY(bool isRebuilding READ IsRebuilding NOTIFY isRebuildingChanged)
    Q_PROPERTY(qm::BatchGroupList* groups READ Groups CONSTANT)
    Q_PROPERTY(qm::BatchGridView* gridRows READ GridRows CONSTANT)
    Q_PROPERTY(qm::RecordChoices* locationChoices READ LocationChoices CONSTANT)
    Q_PROPERTY(qm::RecordChoices* equipmentChoices READ EquipmentChoices CONSTANT)
    Q_PROPERTY(int selectedGroupCount READ SelectedGroupCount NOTIFY selectedGroupCountChanged)
    Q_PROPERTY(QString selectionSummary READ SelectionSummary NOTIFY selectionSummaryChanged)
    Q_PROPERTY(bool hasSelectedGroups READ HasSelectedGroups NOTIFY hasSelectedGroupsChanged)
    Q_PROPERTY(int readyCount READ ReadyCount NOTIFY readyCountChanged)
    Q_PROPERTY(QString uploadButtonText READ UploadButtonText NOTIFY uploadButtonTextChanged)
    Q_PROPERTY(int projectsToConfirm READ ProjectsToConfirm NOTIFY projectsToConfirmChanged)
    Q_PROPERTY(bool hasProjectsToConfirm READ HasProjectsToConfirm NOTIFY hasProjectsToConfirmChanged)
    Q_PROPERTY(QString confirmProjectsText READ ConfirmProjectsText NOTIFY confirmProjectsTextChanged)
    Q_PROPERTY(int bulkLocationIndex READ BulkLocationIndex WRITE SetBulkLocationIndex NOTIFY bulkLocationChanged)
    Q_PROPERTY(int bulkEquipmentIndex READ BulkEquipmentIndex WRITE SetBulkEquipmentIndex NOTIFY bulkEquipmentChanged)
    // The new-location dialog.
    Q_PROPERTY(bool isNewLocationVisible READ IsNewLocationVisible NOTIFY isNewLocationVisibleChanged)
    Q_PROPERTY(QString newLocationName READ NewLocationName WRITE SetNewLocationName NOTIFY newLocationNameChanged)
    Q_PROPERTY(QString newLocationLatitude READ NewLocationLatitude WRITE SetNewLocationLatitude NOTIFY newLocationLatitudeChanged)
    Q_PROPERTY(QString newLocationLongitude READ NewLocationLongitude WRITE SetNewLocationLongitude NOTIFY newLocationLongitudeChanged)
    Q_PROPERTY(QString newLocationElevation READ NewLocationElevation WRITE SetNewLocationElevation NOTIFY newLocationElevationChanged)
    Q_PROPERTY(QString newLocationError READ NewLocationError NOTIFY newLocationErrorChanged)
    Q_PROPERTY(QString newLocationFor READ NewLocationFor NOTIFY newLocationForChanged)
    Q_PROPERTY(QString newLocationFound READ NewLocationFound NOTIFY newLocationFoundChanged)
    Q_PROPERTY(bool newLocationAlsoEquipment READ NewLocationAlsoEquipment WRITE SetNewLocationAlsoEquipment NOTIFY newLocationAlsoEquipmentChanged)
    Q_PROPERTY(QString newLocationEquipmentText READ NewLocationEquipmentText NOTIFY newLocationEquipmentTextChanged)
    Q_PROPERTY(bool canAlsoCreateEquipment READ CanAlsoCreateEquipment NOTIFY canAlsoCreateEquipmentChanged)
    Q_PROPERTY(bool isCreatingLocation READ IsCreatingLocation NOTIFY isCreatingLocationChanged)
    // Commands.
    Q_PROPERTY(qm::Command* rescanCommand READ RescanCommand CONSTANT)
    Q_PROPERTY(qm::Command* confirmAllProjectsCommand READ ConfirmAllProjectsCommand CONSTANT)
    Q_PROPERTY(qm::Command* mergeSelectedCommand READ MergeSelectedCommand CONSTANT)
    Q_PROPERTY(qm::Command* applyBulkLocationCommand READ ApplyBulkLocationCommand CONSTANT)
    Q_PROPERTY(qm::Command* applyBulkEquipmentCommand READ ApplyBulkEquipmentCommand CONSTANT)
    Q_PROPERTY(qm::Command* tickSelectedCommand READ TickSelectedCommand CONSTANT)
    Q_PROPERTY(qm::Command* untickSelectedCommand READ UntickSelectedCommand CONSTANT)
    Q_PROPERTY(qm::Command* includeAllCommand READ IncludeAllCommand CONSTANT)
    Q_PROPERTY(qm::Command* includeNoneCommand READ IncludeNoneCommand CONSTANT)
    Q_PROPERTY(qm::Command* createRecordsCommand READ CreateRecordsCommand CONSTANT)
    Q_PROPERTY(qm::Command* newLocationForSelectionCommand READ NewLocationForSelectionCommand CONSTANT)
    Q_PROPERTY(qm::Command* cancelNewLocationCommand READ CancelNewLocationCommand CONSTANT)
    Q_PROPERTY(qm::Command* findNewLocationCommand READ FindNewLocationCommand CONSTANT)
    Q_PROPERTY(qm::Command* createNewLocationCommand READ CreateNewLocationCommand CONSTANT)
    Q_PROPERTY(qm::Command* uploadReadyCommand READ UploadReadyCommand CONSTANT)

public:
    // Asks the user first; `action` runs only when the user confirms.
    using ConfirmDelegate = std::function<void(const QString& title, const QString& message, std::function<void()> action)>;
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    BatchViewModel(PublishViewModel* publish, AppSettings& settings, QObject* parent = nullptr);
    ~BatchViewModel() override;

    PublishViewModel* Publish() const { return publish_; }
    AppSettings& Settings() const { return settings_; }

    // Set by the main view model right after construction.
    ConfirmDelegate AskToConfirm;

    // The account the surface matches against and uploads to; none while no client is wired
    // (then the surface behaves as signed out). Not owned.
    void SetAccount(UploadAccount* account);
    UploadAccount* Account() const { return account_; }
    // The account's lists were loaded or cleared: project choices rebuilt, rows matched again.
    // A reload that failed leaves the lists as they were, so choices by hand survive.
    void OnListsChanged();

    // The light rows the upload groups are built from; replaced whole, then Rebuild.
    const std::vector<FrameRowPtr>& Frames() const { return frames_; }
    void SetFrames(std::vector<FrameRowPtr> rows) { frames_ = std::move(rows); }

    // Regroups Frames into upload groups: at once for up to kGroupAtOnce frames, else on a worker
    // (IsRebuilding until the new rows are in place).
    void Rebuild();
    static constexpr std::size_t kGroupAtOnce = 2000;
    bool IsRebuilding() const { return isRebuilding_; }
    // Every upload group re-reads its frames' verdicts, then the counts are refreshed.
    void RefreshVerdicts();
    void Rematch();
    void RefreshCounts();
    void RefreshProjectChoices();
    void MatchProject(BatchGroupRow* row);
    void RememberTarget(const QString& source, const QString& corrected);

    BatchGroupList* Groups() const { return groups_; }
    BatchGridView* GridRows() const { return gridRows_; }
    const std::vector<BatchGroupRow*>& Rows() const { return groups_->Rows(); }
    // The current row of a group key; none when a rebuild dropped it.
    BatchGroupRow* RowByKey(const QString& key) const;
    RecordChoices* LocationChoices() const { return locationChoices_; }
    RecordChoices* EquipmentChoices() const { return equipmentChoices_; }
    const std::vector<Project>& ProjectChoices() const { return choices_->Projects; }

    const QString& Status() const { return status_; }
    const QString& Summary() const { return summary_; }
    const QString& UploadStatus() const { return uploadStatus_; }
    // What a row's project box says while it shows no project: why there is none to pick.
    const QString& ProjectPlaceholder() const { return projectPlaceholder_; }
    bool IsUploading() const { return isUploading_; }

    // Selection of the grid.
    void SetSelection(const std::vector<BatchGroupRow*>& rows);
    const std::vector<BatchGroupRow*>& SelectedRows() const { return selectedRows_; }
    int SelectedGroupCount() const { return static_cast<int>(selectedRows_.size()); }
    QString SelectionSummary() const;
    bool HasSelectedGroups() const { return !selectedRows_.empty(); }
    // A click on the grid row shown at `index`: alone, with Ctrl (toggle) or with Shift (the range
    // of shown rows from the last click).
    Q_INVOKABLE void clickRow(int index, int modifiers);
    Q_INVOKABLE void selectAllRows();

    int ReadyCount() const;
    int ProjectsToConfirm() const;
    bool HasProjectsToConfirm() const { return ProjectsToConfirm() > 0; }
    QString ConfirmProjectsText() const;
    QString UploadButtonText() const;

    const std::optional<Location>& BulkLocation() const { return bulkLocation_; }
    void SetBulkLocation(const std::optional<Location>& value);
    const std::optional<Equipment>& BulkEquipment() const { return bulkEquipment_; }
    void SetBulkEquipment(const std::optional<Equipment>& value);
    int BulkLocationIndex() const;
    void SetBulkLocationIndex(int index);
    int BulkEquipmentIndex() const;
    void SetBulkEquipmentIndex(int index);

    void ConfirmAllProjects();
    void ApplyBulkLocation();
    void ApplyBulkEquipment();
    void TickSelected() { SetIncluded(selectedRows_, true); }
    void UntickSelected() { SetIncluded(selectedRows_, false); }
    void IncludeAll() { SetIncluded(Rows(), true); }
    void IncludeNone() { SetIncluded(Rows(), false); }

    // Row merges, remembered for the life of the view model and replayed by every Rebuild.
    const std::map<QString, QString>& Merges() const { return merges_; }
    void MergeSelected();
    std::vector<BatchGroupPtr> ApplyMerges(const std::vector<BatchGroupPtr>& groups) const;
    static BatchGroupPtr Combine(const std::vector<BatchGroupPtr>& groups, const QString& key);
    // Why the selected rows cannot be merged as they are, or empty: rows whose chosen location or
    // equipment differ would file one site's frames under another.
    QString MergeConflict(const std::vector<BatchGroupRow*>& rows) const;

    // Uploading. The run's future ends when every row is sent and every staging poll has ended.
    QFuture<void> UploadReadyAsync();
    // Poll timing: the interval between polls and the clock the deadline is read from.
    void SetPollTiming(std::chrono::milliseconds interval, std::chrono::milliseconds limit, Clock clock = {});
    int PollsRunning() const { return static_cast<int>(polls_.size()); }
    // Stops every staging poll (the window is closing); their rows keep their last status.
    void CancelPolls();

    // New records.
    void CreateRecords(BatchGroupRow* row);
    QFuture<void> CreateRecordsAsync(BatchGroupRow* row);
    // Opens the dialog for those of `rows` without a location; the others keep theirs.
    void OpenNewLocation(const std::vector<BatchGroupRow*>& rows);
    QFuture<bool> LookUpAsync();
    QFuture<void> CreateNewLocationAsync();
    // Decimal degrees or D M S with the axis's own hemisphere letters; finite and within range.
    static std::optional<double> ParseAngle(const QString& text, AngleAxis axis);
    // Empty gives 0; otherwise a finite invariant number of metres from -500 to 9000.
    static std::optional<double> ParseElevation(const QString& text);
    // What the new-location dialog says of a value it refuses (the headless tool says the same).
    static QString LatitudeRefusal();
    static QString LongitudeRefusal();
    static QString ElevationRefusal();

    bool IsNewLocationVisible() const { return isNewLocationVisible_; }
    const QString& NewLocationName() const { return newLocationName_; }
    void SetNewLocationName(const QString& v);
    const QString& NewLocationLatitude() const { return newLocationLatitude_; }
    void SetNewLocationLatitude(const QString& v);
    const QString& NewLocationLongitude() const { return newLocationLongitude_; }
    void SetNewLocationLongitude(const QString& v);
    const QString& NewLocationElevation() const { return newLocationElevation_; }
    void SetNewLocationElevation(const QString& v);
    const QString& NewLocationError() const { return newLocationError_; }
    const QString& NewLocationFor() const { return newLocationFor_; }
    const QString& NewLocationFound() const { return newLocationFound_; }
    bool NewLocationAlsoEquipment() const { return newLocationAlsoEquipment_; }
    void SetNewLocationAlsoEquipment(bool v);
    const QString& NewLocationEquipmentText() const { return newLocationEquipmentText_; }
    bool CanAlsoCreateEquipment() const { return canAlsoCreateEquipment_; }
    bool IsCreatingLocation() const { return isCreatingLocation_; }
    const std::vector<QString>& NewLocationRowKeys() const { return newLocationRowKeys_; }

    Command* RescanCommand();
    Command* ConfirmAllProjectsCommand();
    Command* MergeSelectedCommand();
    Command* ApplyBulkLocationCommand();
    Command* ApplyBulkEquipmentCommand();
    Command* TickSelectedCommand();
    Command* UntickSelectedCommand();
    Command* IncludeAllCommand();
    Command* IncludeNoneCommand();
    Command* CreateRecordsCommand();
    Command* NewLocationForSelectionCommand();
    Command* CancelNewLocationCommand();
    Command* FindNewLocationCommand();
    Command* CreateNewLocationCommand();
    Command* UploadReadyCommand();

signals:
    void statusChanged();
    void summaryChanged();
    void uploadStatusChanged();
    void projectPlaceholderChanged();
    void isUploadingChanged();
    void isRebuildingChanged();
    void selectedGroupCountChanged();
    void selectionSummaryChanged();
    void hasSelectedGroupsChanged();
    void readyCountChanged();
    void uploadButtonTextChanged();
    void projectsToConfirmChanged();
    void hasProjectsToConfirmChanged();
    void confirmProjectsTextChanged();
    void bulkLocationChanged();
    void bulkEquipmentChanged();
    void isNewLocationVisibleChanged();
    void newLocationNameChanged();
    void newLocationLatitudeChanged();
    void newLocationLongitudeChanged();
    void newLocationElevationChanged();
    void newLocationErrorChanged();
    void newLocationForChanged();
    void newLocationFoundChanged();
    void newLocationAlsoEquipmentChanged();
    void newLocationEquipmentTextChanged();
    void canAlsoCreateEquipmentChanged();
    void isCreatingLocationChanged();
    // The run and its polls have ended (the final upload line is written).
    void uploadFinished();

private:
    struct Poll;
    struct UploadRun;
    struct GroupJob;

    // Holds the per-row count refreshes while a batch operation runs; it refreshes once at its end.
    struct CountsHold {
        explicit CountsHold(int& held) : Held(held) { ++Held; }
        ~CountsHold() { --Held; }
        int& Held;
    };
    int countsHeld_ = 0;

    bool SignedIn() const { return account_ && account_->IsSignedIn(); }
    void ReloadChoices();
    void ApplyGroups(std::vector<BatchGroupPtr> groups);
    void SetIsRebuilding(bool v);
    BatchGroupRow* MakeRow(const BatchGroupPtr& group);
    void ReplaceRows(std::vector<BatchGroupRow*> rows);
    void SetIncluded(const std::vector<BatchGroupRow*>& rows, bool value);
    void SetStatus(const QString& v);
    void SetSummary(const QString& v);
    void SetUploadStatus(const QString& v);
    void SetIsUploading(bool v);
    void SetIsNewLocationVisible(bool v);
    void SetNewLocationError(const QString& v);
    void SetNewLocationFor(const QString& v);
    void SetNewLocationFound(const QString& v);
    void SetNewLocationEquipmentText(const QString& v);
    void SetCanAlsoCreateEquipment(bool v);
    void SetIsCreatingLocation(bool v);
    void UpdateCreatingLocation();
    // Hides the new-location dialog; a lookup still running for it is dropped.
    void CloseNewLocation();
    // Lookups started for the dialog as it was end now (giving false); their replies are ignored.
    void DropLookups();
    void ReevaluateSelectionCommands();
    void ReevaluateUpload();
    std::vector<BatchGroupRow*> RowsByKeys(const std::vector<QString>& keys) const;

    // Upload steps.
    void UploadNext(const std::shared_ptr<UploadRun>& run);
    void UploadGroup(const std::shared_ptr<UploadRun>& run, BatchGroupRow* row, std::function<void()> done);
    void BuildRecords(const std::shared_ptr<UploadRun>& run, const std::shared_ptr<GroupJob>& job,
                      std::function<void(const QString&)> fail, std::function<void()> done);
    void SendRecords(const std::shared_ptr<UploadRun>& run, const std::shared_ptr<GroupJob>& job,
                     std::function<void(const QString&)> fail, std::function<void()> done);
    void StartPoll(const std::shared_ptr<UploadRun>& run, const QString& key, const QString& batchId, int expected,
                   std::vector<FrameRowPtr> frames, const QString& uploadNote);
    void SchedulePoll(const std::shared_ptr<Poll>& poll);
    void RunPoll(const std::shared_ptr<Poll>& poll);
    void EndPoll(const std::shared_ptr<Poll>& poll);
    void FinishRunIfDone(const std::shared_ptr<UploadRun>& run);
    // What went wrong in a run, as its line tells it after the groups that went through (or alone).
    static QString RunTroubles(const UploadRun& run, bool afterUploads);
    std::chrono::system_clock::time_point Now() const;

    PublishViewModel* publish_;
    AppSettings& settings_;
    UploadAccount* account_ = nullptr;
    std::unique_ptr<UploadAccount> publishAccount_;
    std::vector<FrameRowPtr> frames_;
    std::shared_ptr<AccountChoices> choices_;
    BatchGroupList* groups_;
    BatchGridView* gridRows_;
    RecordChoices* locationChoices_;
    RecordChoices* equipmentChoices_;
    RecordChoices* projectChoices_;
    std::vector<BatchGroupRow*> selectedRows_;
    std::vector<BatchGroupRow*> retiredRows_;
    int anchorIndex_ = -1;
    std::map<QString, QString> merges_;
    std::map<QString, std::vector<QString>> mergeOrder_;  // merge key: its groups' keys, first row first
    std::optional<Location> bulkLocation_;
    std::optional<Equipment> bulkEquipment_;
    QString status_ = QStringLiteral("Scan a folder, then match its sessions to your Quillmarch locations and equipment here.");
    QString summary_;
    QString uploadStatus_;
    QString projectPlaceholder_ = QStringLiteral("sign in to see projects");
    bool isUploading_ = false;
    bool isRebuilding_ = false;
    std::uint64_t rebuildGeneration_ = 0;

    std::vector<std::shared_ptr<Poll>> polls_;
    QFuture<void> lastSendFuture_;
    std::chrono::milliseconds pollInterval_{3000};
    std::chrono::milliseconds pollLimit_{30 * 60 * 1000};
    Clock clock_;
    bool closing_ = false;
    // Grouping of large scans and the checksums of the frames being sent run on a pool of our own;
    // the reads stop when the window closes.
    std::shared_ptr<std::atomic_bool> stop_ = std::make_shared<std::atomic_bool>(false);
    QThreadPool workPool_;
    // Rows whose record creation is running: one creation at a time per row.
    std::vector<QString> creatingKeys_;

    bool isNewLocationVisible_ = false;
    QString newLocationName_, newLocationLatitude_, newLocationLongitude_, newLocationElevation_;
    QString newLocationError_, newLocationFor_, newLocationFound_, newLocationEquipmentText_;
    bool newLocationAlsoEquipment_ = false;
    bool canAlsoCreateEquipment_ = false;
    bool isCreatingLocation_ = false;
    int lookupsRunning_ = 0;
    // Each opening and closing of the dialog starts a new generation: a lookup answers only its own.
    std::uint64_t dialogGeneration_ = 0;
    std::vector<std::shared_ptr<QPromise<bool>>> pendingLookups_;
    int newLocationKeptCount_ = 0;  // selected rows that kept their own location
    bool locationCreating_ = false;  // a location is being created: the dialog must stay to show the outcome
    std::vector<QString> newLocationRowKeys_;
    std::optional<QString> placeholderName_;

    Command* rescanCommand_ = nullptr;
    Command* confirmAllProjectsCommand_ = nullptr;
    Command* mergeSelectedCommand_ = nullptr;
    Command* applyBulkLocationCommand_ = nullptr;
    Command* applyBulkEquipmentCommand_ = nullptr;
    Command* tickSelectedCommand_ = nullptr;
    Command* untickSelectedCommand_ = nullptr;
    Command* includeAllCommand_ = nullptr;
    Command* includeNoneCommand_ = nullptr;
    Command* createRecordsCommand_ = nullptr;
    Command* newLocationForSelectionCommand_ = nullptr;
    Command* cancelNewLocationCommand_ = nullptr;
    Command* findNewLocationCommand_ = nullptr;
    Command* createNewLocationCommand_ = nullptr;
    Command* uploadReadyCommand_ = nullptr;
};

}  // namespace qm
