/*
 * Builds and wires the window's central object: row models, scan worker, judging executor, cache,
 * upload surface and stored choices. Property setters return when the value is unchanged,
 * otherwise store it, emit its signal and those of properties derived from it, and then run a
 * follow-up such as saving, filtering or judging. The constructor writes many fields directly to
 * avoid those follow-ups. Commands are created on first access and kept. Changes of row, session
 * or view end in an On...Changed hook that refreshes what depends on them, and the destructor
 * shuts off background results before it waits.
 */
#include "workflow/MainViewModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPromise>
#include <algorithm>
#include <cmath>

#include "batching/BatchViewModel.h"
#include "cache/ScanCache.h"
#include "shell/SyncPaths.h"
#include "sync/PublishViewModel.h"
#include "viewmodel/DisplayFormat.h"

namespace qm {

namespace {

const QColor kErrorBrush(0xF8, 0x51, 0x49);
const QColor kNormalBrush(0xA9, 0xB4, 0xC0);

// A slash is added when the folder is not empty and lacks one: "/data" and "/data/" lead to the
// same path. An empty folder gives the bare file name, which the system resolves against the
// working directory.
std::string DefaultCachePath() {
    std::string folder = SyncPaths::LocalDirectory();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder + ScanCache::DatabaseFileName;
}

}  // namespace

// The order of the steps matters: the models and the executor exist before anything is loaded, the
// profiles are loaded before the saved one is looked up, and the start-up notices come last
// because they are put in front of whatever status the model search left. An empty `cachePath`
// means the default location.
MainViewModel::MainViewModel(QObject* parent, const std::string& cachePath)
    : ViewModelBase(parent), settings_(AppSettings::Current()) {
    // 1. Collections and the custom entry.
    rows_ = new FrameRowListModel(this);
    CreateSheet();
    railItems_ = new RailNodeListModel(this);
    profiles_ = new ProfileListModel(this);
    checkGapFrames_ = new CheckGapListModel(this);
    // The entry for thresholds that belong to no stored profile. IsCustom keeps it out of the
    // search for the saved profile further down, even if a stored name happens to read "Custom".
    customProfile_ = std::make_shared<ScreeningProfile>();
    customProfile_->Name = "Custom";
    customProfile_->BuiltInLabel = "Custom (unsaved)";
    customProfile_->IsCustom = true;
    drainTimer_ = new QTimer(this);
    // Sets the interval only; the timer is not started here.
    drainTimer_->setInterval(120);
    connect(drainTimer_, &QTimer::timeout, this, &MainViewModel::DrainPending);
    worker_ = new ScanWorker(this);
    pool_ = new QThreadPool(this);
    // With a single thread the jobs handed to this pool run one after another, never side by side.
    pool_->setMaxThreadCount(1);
    // Background work reports back through this sink. The destructor closes it first, so a late
    // result does not reach an object that is going away.
    sink_ = std::make_shared<UiSink>(this);
    // JudgeExecutor::StartPass asks for a stepped snapshot first, so while the one set just below
    // is in place this function is not called for a pass.
    judge_ = new JudgeExecutor([this](JudgeKind kind) { return PrepareVerdicts(kind); }, this);
    // The executor counts as running until `ready` is called. Requests made in between fold into
    // one more pass, so a path that dropped `ready` without calling it would leave them waiting
    // and keep stream passes from starting.
    judge_->SetSteppedSnapshot([this](JudgeKind kind, std::function<void(JudgeSnapshot)> ready) {
        PrepareVerdictsInSteps(kind, std::move(ready));
    });
    SetRenderers({}, {});
    // Connected ahead of the profile steps below, so that an outcome finds its receiver whatever
    // those steps set going.
    connect(judge_, &JudgeExecutor::passFinished, this, &MainViewModel::OnPassFinished);

    // 2. The scan cache; without one the program works uncached.
    std::string cacheNotice;
    // Held by shared pointer because background reads, such as those in JudgeExecutor::AfterFlush,
    // keep their own reference while they wait for the writer. Trouble with opening lands in
    // `cacheNotice` and is put before the status at the end.
    cache_ = std::shared_ptr<ScanCache>(
        ScanCache::TryOpen(cachePath.empty() ? DefaultCachePath() : cachePath, &cacheNotice));

    // 3-5. Sign-in panel, image loader, contact-sheet follow-up of the shown rows.
    publish_ = new PublishViewModel(this);
    CreateImageLoader();
    // Qt announces a changed list in four ways: insertion, removal, full reset and reordering.
    // Each of them can change which rows the contact sheet should show, so dropping one connection
    // would leave it on old rows after that kind of change.
    connect(rows_, &QAbstractItemModel::rowsInserted, this, [this] { ScheduleSheet(); });
    connect(rows_, &QAbstractItemModel::rowsRemoved, this, [this] { ScheduleSheet(); });
    connect(rows_, &QAbstractItemModel::modelReset, this, [this] { ScheduleSheet(); });
    connect(rows_, &QAbstractItemModel::layoutChanged, this, [this] { ScheduleSheet(); });

    // 6-9. Upload surface with the confirm dialog, folder picker, sign-in switches surfaces.
    batch_ = new BatchViewModel(publish_, settings_, this);
    // The upload surface puts its questions in this object's confirm dialog instead of owning one.
    // The action is moved on because it is handed over once for each question.
    batch_->AskToConfirm = [this](const QString& title, const QString& message, std::function<void()> action) {
        RequestConfirm(title, message, std::move(action), QStringLiteral("Create"), false);
    };
    CreateFolderPicker();
    // A successful sign-in brings the upload surface to the front, through the setter so that the
    // panes tied to it follow.
    connect(publish_, &PublishViewModel::SignedIn, this, [this] { SetIsBatchSurface(true); });

    // 10. Stored choices, written without hooks.
    uiScale_ = settings_.UiScale;
    calculateMetrics_ = settings_.CalculateMetrics;
    sessionsAsTree_ = settings_.SessionsAsTree;
    // Only the low four bits are kept, and an empty mask becomes 15, so that at least one bit is
    // set. A stored 5 stays 5, 19 becomes 3, and both 0 and 16 become 15.
    rejectForMask_ = (settings_.RejectFor & 15) != 0 ? (settings_.RejectFor & 15) : 15;
    welcomeVisible_ = settings_.ShowWelcome;

    // 11-13. Profiles, background loads, the saved profile.
    LoadProfiles();
    RefreshCacheSummaryAsync();
    LoadRigHistoryAsync();
    std::shared_ptr<ScreeningProfile> chosen;
    // ProfileName is optional, so it is tested before it is read. The first profile with the
    // stored name wins.
    for (const auto& profile : Profiles())
        if (!profile->IsCustom && settings_.ProfileName && profile->Name == *settings_.ProfileName) {
            chosen = profile;
            break;
        }
    // Without a saved profile, or when its name is gone, the built-in "Balanced" is taken. The
    // IsBuiltIn test keeps a user's own profile of that name from standing in for it. If this
    // finds nothing either, `chosen` stays null and no profile is applied.
    if (!chosen)
        for (const auto& profile : Profiles())
            if (profile->IsBuiltIn && profile->Name == "Balanced") {
                chosen = profile;
                break;
            }
    // The field is written directly, so the thresholds have to be applied by the explicit call
    // that follows.
    selectedProfile_ = chosen;
    if (chosen) ApplyProfile(*chosen);

    // 14-16. Welcome tick and the network models.
    showWelcomeOnStartup_ = settings_.ShowWelcome;
    // Has to run before the test below, which reads the list of names; the same names are the keys
    // of cnnModelPaths_.
    FindCnnModels();
    if (!cnnModels_.isEmpty()) {
        const QString saved = QString::fromStdString(settings_.CnnModel);
        // A saved model is taken only if it is still among those found. With "a" and "c" on offer
        // and "b" saved, "a" is selected.
        selectedCnnModel_ = cnnModels_.contains(saved) ? saved : cnnModels_.first();
        SetCnnModelPath(cnnModelPaths_[selectedCnnModel_]);
        isCnnAvailable_ = true;
        // The stored choice is read only when a model exists. Without one the setting is left
        // untouched, so the user's choice is back as soon as a model can be found again.
        useCnn_ = settings_.UseCnn;
    } else {
        // Written before the notices are added, so a start-up problem appears in front of this
        // text instead of being replaced by it.
        status_ = QStringLiteral("Choose a folder and press Scan.  (CNN model not found - scoring disabled.)");
    }
    // Trouble met while starting, told once.
    for (const std::string& notice : {settings_.SaveProblem(), cacheNotice})
        if (!notice.empty()) status_ = QString::fromStdString(notice) + QStringLiteral("  ") + status_;
}

// The sink is closed and the flag raised before any work is stopped, because a job may still be
// finishing during the steps that follow. Child objects such as `judge_` are deleted afterwards by
// the QObject base; the executor's own destructor then waits for its jobs, for up to three
// seconds.
MainViewModel::~MainViewModel() {
    // Nothing from the background may reach this object once it starts to go.
    sink_->Close();
    *closing_ = true;
    StopPlaybackWork();
    if (previewPool_) previewPool_->clear();  // renders under way finish; their results are not posted
    // Cancelling comes before the wait below, so that a scan under way is told to stop rather than
    // left to run to its end.
    worker_->Cancel();
    // Blocks without a time limit. Jobs in the pool may still use members of this object, so the
    // members must not be destroyed before the pool is empty.
    pool_->waitForDone();
}

// ---- Simple property setters ---------------------------------------------------------------

void MainViewModel::SetFolderPath(const QString& value) {
    // The same guard opens the setters below. It keeps a repeated value from emitting and from
    // running follow-ups, and it ends the echo when a two-way binding writes back the value it has
    // just received.
    if (folderPath_ == value) return;
    folderPath_ = value;
    emit folderPathChanged();
    // Results on screen came from the old folder text, so they are marked as out of date. Without
    // results there is nothing to mark.
    if (hasResults_) SetIsDirty(true);
}

void MainViewModel::SetStatus(const QString& value) {
    if (status_ == value) return;
    status_ = value;
    emit statusChanged();
}

void MainViewModel::SetIsError(bool value) {
    if (isError_ == value) return;
    isError_ = value;
    emit isErrorChanged();
    // StatusBrush is computed from isError_ and has no setter of its own, so its readers learn of
    // the change here.
    emit statusBrushChanged();
}

void MainViewModel::SetProgress(double value) {
    // The comparison is exact, so even a tiny step counts as a change. NaN differs from itself and
    // would emit on each write.
    if (progress_ == value) return;
    progress_ = value;
    emit progressChanged();
}

void MainViewModel::SetIsRunning(bool value) {
    if (isRunning_ == value) return;
    isRunning_ = value;
    emit isRunningChanged();
    // Derived properties are read again only when their own signal comes. The busy state is
    // announced here and in SetIsRejudging, the percent display here and in SetIsListing; a new
    // input to either needs the same emit in its setter.
    emit isBusyChanged();
    emit showPercentChanged();
    // Done after the field is stored, so that the predicates of these commands answer for the new
    // state and not the old one.
    Reevaluate(clearScanCommand_); Reevaluate(moveRecommendedCommand_);
}

void MainViewModel::SetScanHeadline(const QString& value) {
    if (scanHeadline_ == value) return;
    scanHeadline_ = value;
    emit scanHeadlineChanged();
}

void MainViewModel::SetScanDetail(const QString& value) {
    if (scanDetail_ == value) return;
    scanDetail_ = value;
    emit scanDetailChanged();
}

void MainViewModel::SetIsListing(bool value) {
    if (isListing_ == value) return;
    isListing_ = value;
    emit isListingChanged();
    emit showPercentChanged();
}

void MainViewModel::SetIsCancelling(bool value) {
    if (isCancelling_ == value) return;
    isCancelling_ = value;
    emit isCancellingChanged();
}

void MainViewModel::SetIsRejudging(bool value) {
    if (isRejudging_ == value) return;
    isRejudging_ = value;
    emit isRejudgingChanged();
    emit isBusyChanged();
}

void MainViewModel::SetIsDirty(bool value) {
    if (isDirty_ == value) return;
    isDirty_ = value;
    emit isDirtyChanged();
}

void MainViewModel::SetHasResults(bool value) {
    if (hasResults_ == value) return;
    hasResults_ = value;
    emit hasResultsChanged();
    // Whether a scan can be cleared is asked again here as well as in SetIsRunning, so the button
    // follows both the presence of results and a running scan.
    Reevaluate(clearScanCommand_);
}

// Changing this neither saves a setting nor marks the results as out of date; it only tells the
// bindings.
void MainViewModel::SetScanSubfolders(bool value) {
    if (scanSubfolders_ == value) return;
    scanSubfolders_ = value;
    emit scanSubfoldersChanged();
}

void MainViewModel::SetCalculateMetrics(bool value) {
    if (calculateMetrics_ == value) return;
    calculateMetrics_ = value;
    emit calculateMetricsChanged();
    // Saved at once rather than on exit. The guard above keeps a repeated value from causing
    // another save.
    settings_.CalculateMetrics = calculateMetrics_; settings_.Save();
}

void MainViewModel::SetCacheSummary(const QString& value) {
    if (cacheSummary_ == value) return;
    cacheSummary_ = value;
    emit cacheSummaryChanged();
}

void MainViewModel::SetFrameCount(int value) {
    if (frameCount_ == value) return;
    frameCount_ = value;
    emit frameCountChanged();
}

void MainViewModel::SetGoodCount(int value) {
    if (goodCount_ == value) return;
    goodCount_ = value;
    emit goodCountChanged();
    // The label carries the number and the flag tells whether there is one at all, so both follow
    // the count. SetBadCount does the same for rejected frames.
    emit moveGoodLabelChanged();
    emit hasGoodChanged();
}

void MainViewModel::SetBadCount(int value) {
    if (badCount_ == value) return;
    badCount_ = value;
    emit badCountChanged();
    emit moveRejectedLabelChanged();
    emit hasRejectedChanged();
}

void MainViewModel::SetResultSummary(const QString& value) {
    if (resultSummary_ == value) return;
    resultSummary_ = value;
    emit resultSummaryChanged();
}

void MainViewModel::SetMixedRigNotice(const QString& value) {
    if (mixedRigNotice_ == value) return;
    mixedRigNotice_ = value;
    emit mixedRigNoticeChanged();
    emit hasMixedRigsChanged();
    // The general notice flag covers this text and the check-gap text, so SetCheckGapNotice emits
    // the same signal.
    emit hasNoticesChanged();
}

void MainViewModel::SetMixedRigBrief(const QString& value) {
    if (mixedRigBrief_ == value) return;
    mixedRigBrief_ = value;
    emit mixedRigBriefChanged();
}

void MainViewModel::SetCheckGapBrief(const QString& value) {
    if (checkGapBrief_ == value) return;
    checkGapBrief_ = value;
    emit checkGapBriefChanged();
}

void MainViewModel::SetCheckGapNotice(const QString& value) {
    if (checkGapNotice_ == value) return;
    checkGapNotice_ = value;
    emit checkGapNoticeChanged();
    emit hasCheckGapsChanged();
    emit hasNoticesChanged();
}

void MainViewModel::SetTrailThreshold(double value) {
    if (trailThreshold_ == value) return;
    trailThreshold_ = value;
    emit trailThresholdChanged();
    // Called last, so whatever it starts reads the new limit. The other limit setters follow this
    // order too.
    OnThresholdChanged();
}

void MainViewModel::SetCloudThreshold(double value) {
    if (cloudThreshold_ == value) return;
    cloudThreshold_ = value;
    emit cloudThresholdChanged();
    OnThresholdChanged();
}

void MainViewModel::SetMinAltitude(double value) {
    if (minAltitude_ == value) return;
    minAltitude_ = value;
    emit minAltitudeChanged();
    OnThresholdChanged();
}

void MainViewModel::SetDimmerStarsPercent(double value) {
    if (dimmerStarsPercent_ == value) return;
    dimmerStarsPercent_ = value;
    emit dimmerStarsPercentChanged();
    OnThresholdChanged();
}

void MainViewModel::SetMaxFwhm(double value) {
    if (maxFwhm_ == value) return;
    maxFwhm_ = value;
    emit maxFwhmChanged();
    // The text combines the number with its unit, so it is announced here and again when the unit
    // changes.
    emit maxFwhmTextChanged();
    OnThresholdChanged();
}

void MainViewModel::SetMaxFwhmInPixels(bool value) {
    if (maxFwhmInPixels_ == value) return;
    maxFwhmInPixels_ = value;
    emit maxFwhmInPixelsChanged();
    emit maxFwhmTextChanged();
    emit maxFwhmInArcsecChanged();
    // The unit has no effect while the limit is off, that is at 0 or below, so switching it then
    // starts no judging. With a limit of 3 the same number means something else in the other unit
    // and the frames have to be judged again.
    if (maxFwhm_ > 0) OnThresholdChanged();
}

void MainViewModel::SetUseCnn(bool value) {
    if (useCnn_ == value) return;
    useCnn_ = value;
    emit useCnnChanged();
    // Besides being saved, this marks existing results as out of date instead of calling
    // OnThresholdChanged: the limits are applied to values already measured, whereas this switch
    // decides whether the network is used.
    settings_.UseCnn = useCnn_; settings_.Save(); if (hasResults_) SetIsDirty(true);
}

void MainViewModel::SetCnnModelPath(const QString& value) {
    if (cnnModelPath_ == value) return;
    cnnModelPath_ = value;
    emit cnnModelPathChanged();
    // Results scored with another model file no longer match the choice, so they are marked in the
    // same way as after a change of folder.
    if (hasResults_) SetIsDirty(true);
}

void MainViewModel::SetIsCnnAvailable(bool value) {
    if (isCnnAvailable_ == value) return;
    isCnnAvailable_ = value;
    emit isCnnAvailableChanged();
}

void MainViewModel::SetSelectedCnnModel(const QString& value) {
    if (selectedCnnModel_ == value) return;
    selectedCnnModel_ = value;
    emit selectedCnnModelChanged();
    // The hook runs for changes made through this setter. The constructor writes the field
    // directly and therefore sets the model path itself.
    OnSelectedCnnModelChanged();
}

void MainViewModel::SetIsAiScoring(bool value) {
    if (isAiScoring_ == value) return;
    isAiScoring_ = value;
    emit isAiScoringChanged();
    // The command is asked again when scoring starts and when it ends; OnSelectedRowChanged does
    // the same when the row changes.
    Reevaluate(scoreSelectedWithAiCommand_);
}

void MainViewModel::SetHasSelection(bool value) {
    if (hasSelection_ == value) return;
    hasSelection_ = value;
    emit hasSelectionChanged();
}

void MainViewModel::SetSelectedReasons(const QString& value) {
    if (selectedReasons_ == value) return;
    selectedReasons_ = value;
    emit selectedReasonsChanged();
}

void MainViewModel::SetHasSelectedReasons(bool value) {
    if (hasSelectedReasons_ == value) return;
    hasSelectedReasons_ = value;
    emit hasSelectedReasonsChanged();
}

void MainViewModel::SetPreview(const QImage& value) {
    // The cache key identifies the image data without comparing pixels. Copies that share their
    // data count as the same image, two separately decoded images with equal pixels count as
    // different, and null images share one key, so clearing twice emits once. The other image
    // setters use the same test.
    if (preview_.cacheKey() == value.cacheKey()) return;
    preview_ = value;
    emit previewChanged();
}

void MainViewModel::SetHeroDisplay(const QImage& value) {
    if (heroDisplay_.cacheKey() == value.cacheKey()) return;
    heroDisplay_ = value;
    emit heroDisplayChanged();
}

void MainViewModel::SetReferencePreview(const QImage& value) {
    if (referencePreview_.cacheKey() == value.cacheKey()) return;
    referencePreview_ = value;
    emit referencePreviewChanged();
    // Whether a reference exists follows from its image, not from its label or path, so this is
    // the setter that announces it.
    emit hasReferenceChanged();
}

void MainViewModel::SetReferenceLabel(const QString& value) {
    if (referenceLabel_ == value) return;
    referenceLabel_ = value;
    emit referenceLabelChanged();
}

void MainViewModel::SetReferencePath(const QString& value) {
    if (referencePath_ == value) return;
    referencePath_ = value;
    emit referencePathChanged();
}

void MainViewModel::SetIsShowingReference(bool value) {
    if (isShowingReference_ == value) return;
    isShowingReference_ = value;
    emit isShowingReferenceChanged();
}

void MainViewModel::SetIsPlaying(bool value) {
    if (isPlaying_ == value) return;
    isPlaying_ = value;
    emit isPlayingChanged();
}

void MainViewModel::SetPlaybackInterval(double value) {
    if (playbackInterval_ == value) return;
    playbackInterval_ = value;
    emit playbackIntervalChanged();
}

void MainViewModel::SetStarProfile(const QImage& value) {
    if (starProfile_.cacheKey() == value.cacheKey()) return;
    starProfile_ = value;
    emit starProfileChanged();
}

void MainViewModel::SetStarProfileCaption(const QString& value) {
    if (starProfileCaption_ == value) return;
    starProfileCaption_ = value;
    emit starProfileCaptionChanged();
}

void MainViewModel::SetOpticsCaption(const QString& value) {
    if (opticsCaption_ == value) return;
    opticsCaption_ = value;
    emit opticsCaptionChanged();
}

void MainViewModel::SetPreviewCaption(const QString& value) {
    if (previewCaption_ == value) return;
    previewCaption_ = value;
    emit previewCaptionChanged();
}

void MainViewModel::SetShowWhiskers(bool value) {
    if (showWhiskers_ == value) return;
    showWhiskers_ = value;
    emit showWhiskersChanged();
    // The option changes how the preview is drawn, so the current row is rendered again. The row
    // may be null when nothing is selected. SetShowProfileStars works the same way.
    ShowPreviewAsync(selectedRow_);
}

void MainViewModel::SetShowProfileStars(bool value) {
    if (showProfileStars_ == value) return;
    showProfileStars_ = value;
    emit showProfileStarsChanged();
    ShowPreviewAsync(selectedRow_);
}

void MainViewModel::SetNameFilter(const QString& value) {
    if (nameFilter_ == value) return;
    nameFilter_ = value;
    emit nameFilterChanged();
    ApplyFilter();
}

void MainViewModel::SetVerdictFilter(int value) {
    if (verdictFilter_ == value) return;
    verdictFilter_ = value;
    emit verdictFilterChanged();
    // One number stands behind three flags. All three are announced because a change turns one of
    // them off and another on, and the setter does not work out which.
    emit filterAllChanged();
    emit filterGoodChanged();
    emit filterRejectedChanged();
    // Unlike a change of the name filter, this one also rebuilds the rail, and does so before the
    // rows are filtered.
    BuildRail(); ApplyFilter();
}

void MainViewModel::SetViewMode(int value) {
    if (viewMode_ == value) return;
    viewMode_ = value;
    emit viewModeChanged();
    OnViewModeChanged();
}

void MainViewModel::SetSortIndex(int value) {
    if (sortIndex_ == value) return;
    sortIndex_ = value;
    emit sortIndexChanged();
    // While isSettingSort_ is set, a caller can change both the column and the direction without
    // filtering twice. Such a caller has to run ApplyFilter itself once both are in place.
    if (!isSettingSort_) ApplyFilter();
}

void MainViewModel::SetSortDescending(bool value) {
    if (sortDescending_ == value) return;
    sortDescending_ = value;
    emit sortDescendingChanged();
    if (!isSettingSort_) ApplyFilter();
}

void MainViewModel::SetSessionsAsTree(bool value) {
    if (sessionsAsTree_ == value) return;
    sessionsAsTree_ = value;
    emit sessionsAsTreeChanged();
    // The same sessions are laid out differently in the rail, so it is rebuilt; the row filter is
    // left alone.
    settings_.SessionsAsTree = sessionsAsTree_; settings_.Save(); BuildRail();
}

void MainViewModel::SetFocusTitle(const QString& value) {
    if (focusTitle_ == value) return;
    focusTitle_ = value;
    emit focusTitleChanged();
}

void MainViewModel::SetIsBatchSurface(bool value) {
    if (isBatchSurface_ == value) return;
    isBatchSurface_ = value;
    emit isBatchSurfaceChanged();
    // The review surface and the two panes have no fields written here, but what they show depends
    // on which surface is in front, so they are announced along with it.
    emit isReviewSurfaceChanged();
    emit showFramesPaneChanged();
    emit showInspectorDockChanged();
}

void MainViewModel::SetIsInspectorVisible(bool value) {
    if (isInspectorVisible_ == value) return;
    isInspectorVisible_ = value;
    emit isInspectorVisibleChanged();
    // The dock follows this switch as well as the surface and the view mode, so its signal is also
    // sent from SetIsBatchSurface and OnViewModeChanged.
    emit showInspectorDockChanged();
}

void MainViewModel::SetListPaneWidth(double value) {
    if (listPaneWidth_ == value) return;
    listPaneWidth_ = value;
    emit listPaneWidthChanged();
}

void MainViewModel::SetInspectorWidth(double value) {
    if (inspectorWidth_ == value) return;
    inspectorWidth_ = value;
    emit inspectorWidthChanged();
}

void MainViewModel::SetIsScreeningVisible(bool value) {
    if (isScreeningVisible_ == value) return;
    isScreeningVisible_ = value;
    emit isScreeningVisibleChanged();
}

void MainViewModel::SetUiScale(double value) {
    if (uiScale_ == value) return;
    uiScale_ = value;
    emit uiScaleChanged();
    settings_.UiScale = uiScale_; settings_.Save();
}

void MainViewModel::SetWelcomeVisible(bool value) {
    if (welcomeVisible_ == value) return;
    welcomeVisible_ = value;
    emit welcomeVisibleChanged();
}

// Holds the tick for the next start and does not touch welcomeVisible_, so the welcome panel now
// on screen stays as it is. Nothing is saved here.
void MainViewModel::SetShowWelcomeOnStartup(bool value) {
    if (showWelcomeOnStartup_ == value) return;
    showWelcomeOnStartup_ = value;
    emit showWelcomeOnStartupChanged();
}

void MainViewModel::SetIsProfileNameVisible(bool value) {
    if (isProfileNameVisible_ == value) return;
    isProfileNameVisible_ = value;
    emit isProfileNameVisibleChanged();
}

void MainViewModel::SetProfileNameInput(const QString& value) {
    if (profileNameInput_ == value) return;
    profileNameInput_ = value;
    emit profileNameInputChanged();
}

void MainViewModel::SetProfileNameError(const QString& value) {
    if (profileNameError_ == value) return;
    profileNameError_ = value;
    emit profileNameErrorChanged();
}

void MainViewModel::SetIsConfirmVisible(bool value) {
    if (isConfirmVisible_ == value) return;
    isConfirmVisible_ = value;
    emit isConfirmVisibleChanged();
}

void MainViewModel::SetConfirmTitle(const QString& value) {
    if (confirmTitle_ == value) return;
    confirmTitle_ = value;
    emit confirmTitleChanged();
}

void MainViewModel::SetConfirmMessage(const QString& value) {
    if (confirmMessage_ == value) return;
    confirmMessage_ = value;
    emit confirmMessageChanged();
}

void MainViewModel::SetConfirmActionText(const QString& value) {
    if (confirmActionText_ == value) return;
    confirmActionText_ = value;
    emit confirmActionTextChanged();
}

void MainViewModel::SetIsConfirmDestructive(bool value) {
    if (isConfirmDestructive_ == value) return;
    isConfirmDestructive_ = value;
    emit isConfirmDestructiveChanged();
}

void MainViewModel::SetIsMoveVisible(bool value) {
    if (isMoveVisible_ == value) return;
    isMoveVisible_ = value;
    emit isMoveVisibleChanged();
}

void MainViewModel::SetIsMoving(bool value) {
    if (isMoving_ == value) return;
    isMoving_ = value;
    emit isMovingChanged();
}

void MainViewModel::SetMoveTitle(const QString& value) {
    if (moveTitle_ == value) return;
    moveTitle_ = value;
    emit moveTitleChanged();
}

void MainViewModel::SetMoveError(const QString& value) {
    // Cleared ahead of the guard, so that writing the same text again also drops the flag. Code
    // that wants the flag set must therefore set it after calling this setter, not before.
    movePlaceError_ = false;
    if (moveError_ == value) return;
    moveError_ = value;
    emit moveErrorChanged();
}

void MainViewModel::SetMovePreview(const QString& value) {
    if (movePreview_ == value) return;
    movePreview_ = value;
    emit movePreviewChanged();
}

void MainViewModel::SetMoveSubfolder(const QString& value) {
    if (moveSubfolder_ == value) return;
    moveSubfolder_ = value;
    emit moveSubfolderChanged();
    // The preview is worked out from the stored fields, so it is refreshed after the new value is
    // in place. The root and the three mode setters do likewise.
    RefreshMovePreview();
}

void MainViewModel::SetMoveRoot(const QString& value) {
    if (moveRoot_ == value) return;
    moveRoot_ = value;
    emit moveRootChanged();
    RefreshMovePreview();
}

void MainViewModel::SetMoveToSubfolder(bool value) {
    if (moveToSubfolder_ == value) return;
    moveToSubfolder_ = value;
    emit moveToSubfolderChanged();
    // The three modes exclude one another: switching one on switches the other two off. The calls
    // cannot run in circles, because a setter called with false skips this branch. With tree mode
    // on, choosing the subfolder stores true here, finds flat already off, turns tree off, and
    // refreshes the preview twice. Switching a mode off by hand selects no other.
    if (moveToSubfolder_) { SetMoveToFlat(false); SetMoveToTree(false); } RefreshMovePreview();
}

void MainViewModel::SetMoveToTree(bool value) {
    if (moveToTree_ == value) return;
    moveToTree_ = value;
    emit moveToTreeChanged();
    // The field is already true at this point, so there is no moment at which listeners see no
    // mode selected; for a short while they can see two.
    if (moveToTree_) { SetMoveToFlat(false); SetMoveToSubfolder(false); } RefreshMovePreview();
}

void MainViewModel::SetMoveToFlat(bool value) {
    if (moveToFlat_ == value) return;
    moveToFlat_ = value;
    emit moveToFlatChanged();
    // Same exchange as in the other two setters. A fourth mode would have to be switched off in
    // all three and switch them off in turn.
    if (moveToFlat_) { SetMoveToTree(false); SetMoveToSubfolder(false); } RefreshMovePreview();
}

// ---- Commands ------------------------------------------------------------------------------

Command* MainViewModel::AnalyseCommand() const {
    // Created on first access and then returned again and again, so bindings and Reevaluate deal
    // with the same object. The getter is const, hence the cast: the handler needs an object on
    // which it can call methods that change state. The getters below follow this pattern.
    if (!analyseCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        // The asynchronous form takes a handler that returns what AnalyseAsync returns; handlers
        // of the synchronous form return nothing.
        analyseCommand_ = Command::Async(self, [self](const QVariant&) { return self->AnalyseAsync(); });
    }
    return analyseCommand_;
}

Command* MainViewModel::CancelCommand() const {
    if (!cancelCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        cancelCommand_ = Command::Sync(self, [self](const QVariant&) { self->Cancel(); });
    }
    return cancelCommand_;
}

Command* MainViewModel::ClearScanCommand() const {
    if (!clearScanCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        // The second function decides whether the command can run. Its answer has to be asked for
        // again through Reevaluate, which SetIsRunning and SetHasResults do.
        clearScanCommand_ = Command::Sync(self, [self](const QVariant&) { self->ClearScan(); }, [self] { return self->CanClearScan(); });
    }
    return clearScanCommand_;
}

Command* MainViewModel::ForgetScanCacheCommand() const {
    if (!forgetScanCacheCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        forgetScanCacheCommand_ = Command::Sync(self, [self](const QVariant&) { self->ForgetScanCache(); });
    }
    return forgetScanCacheCommand_;
}

Command* MainViewModel::SetFilterCommand() const {
    if (!setFilterCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        // The argument comes from the layout as a variant; one that cannot be turned into text
        // arrives as an empty string.
        setFilterCommand_ = Command::Sync(self, [self](const QVariant& p) { self->SetFilter(p.toString()); });
    }
    return setFilterCommand_;
}

Command* MainViewModel::SetViewCommand() const {
    if (!setViewCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        setViewCommand_ = Command::Sync(self, [self](const QVariant& p) { self->SetView(p.toString()); });
    }
    return setViewCommand_;
}

Command* MainViewModel::ToggleInspectorCommand() const {
    if (!toggleInspectorCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        toggleInspectorCommand_ = Command::Sync(self, [self](const QVariant&) { self->ToggleInspector(); });
    }
    return toggleInspectorCommand_;
}

Command* MainViewModel::ResetThresholdsCommand() const {
    if (!resetThresholdsCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        resetThresholdsCommand_ = Command::Sync(self, [self](const QVariant&) { self->ResetThresholds(); });
    }
    return resetThresholdsCommand_;
}

Command* MainViewModel::DismissWelcomeCommand() const {
    if (!dismissWelcomeCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        dismissWelcomeCommand_ = Command::Sync(self, [self](const QVariant&) { self->DismissWelcome(); });
    }
    return dismissWelcomeCommand_;
}

Command* MainViewModel::OpenScreeningCommand() const {
    if (!openScreeningCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        openScreeningCommand_ = Command::Sync(self, [self](const QVariant&) { self->OpenScreening(); });
    }
    return openScreeningCommand_;
}

Command* MainViewModel::CloseScreeningCommand() const {
    if (!closeScreeningCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        closeScreeningCommand_ = Command::Sync(self, [self](const QVariant&) { self->CloseScreening(); });
    }
    return closeScreeningCommand_;
}

Command* MainViewModel::ShowReviewCommand() const {
    if (!showReviewCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        showReviewCommand_ = Command::Sync(self, [self](const QVariant&) { self->ShowReview(); });
    }
    return showReviewCommand_;
}

Command* MainViewModel::ShowBatchCommand() const {
    if (!showBatchCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        showBatchCommand_ = Command::Sync(self, [self](const QVariant&) { self->ShowBatch(); });
    }
    return showBatchCommand_;
}

Command* MainViewModel::ShowAllSessionsCommand() const {
    if (!showAllSessionsCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        showAllSessionsCommand_ = Command::Sync(self, [self](const QVariant&) { self->ShowAllSessions(); });
    }
    return showAllSessionsCommand_;
}

Command* MainViewModel::SaveProfileCommand() const {
    if (!saveProfileCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        saveProfileCommand_ = Command::Sync(self, [self](const QVariant&) { self->SaveProfile(); });
    }
    return saveProfileCommand_;
}

Command* MainViewModel::ConfirmSaveProfileCommand() const {
    if (!confirmSaveProfileCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        confirmSaveProfileCommand_ = Command::Sync(self, [self](const QVariant&) { self->ConfirmSaveProfile(); });
    }
    return confirmSaveProfileCommand_;
}

Command* MainViewModel::CancelSaveProfileCommand() const {
    if (!cancelSaveProfileCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        cancelSaveProfileCommand_ = Command::Sync(self, [self](const QVariant&) { self->CancelSaveProfile(); });
    }
    return cancelSaveProfileCommand_;
}

Command* MainViewModel::DeleteProfileCommand() const {
    if (!deleteProfileCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        // Like the other commands with a predicate, this one needs a Reevaluate wherever the
        // answer of CanDeleteProfile may have changed.
        deleteProfileCommand_ = Command::Sync(self, [self](const QVariant&) { self->DeleteProfile(); }, [self] { return self->CanDeleteProfile(); });
    }
    return deleteProfileCommand_;
}

Command* MainViewModel::OpenSummaryPickCommand() const {
    if (!openSummaryPickCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        // The argument is passed on as a variant, not as text, so OpenSummaryPick has to unpack
        // it.
        openSummaryPickCommand_ = Command::Sync(self, [self](const QVariant& p) { self->OpenSummaryPick(p); });
    }
    return openSummaryPickCommand_;
}

Command* MainViewModel::ClearFocusCommand() const {
    if (!clearFocusCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        clearFocusCommand_ = Command::Sync(self, [self](const QVariant&) { self->ClearFocus(); });
    }
    return clearFocusCommand_;
}

Command* MainViewModel::BackToSummaryCommand() const {
    if (!backToSummaryCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        backToSummaryCommand_ = Command::Sync(self, [self](const QVariant&) { self->BackToSummary(); });
    }
    return backToSummaryCommand_;
}

Command* MainViewModel::MoveRecommendedCommand() const {
    if (!moveRecommendedCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        // Available while HasRecommended says so; SetIsRunning has it asked again when a scan
        // starts or ends.
        moveRecommendedCommand_ = Command::Sync(self, [self](const QVariant&) { self->MoveRecommended(); }, [self] { return self->HasRecommended(); });
    }
    return moveRecommendedCommand_;
}

Command* MainViewModel::CancelMoveCommand() const {
    if (!cancelMoveCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        cancelMoveCommand_ = Command::Sync(self, [self](const QVariant&) { self->CancelMove(); });
    }
    return cancelMoveCommand_;
}

Command* MainViewModel::ConfirmMoveCommand() const {
    if (!confirmMoveCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        // Asynchronous like the scan, so the handler hands back the result of ConfirmMoveAsync
        // instead of finishing the work before it returns.
        confirmMoveCommand_ = Command::Async(self, [self](const QVariant&) { return self->ConfirmMoveAsync(); });
    }
    return confirmMoveCommand_;
}

Command* MainViewModel::ApproveFrameCommand() const {
    if (!approveFrameCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        approveFrameCommand_ = Command::Sync(self, [self](const QVariant&) { self->ApproveFrame(); });
    }
    return approveFrameCommand_;
}

Command* MainViewModel::RejectFrameCommand() const {
    if (!rejectFrameCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        rejectFrameCommand_ = Command::Sync(self, [self](const QVariant&) { self->RejectFrame(); });
    }
    return rejectFrameCommand_;
}

Command* MainViewModel::ClearFrameVerdictCommand() const {
    if (!clearFrameVerdictCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        clearFrameVerdictCommand_ = Command::Sync(self, [self](const QVariant&) { self->ClearFrameVerdict(); });
    }
    return clearFrameVerdictCommand_;
}

Command* MainViewModel::ConfirmCommand() const {
    if (!confirmCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        confirmCommand_ = Command::Sync(self, [self](const QVariant&) { self->Confirm(); });
    }
    return confirmCommand_;
}

Command* MainViewModel::CancelConfirmCommand() const {
    if (!cancelConfirmCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        cancelConfirmCommand_ = Command::Sync(self, [self](const QVariant&) { self->CancelConfirm(); });
    }
    return cancelConfirmCommand_;
}

Command* MainViewModel::ScoreSelectedWithAiCommand() const {
    if (!scoreSelectedWithAiCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        // The only command here that is both asynchronous and guarded by a predicate. It is asked
        // again when scoring starts or ends and when another row is selected.
        scoreSelectedWithAiCommand_ = Command::Async(self, [self](const QVariant&) { return self->ScoreSelectedWithAiAsync(); }, [self] { return self->CanScoreSelectedWithAi(); });
    }
    return scoreSelectedWithAiCommand_;
}

Command* MainViewModel::SetReferenceCommand() const {
    if (!setReferenceCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        setReferenceCommand_ = Command::Sync(self, [self](const QVariant&) { self->SetReference(); });
    }
    return setReferenceCommand_;
}

Command* MainViewModel::ClearReferenceCommand() const {
    if (!clearReferenceCommand_) {
        auto* self = const_cast<MainViewModel*>(this);
        clearReferenceCommand_ = Command::Sync(self, [self](const QVariant&) { self->ClearReference(); });
    }
    return clearReferenceCommand_;
}


// ---- Derived members -----------------------------------------------------------------------

QColor MainViewModel::StatusBrush() const { return isError_ ? kErrorBrush : kNormalBrush; }

QString MainViewModel::MoveGoodLabel() const {
    // Only exactly 1 takes the singular; 0 reads "Move 0 good frames…".
    return goodCount_ == 1 ? QStringLiteral("Move 1 good frame…")
                           : QStringLiteral("Move ") + QString::number(goodCount_) + QStringLiteral(" good frames…");
}

QString MainViewModel::MoveRejectedLabel() const {
    return badCount_ == 1 ? QStringLiteral("Move 1 rejected frame…")
                          : QStringLiteral("Move ") + QString::number(badCount_) + QStringLiteral(" rejected frames…");
}

QString MainViewModel::MaxFwhmText() const {
    // Zero and negative limits mean that there is no limit, matching the test in
    // SetMaxFwhmInPixels.
    if (maxFwhm_ <= 0) return QStringLiteral("off");
    // The second unit is the double prime, the sign for arcseconds. A limit of 2.5 is shown with
    // one decimal, followed by either " px" or that sign.
    return FormatDecimals(maxFwhm_, 1) + (maxFwhmInPixels_ ? QStringLiteral(" px") : QStringLiteral("\u2033"));
}

int MainViewModel::MinKeptPercent() const {
    // The finite test has to come first: clamping lets NaN through, and converting NaN to an
    // integer is undefined. NaN and infinity give 50 percent, while a stored 1.7 gives 100.
    const double share = std::isfinite(settings_.MinKeptShare) ? std::clamp(settings_.MinKeptShare, 0.0, 1.0) : 0.5;
    // With the default rounding mode a share of 0.125, which is 12.5 percent, shows as 12.
    return static_cast<int>(std::nearbyint(share * 100));  // halves to even
}

void MainViewModel::SetMinKeptPercent(int value) {
    // Clamped to 0..100; the notification goes out even when nothing stored changed, so a
    // field that asked for 150 springs back to 100.
    const int clamped = std::clamp(value, 0, 100);
    // Compared as a share, so a stored 0.504, shown as 50, is replaced by 0.5 when 50 is entered,
    // and entering 50 again saves nothing. A stored NaN differs from any number and is replaced
    // too.
    if (settings_.MinKeptShare != clamped / 100.0) {
        settings_.MinKeptShare = clamped / 100.0;
        settings_.Save();
    }
    emit minKeptPercentChanged();
    RefreshStorage();
}

double MainViewModel::MinKeptHours() const {
    // A stored value that is negative, infinite or not a number reads as 0, so callers get a
    // finite number that is not below zero.
    return std::isfinite(settings_.MinKeptHours) && settings_.MinKeptHours > 0 ? settings_.MinKeptHours : 0;
}

void MainViewModel::SetMinKeptHours(double value) {
    // Not a number or infinite: refused, and the field shows the stored value again.
    if (std::isfinite(value)) {
        const double hours = value > 0 ? value : 0.0;  // negative values and -0 are stored as 0
        // Zero and -0 compare as equal, so the sign is tested separately; otherwise a stored -0
        // would survive when 0 is entered.
        if (settings_.MinKeptHours != hours || std::signbit(settings_.MinKeptHours)) {
            settings_.MinKeptHours = hours;
            settings_.Save();
        }
    }
    emit minKeptHoursChanged();
    RefreshStorage();
}

QStringList MainViewModel::SortLabels() const {
    // Name is at position 0 and Reasons at 9. A label put in the middle would shift the positions
    // of those after it, so code that reads sortIndex_ as a position would have to change with it.
    return {QStringLiteral("Name"),   QStringLiteral("Quality"),    QStringLiteral("Trailing"),
            QStringLiteral("Angle"),  QStringLiteral("FWHM"),       QStringLiteral("Stars"),
            QStringLiteral("Cloud glow"), QStringLiteral("Altitude"), QStringLiteral("AI score"),
            QStringLiteral("Reasons")};
}

void MainViewModel::SetSheetColumns(int value) {
    // Raised to at least one column before the comparison, so asking for 0 or -3 while one column
    // is shown counts as no change.
    value = std::max(1, value);
    if (sheetColumns_ == value) return;
    sheetColumns_ = value;
    emit sheetColumnsChanged();
    ScheduleSheet();
}

// ---- Objects -------------------------------------------------------------------------------

void MainViewModel::SetSelectedRow(const FrameRowPtr& row) {
    if (selectedRow_ == row) return;
    // The old row loses its mark before the new one gets it, so two rows are not marked at once.
    // Either side may be null: on the first selection, or when the selection is cleared.
    if (selectedRow_) selectedRow_->SetIsSelected(false);
    if (row) row->SetIsSelected(true);
    selectedRow_ = row;
    emit selectedRowChanged();
    // Runs after the field is stored and announced, because the hook works from selectedRow_ and
    // takes no argument.
    OnSelectedRowChanged();
}

void MainViewModel::SetSelectedRowObject(FrameRow* row) {
    // A null row clears the selection. A row that is no longer among the results matches nothing
    // in the search below and leaves the selection as it was.
    if (!row) return SetSelectedRow(nullptr);
    // The layout hands back a row it was shown; find the owning pointer among the results.
    for (const FrameRowPtr& held : allRows_)
        if (held.get() == row) return SetSelectedRow(held);
}

void MainViewModel::OnSelectedRowChanged() {
    Reevaluate(scoreSelectedWithAiCommand_);
    // Also runs when the selection is cleared: the flag then goes off, the reasons become empty,
    // and the preview is asked for with a null row.
    SetHasSelection(selectedRow_ != nullptr);
    QString reasons;
    if (selectedRow_) {
        const auto& error = selectedRow_->Result().Error;
        // A frame that failed shows its error in place of the reasons.
        reasons = error ? QString::fromStdString(*error) : selectedRow_->Reasons();
    }
    SetSelectedReasons(reasons);
    // Text made up of nothing but spaces counts as no reasons, although it is passed on untrimmed
    // above.
    SetHasSelectedReasons(!reasons.trimmed().isEmpty());
    ShowPreviewAsync(selectedRow_);
}

void MainViewModel::SetSelectedSession(const RailNodePtr& node) {
    if (selectedSession_ == node) return;
    selectedSession_ = node;
    emit selectedSessionChanged();
    OnSelectedSessionChanged();
}

void MainViewModel::SetSelectedSessionObject(RailNode* node) {
    // A null node clears the session; a node that the walk does not find changes nothing.
    if (!node) return SetSelectedSession(nullptr);
    // The layout hands back a node it was shown; find the owning pointer in the rail.
    std::vector<RailNodePtr> pending(railItems_->Nodes().begin(), railItems_->Nodes().end());
    // Walks the tree with a list of its own instead of recursion, starting from the top nodes. The
    // order of the visits does not matter, since the search is for one particular object.
    while (!pending.empty()) {
        // Moved out before the pop, which destroys the last entry. A reference to that entry would
        // also be left dangling when the insert below makes the list grow.
        RailNodePtr current = std::move(pending.back());
        pending.pop_back();
        if (current.get() == node) return SetSelectedSession(current);
        // `current` holds the node while its children are copied into the list, so the iterators
        // stay valid.
        pending.insert(pending.end(), current->Children().begin(), current->Children().end());
    }
}

void MainViewModel::OnSelectedSessionChanged() {
    // Picking a session ends a focus on chosen rows. Clearing the session does not, so a focus can
    // outlast a change to no session.
    if (selectedSession_ && focusRows_) {
        // Dropped before ApplyFilter runs, so that the filtering below no longer finds the focus
        // in place.
        focusRows_.reset();
        SetFocusTitle(QString());
        emit hasFocusChanged();
    }
    ApplyFilter();
    // The report is refreshed only while it is on screen; OnViewModeChanged refreshes it when the
    // user switches to it.
    if (IsReportView()) RefreshReport();
}

void MainViewModel::OnViewModeChanged() {
    // The view flags all come from viewMode_, so they are announced together, before any content
    // is rebuilt.
    emit isSingleViewChanged();
    emit isGridViewChanged();
    emit isTableViewChanged();
    emit isReportViewChanged();
    emit isSummaryViewChanged();
    emit showFramesPaneChanged();
    emit showInspectorDockChanged();
    // Content of a view is brought up to date on entering it, which is why changes made while it
    // is hidden need not refresh it.
    if (IsReportView()) RefreshReport();
    if (IsSummaryView()) RefreshStorage();
    // The contact sheet is filled only for the grid; leaving for another view clears its rows.
    if (IsGridView()) BuildSheet();
    else ClearSheetRows();
}

void MainViewModel::ApplyPickedFolders(const QStringList& folders) {
    // Moving in tree mode keeps the folder structure below the picker's root for these folders.
    if (!folderPicker_->RootPath().isEmpty()) {
        // Both paths are made absolute and cleaned before they are compared, so that "/a/b/../c"
        // is taken as "/a/c". Symbolic links are not resolved by this.
        const QString root = QDir::cleanPath(QFileInfo(folderPicker_->RootPath()).absoluteFilePath());
        for (const QString& folder : folders) {
            const QString full = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
            // Folders outside the root are not recorded. If a folder is picked again under another
            // root, the latest root replaces the earlier one.
            if (IsUnder(full, root)) pickedFrom_[full.toStdString()] = root.toStdString();
        }
    }
    // Picked folders are added to those already in the field, not put in their place. Duplicates
    // are found by exact text: "/a; /b" with "/b" and "/c" picked becomes "/a; /b; /c".
    QStringList combined = SplitFolders(folderPath_);
    for (const QString& folder : folders)
        if (!combined.contains(folder)) combined << folder;
    // The separator must be one that SplitFolders understands, since the joined text is split
    // again for the count below and on the next pick.
    SetFolderPath(combined.join(QStringLiteral("; ")));
    // Remembered before the setter overwrites it, so that the message mentions the switch only
    // when it really changed.
    const bool subfoldersWereOn = scanSubfolders_;
    // Left on, a ticked folder would bring in its subfolders too, including those the user left
    // unticked.
    SetScanSubfolders(false);
    QString text = QString::number(SplitFolders(folderPath_).size()) + QStringLiteral(" folders ready to scan.");
    if (subfoldersWereOn) text += QStringLiteral(" Subfolders turned off so only the ticked folders are scanned.");
    SetStatus(text, false);
}

}  // namespace qm
