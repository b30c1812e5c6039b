#pragma once
// The one view model of the main window: the folder box and the scan's progress, the frame rows
// and the rows shown, the selection, the counts and notices, the screening thresholds and
// profiles, the view and filter choices, the sessions rail and the dialogs. It owns the child
// view models of the upload surface and the sign-in panel.
//
// Everything here belongs to the UI thread. Scans and judging passes run on pools the program
// owns; their results come back through the scan's result queue and through continuations bound
// to this object, and are applied here. A judging pass works on copies of the results taken on
// this thread, so no worker ever touches a result that a row shows.
#include <QAbstractListModel>
#include <QVariantList>
#include <QVariantMap>
#include <atomic>
#include <cmath>
#include <deque>
#include <QColor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFuture>
#include <QFutureInterface>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "batching/BatchViewModel.h"
#include "engine/FieldMap.h"
#include "engine/RuleSettings.h"
#include "report/SessionReport.h"
#include "shell/AppSettings.h"
#include "shell/ScreeningProfile.h"
#include "sync/PublishViewModel.h"
#include "viewmodel/Command.h"
#include "viewmodel/FrameRow.h"
#include "viewmodel/FrameRowListModel.h"
#include "workflow/ContactSheet.h"
#include "workflow/FolderListing.h"
#include "workflow/FolderPicker.h"
#include "workflow/StorageAdvice.h"
#include "workflow/JudgeExecutor.h"
#include "workflow/ScanWorker.h"
#include "workflow/UiSink.h"
#include "workflow/SessionRail.h"
#include "viewmodel/ViewModelBase.h"

namespace qm {

class ScanCache;
class CnnScorer;

// The verdict filter of the frame list.
enum class VerdictFilter : int { All = 0, Good = 1, Rejected = 2 };
// The review surface's centre view.
enum class ViewMode : int { Single = 0, Grid = 1, Table = 2, Report = 3, Summary = 4 };

// The screening profiles offered in the panel: the built-ins, the user's own, the custom entry.
// Roles "name", "label", "description", "isBuiltIn" and "isCustom".
class ProfileListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The profile list is built by the main view model.")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { NameRole = Qt::UserRole + 1, LabelRole, DescriptionRole, IsBuiltInRole, IsCustomRole };

    explicit ProfileListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override {
        return {{NameRole, "name"}, {LabelRole, "label"}, {DescriptionRole, "description"},
                {IsBuiltInRole, "isBuiltIn"}, {IsCustomRole, "isCustom"}};
    }

    int count() const { return static_cast<int>(profiles_.size()); }
    const std::vector<std::shared_ptr<ScreeningProfile>>& Profiles() const { return profiles_; }
    // -1 when the profile is not in the list (identity).
    int IndexOf(const ScreeningProfile* profile) const;
    void Reset(std::vector<std::shared_ptr<ScreeningProfile>> profiles);

signals:
    void countChanged();

private:
    std::vector<std::shared_ptr<ScreeningProfile>> profiles_;
};

// The frames the "not fully checked" notice counts, each with what was left unchecked, for the
// notice's details. Roles "row" (the FrameRow), "name" (its file name) and "gaps".
class CheckGapListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The notice's frames are listed by the main view model.")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    struct Entry {
        FrameRowPtr Row;
        QString Gaps;  // e.g. "run under 5 frames · no stars"
        bool operator==(const Entry& other) const = default;
    };
    enum Role { RowRole = Qt::UserRole + 1, NameRole, GapsRole };

    explicit CheckGapListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override { return {{RowRole, "row"}, {NameRole, "name"}, {GapsRole, "gaps"}}; }

    int count() const { return static_cast<int>(entries_.size()); }
    const std::vector<Entry>& Entries() const { return entries_; }
    // Replaces the list; nothing happens when it holds these entries already.
    void Reset(std::vector<Entry> entries);

signals:
    void countChanged();

private:
    std::vector<Entry> entries_;
    // The entries of the previous reset live one more reset: delegates still being torn down may
    // read their rows, which a move or a clear may otherwise have freed.
    std::vector<Entry> retired_;
};

// How the large view, the reference and the playback frames are rendered.
struct RenderOptions {
    bool Whiskers = false;
    bool ProfileStars = false;
    double Threshold = 0.15;  // trailing threshold, a fraction
    int MaxWidth = 2400;
    bool operator==(const RenderOptions& other) const {
        return Whiskers == other.Whiskers && ProfileStars == other.ProfileStars && MaxWidth == other.MaxWidth &&
               (Threshold == other.Threshold || (std::isnan(Threshold) && std::isnan(other.Threshold)));
    }
};

// One of the nine region profiles beside the field map.
struct RegionTile {
    QImage Image;  // none for a region without stars
    QString Label;
    bool operator==(const RegionTile& other) const {
        return Image.cacheKey() == other.Image.cacheKey() && Label == other.Label;
    }
};

// What a render on the pool needs of a row, copied on the UI thread so the worker never touches
// the row's result.
struct PreviewJob {
    std::string Path;
    Frozen<std::vector<Star>> Stars;
    int NShapeStars = 0;
    double CoherentEllip = 0;
    double TrailAngle = 0;
    std::optional<double> PixelScale;
    RenderOptions Options;
    NumberCulture Culture;
};

// Everything the render step makes for the selected frame.
struct PreviewRendered {
    QImage Preview;
    QString Caption;
    QImage Profile;
    QString ProfileCaption;
    std::optional<std::vector<RegionTile>> Tiles;
    std::optional<FwhmMap> Map;
};

// A cancellation flag shared with pool tasks; none means "not cancellable".
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class MainViewModel : public ViewModelBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the one main view model.")

    Q_PROPERTY(QString folderPath READ FolderPath WRITE SetFolderPath NOTIFY folderPathChanged)
    Q_PROPERTY(QString status READ Status NOTIFY statusChanged)
    Q_PROPERTY(bool isError READ IsError NOTIFY isErrorChanged)
    Q_PROPERTY(double progress READ Progress NOTIFY progressChanged)
    Q_PROPERTY(bool isRunning READ IsRunning NOTIFY isRunningChanged)
    Q_PROPERTY(QString scanHeadline READ ScanHeadline NOTIFY scanHeadlineChanged)
    Q_PROPERTY(QString scanDetail READ ScanDetail NOTIFY scanDetailChanged)
    Q_PROPERTY(bool isListing READ IsListing NOTIFY isListingChanged)
    Q_PROPERTY(bool isCancelling READ IsCancelling NOTIFY isCancellingChanged)
    Q_PROPERTY(bool isRejudging READ IsRejudging NOTIFY isRejudgingChanged)
    Q_PROPERTY(bool isDirty READ IsDirty NOTIFY isDirtyChanged)
    Q_PROPERTY(bool hasResults READ HasResults NOTIFY hasResultsChanged)
    Q_PROPERTY(bool scanSubfolders READ ScanSubfolders WRITE SetScanSubfolders NOTIFY scanSubfoldersChanged)
    Q_PROPERTY(bool calculateMetrics READ CalculateMetrics WRITE SetCalculateMetrics NOTIFY calculateMetricsChanged)
    Q_PROPERTY(QString cacheSummary READ CacheSummary NOTIFY cacheSummaryChanged)
    Q_PROPERTY(int frameCount READ FrameCount NOTIFY frameCountChanged)
    Q_PROPERTY(int goodCount READ GoodCount NOTIFY goodCountChanged)
    Q_PROPERTY(int badCount READ BadCount NOTIFY badCountChanged)
    Q_PROPERTY(QString resultSummary READ ResultSummary NOTIFY resultSummaryChanged)
    Q_PROPERTY(QString mixedRigNotice READ MixedRigNotice NOTIFY mixedRigNoticeChanged)
    Q_PROPERTY(QString mixedRigBrief READ MixedRigBrief NOTIFY mixedRigBriefChanged)
    Q_PROPERTY(QString checkGapBrief READ CheckGapBrief NOTIFY checkGapBriefChanged)
    Q_PROPERTY(QString checkGapNotice READ CheckGapNotice NOTIFY checkGapNoticeChanged)
    Q_PROPERTY(double trailThreshold READ TrailThreshold WRITE SetTrailThreshold NOTIFY trailThresholdChanged)
    Q_PROPERTY(double cloudThreshold READ CloudThreshold WRITE SetCloudThreshold NOTIFY cloudThresholdChanged)
    Q_PROPERTY(double minAltitude READ MinAltitude WRITE SetMinAltitude NOTIFY minAltitudeChanged)
    Q_PROPERTY(double dimmerStarsPercent READ DimmerStarsPercent WRITE SetDimmerStarsPercent NOTIFY dimmerStarsPercentChanged)
    Q_PROPERTY(double maxFwhm READ MaxFwhm WRITE SetMaxFwhm NOTIFY maxFwhmChanged)
    Q_PROPERTY(bool maxFwhmInPixels READ MaxFwhmInPixels WRITE SetMaxFwhmInPixels NOTIFY maxFwhmInPixelsChanged)
    Q_PROPERTY(bool useCnn READ UseCnn WRITE SetUseCnn NOTIFY useCnnChanged)
    Q_PROPERTY(QString cnnModelPath READ CnnModelPath NOTIFY cnnModelPathChanged)
    Q_PROPERTY(bool isCnnAvailable READ IsCnnAvailable NOTIFY isCnnAvailableChanged)
    Q_PROPERTY(QString selectedCnnModel READ SelectedCnnModel WRITE SetSelectedCnnModel NOTIFY selectedCnnModelChanged)
    Q_PROPERTY(bool isAiScoring READ IsAiScoring NOTIFY isAiScoringChanged)
    Q_PROPERTY(bool hasSelection READ HasSelection NOTIFY hasSelectionChanged)
    Q_PROPERTY(QString selectedReasons READ SelectedReasons NOTIFY selectedReasonsChanged)
    Q_PROPERTY(bool hasSelectedReasons READ HasSelectedReasons NOTIFY hasSelectedReasonsChanged)
    Q_PROPERTY(QImage preview READ Preview NOTIFY previewChanged)
    Q_PROPERTY(QImage heroDisplay READ HeroDisplay NOTIFY heroDisplayChanged)
    Q_PROPERTY(QImage referencePreview READ ReferencePreview NOTIFY referencePreviewChanged)
    Q_PROPERTY(QString referenceLabel READ ReferenceLabel NOTIFY referenceLabelChanged)
    Q_PROPERTY(QString referencePath READ ReferencePath NOTIFY referencePathChanged)
    Q_PROPERTY(bool isShowingReference READ IsShowingReference WRITE SetIsShowingReference NOTIFY isShowingReferenceChanged)
    Q_PROPERTY(bool isPlaying READ IsPlaying WRITE SetIsPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(double playbackInterval READ PlaybackInterval WRITE SetPlaybackInterval NOTIFY playbackIntervalChanged)
    Q_PROPERTY(QImage starProfile READ StarProfile NOTIFY starProfileChanged)
    Q_PROPERTY(QString starProfileCaption READ StarProfileCaption NOTIFY starProfileCaptionChanged)
    Q_PROPERTY(QString opticsCaption READ OpticsCaption NOTIFY opticsCaptionChanged)
    Q_PROPERTY(QString previewCaption READ PreviewCaption NOTIFY previewCaptionChanged)
    // A list of nine {image, label} maps, or empty; the field map as {cells, columns, rows,
    // median, text, pixelScale}, or null.
    Q_PROPERTY(QVariantList regionTiles READ RegionTilesList NOTIFY regionTilesChanged)
    Q_PROPERTY(QVariant fieldMap READ FieldMapValue NOTIFY fieldMapChanged)
    Q_PROPERTY(bool hasOptics READ HasOptics NOTIFY hasOpticsChanged)
    Q_PROPERTY(bool fullResolution READ FullResolution NOTIFY fullResolutionChanged)
    Q_PROPERTY(bool showWhiskers READ ShowWhiskers WRITE SetShowWhiskers NOTIFY showWhiskersChanged)
    Q_PROPERTY(bool showProfileStars READ ShowProfileStars WRITE SetShowProfileStars NOTIFY showProfileStarsChanged)
    Q_PROPERTY(QString nameFilter READ NameFilter WRITE SetNameFilter NOTIFY nameFilterChanged)
    Q_PROPERTY(int verdictFilter READ VerdictFilter WRITE SetVerdictFilter NOTIFY verdictFilterChanged)
    Q_PROPERTY(int viewMode READ ViewMode WRITE SetViewMode NOTIFY viewModeChanged)
    Q_PROPERTY(int sortIndex READ SortIndex WRITE SetSortIndex NOTIFY sortIndexChanged)
    Q_PROPERTY(bool sortDescending READ SortDescending WRITE SetSortDescending NOTIFY sortDescendingChanged)
    Q_PROPERTY(bool sessionsAsTree READ SessionsAsTree WRITE SetSessionsAsTree NOTIFY sessionsAsTreeChanged)
    Q_PROPERTY(QString focusTitle READ FocusTitle NOTIFY focusTitleChanged)
    Q_PROPERTY(bool isBatchSurface READ IsBatchSurface WRITE SetIsBatchSurface NOTIFY isBatchSurfaceChanged)
    Q_PROPERTY(bool isInspectorVisible READ IsInspectorVisible WRITE SetIsInspectorVisible NOTIFY isInspectorVisibleChanged)
    Q_PROPERTY(double listPaneWidth READ ListPaneWidth WRITE SetListPaneWidth NOTIFY listPaneWidthChanged)
    Q_PROPERTY(double inspectorWidth READ InspectorWidth WRITE SetInspectorWidth NOTIFY inspectorWidthChanged)
    Q_PROPERTY(bool isScreeningVisible READ IsScreeningVisible WRITE SetIsScreeningVisible NOTIFY isScreeningVisibleChanged)
    Q_PROPERTY(double uiScale READ UiScale WRITE SetUiScale NOTIFY uiScaleChanged)
    Q_PROPERTY(bool welcomeVisible READ WelcomeVisible WRITE SetWelcomeVisible NOTIFY welcomeVisibleChanged)
    Q_PROPERTY(bool showWelcomeOnStartup READ ShowWelcomeOnStartup WRITE SetShowWelcomeOnStartup NOTIFY showWelcomeOnStartupChanged)
    Q_PROPERTY(bool isProfileNameVisible READ IsProfileNameVisible WRITE SetIsProfileNameVisible NOTIFY isProfileNameVisibleChanged)
    Q_PROPERTY(QString profileNameInput READ ProfileNameInput WRITE SetProfileNameInput NOTIFY profileNameInputChanged)
    Q_PROPERTY(QString profileNameError READ ProfileNameError NOTIFY profileNameErrorChanged)
    Q_PROPERTY(bool isConfirmVisible READ IsConfirmVisible NOTIFY isConfirmVisibleChanged)
    Q_PROPERTY(QString confirmTitle READ ConfirmTitle NOTIFY confirmTitleChanged)
    Q_PROPERTY(QString confirmMessage READ ConfirmMessage NOTIFY confirmMessageChanged)
    Q_PROPERTY(QString confirmActionText READ ConfirmActionText NOTIFY confirmActionTextChanged)
    Q_PROPERTY(bool isConfirmDestructive READ IsConfirmDestructive NOTIFY isConfirmDestructiveChanged)
    Q_PROPERTY(bool isMoveVisible READ IsMoveVisible WRITE SetIsMoveVisible NOTIFY isMoveVisibleChanged)
    Q_PROPERTY(bool isMoving READ IsMoving NOTIFY isMovingChanged)
    Q_PROPERTY(QString moveTitle READ MoveTitle NOTIFY moveTitleChanged)
    Q_PROPERTY(QString moveError READ MoveError NOTIFY moveErrorChanged)
    Q_PROPERTY(QString movePreview READ MovePreview NOTIFY movePreviewChanged)
    Q_PROPERTY(QString moveSubfolder READ MoveSubfolder WRITE SetMoveSubfolder NOTIFY moveSubfolderChanged)
    Q_PROPERTY(QString moveRoot READ MoveRoot WRITE SetMoveRoot NOTIFY moveRootChanged)
    Q_PROPERTY(bool moveToSubfolder READ MoveToSubfolder WRITE SetMoveToSubfolder NOTIFY moveToSubfolderChanged)
    Q_PROPERTY(bool moveToTree READ MoveToTree WRITE SetMoveToTree NOTIFY moveToTreeChanged)
    Q_PROPERTY(bool moveToFlat READ MoveToFlat WRITE SetMoveToFlat NOTIFY moveToFlatChanged)

    // Members computed on every read; the setters of their sources announce them.
    Q_PROPERTY(bool isBusy READ IsBusy NOTIFY isBusyChanged)
    Q_PROPERTY(bool showPercent READ ShowPercent NOTIFY showPercentChanged)
    Q_PROPERTY(QColor statusBrush READ StatusBrush NOTIFY statusBrushChanged)
    Q_PROPERTY(bool filterAll READ FilterAll NOTIFY filterAllChanged)
    Q_PROPERTY(bool filterGood READ FilterGood NOTIFY filterGoodChanged)
    Q_PROPERTY(bool filterRejected READ FilterRejected NOTIFY filterRejectedChanged)
    Q_PROPERTY(bool isReviewSurface READ IsReviewSurface NOTIFY isReviewSurfaceChanged)
    Q_PROPERTY(bool isSingleView READ IsSingleView NOTIFY isSingleViewChanged)
    Q_PROPERTY(bool isGridView READ IsGridView NOTIFY isGridViewChanged)
    Q_PROPERTY(bool isTableView READ IsTableView NOTIFY isTableViewChanged)
    Q_PROPERTY(bool isReportView READ IsReportView NOTIFY isReportViewChanged)
    Q_PROPERTY(bool isSummaryView READ IsSummaryView NOTIFY isSummaryViewChanged)
    Q_PROPERTY(bool showFramesPane READ ShowFramesPane NOTIFY showFramesPaneChanged)
    Q_PROPERTY(bool showInspectorDock READ ShowInspectorDock NOTIFY showInspectorDockChanged)
    Q_PROPERTY(bool hasFocus READ HasFocus NOTIFY hasFocusChanged)
    Q_PROPERTY(bool hasSessions READ HasSessions NOTIFY hasSessionsChanged)
    Q_PROPERTY(bool hasReference READ HasReference NOTIFY hasReferenceChanged)
    Q_PROPERTY(bool hasGood READ HasGood NOTIFY hasGoodChanged)
    Q_PROPERTY(bool hasRejected READ HasRejected NOTIFY hasRejectedChanged)
    Q_PROPERTY(QString moveGoodLabel READ MoveGoodLabel NOTIFY moveGoodLabelChanged)
    Q_PROPERTY(QString moveRejectedLabel READ MoveRejectedLabel NOTIFY moveRejectedLabelChanged)
    Q_PROPERTY(QString maxFwhmText READ MaxFwhmText NOTIFY maxFwhmTextChanged)
    Q_PROPERTY(bool maxFwhmInArcsec READ MaxFwhmInArcsec WRITE SetMaxFwhmInArcsec NOTIFY maxFwhmInArcsecChanged)
    Q_PROPERTY(bool rejectRoundness READ RejectRoundness WRITE SetRejectRoundness NOTIFY rejectRoundnessChanged)
    Q_PROPERTY(bool rejectSoft READ RejectSoft WRITE SetRejectSoft NOTIFY rejectSoftChanged)
    Q_PROPERTY(bool rejectClouds READ RejectClouds WRITE SetRejectClouds NOTIFY rejectCloudsChanged)
    Q_PROPERTY(bool rejectBrightSky READ RejectBrightSky WRITE SetRejectBrightSky NOTIFY rejectBrightSkyChanged)
    Q_PROPERTY(bool hasMixedRigs READ HasMixedRigs NOTIFY hasMixedRigsChanged)
    Q_PROPERTY(bool hasCheckGaps READ HasCheckGaps NOTIFY hasCheckGapsChanged)
    Q_PROPERTY(bool hasNotices READ HasNotices NOTIFY hasNoticesChanged)
    Q_PROPERTY(bool hasSeveralCnnModels READ HasSeveralCnnModels NOTIFY cnnModelsChanged)
    Q_PROPERTY(bool hasScanCache READ HasScanCache CONSTANT)
    Q_PROPERTY(QString presetDescription READ PresetDescription NOTIFY presetDescriptionChanged)
    Q_PROPERTY(bool canDeleteProfile READ CanDeleteProfile NOTIFY canDeleteProfileChanged)
    Q_PROPERTY(int minKeptPercent READ MinKeptPercent WRITE SetMinKeptPercent NOTIFY minKeptPercentChanged)
    Q_PROPERTY(double minKeptHours READ MinKeptHours WRITE SetMinKeptHours NOTIFY minKeptHoursChanged)

    // Objects and lists.
    Q_PROPERTY(qm::FrameRow* selectedRow READ SelectedRowObject WRITE SetSelectedRowObject NOTIFY selectedRowChanged)
    Q_PROPERTY(qm::RailNode* selectedSession READ SelectedSessionObject WRITE SetSelectedSessionObject NOTIFY selectedSessionChanged)
    Q_PROPERTY(qm::SessionReport* nightReport READ NightReportObject NOTIFY nightReportChanged)
    Q_PROPERTY(QObject* reportFrame READ ReportFrameObject WRITE SetReportFrameObject NOTIFY reportFrameChanged)
    Q_PROPERTY(QString reportPlaceholder READ ReportPlaceholder NOTIFY reportPlaceholderChanged)
    Q_PROPERTY(int selectedProfileIndex READ SelectedProfileIndex WRITE SetSelectedProfileIndex NOTIFY selectedProfileChanged)
    Q_PROPERTY(qm::FrameRowListModel* rows READ RowsModel CONSTANT)
    Q_PROPERTY(qm::RailNodeListModel* railItems READ RailItems CONSTANT)
    Q_PROPERTY(qm::ProfileListModel* profiles READ ProfilesModel CONSTANT)
    Q_PROPERTY(qm::CheckGapListModel* checkGapFrames READ CheckGapFrames CONSTANT)
    Q_PROPERTY(QStringList cnnModels READ CnnModels NOTIFY cnnModelsChanged)
    Q_PROPERTY(QStringList sortLabels READ SortLabels CONSTANT)
    Q_PROPERTY(QList<double> uiScaleOptions READ UiScaleOptions CONSTANT)
    Q_PROPERTY(int sheetColumns READ SheetColumns WRITE SetSheetColumns NOTIFY sheetColumnsChanged)
    Q_PROPERTY(qm::BatchViewModel* batch READ Batch CONSTANT)
    Q_PROPERTY(qm::PublishViewModel* publish READ Publish CONSTANT)
    Q_PROPERTY(qm::FolderPickerViewModel* folderPicker READ FolderPicker CONSTANT)
    Q_PROPERTY(qm::SheetRowListModel* sheetRows READ SheetRowsModel CONSTANT)
    // The storage advice as the summary view reads it (StorageSummary::ToVariant), or null.
    Q_PROPERTY(QVariant storage READ StorageValue NOTIFY storageChanged)

    // Commands, each made on its first read.
    Q_PROPERTY(qm::Command* analyseCommand READ AnalyseCommand CONSTANT)
    Q_PROPERTY(qm::Command* cancelCommand READ CancelCommand CONSTANT)
    Q_PROPERTY(qm::Command* clearScanCommand READ ClearScanCommand CONSTANT)
    Q_PROPERTY(qm::Command* forgetScanCacheCommand READ ForgetScanCacheCommand CONSTANT)
    Q_PROPERTY(qm::Command* setFilterCommand READ SetFilterCommand CONSTANT)
    Q_PROPERTY(qm::Command* setViewCommand READ SetViewCommand CONSTANT)
    Q_PROPERTY(qm::Command* toggleInspectorCommand READ ToggleInspectorCommand CONSTANT)
    Q_PROPERTY(qm::Command* resetThresholdsCommand READ ResetThresholdsCommand CONSTANT)
    Q_PROPERTY(qm::Command* dismissWelcomeCommand READ DismissWelcomeCommand CONSTANT)
    Q_PROPERTY(qm::Command* openScreeningCommand READ OpenScreeningCommand CONSTANT)
    Q_PROPERTY(qm::Command* closeScreeningCommand READ CloseScreeningCommand CONSTANT)
    Q_PROPERTY(qm::Command* showReviewCommand READ ShowReviewCommand CONSTANT)
    Q_PROPERTY(qm::Command* showBatchCommand READ ShowBatchCommand CONSTANT)
    Q_PROPERTY(qm::Command* showAllSessionsCommand READ ShowAllSessionsCommand CONSTANT)
    Q_PROPERTY(qm::Command* saveProfileCommand READ SaveProfileCommand CONSTANT)
    Q_PROPERTY(qm::Command* confirmSaveProfileCommand READ ConfirmSaveProfileCommand CONSTANT)
    Q_PROPERTY(qm::Command* cancelSaveProfileCommand READ CancelSaveProfileCommand CONSTANT)
    Q_PROPERTY(qm::Command* deleteProfileCommand READ DeleteProfileCommand CONSTANT)
    Q_PROPERTY(qm::Command* openSummaryPickCommand READ OpenSummaryPickCommand CONSTANT)
    Q_PROPERTY(qm::Command* clearFocusCommand READ ClearFocusCommand CONSTANT)
    Q_PROPERTY(qm::Command* backToSummaryCommand READ BackToSummaryCommand CONSTANT)
    Q_PROPERTY(qm::Command* moveRecommendedCommand READ MoveRecommendedCommand CONSTANT)
    Q_PROPERTY(qm::Command* cancelMoveCommand READ CancelMoveCommand CONSTANT)
    Q_PROPERTY(qm::Command* confirmMoveCommand READ ConfirmMoveCommand CONSTANT)
    Q_PROPERTY(qm::Command* approveFrameCommand READ ApproveFrameCommand CONSTANT)
    Q_PROPERTY(qm::Command* rejectFrameCommand READ RejectFrameCommand CONSTANT)
    Q_PROPERTY(qm::Command* clearFrameVerdictCommand READ ClearFrameVerdictCommand CONSTANT)
    Q_PROPERTY(qm::Command* confirmCommand READ ConfirmCommand CONSTANT)
    Q_PROPERTY(qm::Command* cancelConfirmCommand READ CancelConfirmCommand CONSTANT)
    Q_PROPERTY(qm::Command* scoreSelectedWithAiCommand READ ScoreSelectedWithAiCommand CONSTANT)
    Q_PROPERTY(qm::Command* setReferenceCommand READ SetReferenceCommand CONSTANT)
    Q_PROPERTY(qm::Command* clearReferenceCommand READ ClearReferenceCommand CONSTANT)

public:
    // Opens the scan cache at `cachePath` ("scans.db" in the data folder when empty) and builds
    // the child view models; see the .cpp for the order.
    explicit MainViewModel(QObject* parent = nullptr, const std::string& cachePath = {});
    ~MainViewModel() override;

    // ---- Simple bound properties -----------------------------------------------------------
    const QString& FolderPath() const { return folderPath_; }
    const QString& Status() const { return status_; }
    bool IsError() const { return isError_; }
    double Progress() const { return progress_; }
    bool IsRunning() const { return isRunning_; }
    const QString& ScanHeadline() const { return scanHeadline_; }
    const QString& ScanDetail() const { return scanDetail_; }
    bool IsListing() const { return isListing_; }
    bool IsCancelling() const { return isCancelling_; }
    bool IsRejudging() const { return isRejudging_; }
    bool IsDirty() const { return isDirty_; }
    bool HasResults() const { return hasResults_; }
    bool ScanSubfolders() const { return scanSubfolders_; }
    bool CalculateMetrics() const { return calculateMetrics_; }
    const QString& CacheSummary() const { return cacheSummary_; }
    int FrameCount() const { return frameCount_; }
    int GoodCount() const { return goodCount_; }
    int BadCount() const { return badCount_; }
    const QString& ResultSummary() const { return resultSummary_; }
    const QString& MixedRigNotice() const { return mixedRigNotice_; }
    const QString& MixedRigBrief() const { return mixedRigBrief_; }
    const QString& CheckGapBrief() const { return checkGapBrief_; }
    const QString& CheckGapNotice() const { return checkGapNotice_; }
    double TrailThreshold() const { return trailThreshold_; }
    double CloudThreshold() const { return cloudThreshold_; }
    double MinAltitude() const { return minAltitude_; }
    double DimmerStarsPercent() const { return dimmerStarsPercent_; }
    double MaxFwhm() const { return maxFwhm_; }
    bool MaxFwhmInPixels() const { return maxFwhmInPixels_; }
    bool UseCnn() const { return useCnn_; }
    const QString& CnnModelPath() const { return cnnModelPath_; }
    bool IsCnnAvailable() const { return isCnnAvailable_; }
    const QString& SelectedCnnModel() const { return selectedCnnModel_; }
    bool IsAiScoring() const { return isAiScoring_; }
    bool HasSelection() const { return hasSelection_; }
    const QString& SelectedReasons() const { return selectedReasons_; }
    bool HasSelectedReasons() const { return hasSelectedReasons_; }
    const QImage& Preview() const { return preview_; }
    const QImage& HeroDisplay() const { return heroDisplay_; }
    const QImage& ReferencePreview() const { return referencePreview_; }
    const QString& ReferenceLabel() const { return referenceLabel_; }
    const QString& ReferencePath() const { return referencePath_; }
    bool IsShowingReference() const { return isShowingReference_; }
    bool IsPlaying() const { return isPlaying_; }
    double PlaybackInterval() const { return playbackInterval_; }
    const QImage& StarProfile() const { return starProfile_; }
    const QString& StarProfileCaption() const { return starProfileCaption_; }
    const QString& OpticsCaption() const { return opticsCaption_; }
    const QString& PreviewCaption() const { return previewCaption_; }
    bool ShowWhiskers() const { return showWhiskers_; }
    bool ShowProfileStars() const { return showProfileStars_; }
    const QString& NameFilter() const { return nameFilter_; }
    int VerdictFilter() const { return verdictFilter_; }
    int ViewMode() const { return viewMode_; }
    int SortIndex() const { return sortIndex_; }
    bool SortDescending() const { return sortDescending_; }
    bool SessionsAsTree() const { return sessionsAsTree_; }
    const QString& FocusTitle() const { return focusTitle_; }
    bool IsBatchSurface() const { return isBatchSurface_; }
    bool IsInspectorVisible() const { return isInspectorVisible_; }
    double ListPaneWidth() const { return listPaneWidth_; }
    double InspectorWidth() const { return inspectorWidth_; }
    bool IsScreeningVisible() const { return isScreeningVisible_; }
    double UiScale() const { return uiScale_; }
    bool WelcomeVisible() const { return welcomeVisible_; }
    bool ShowWelcomeOnStartup() const { return showWelcomeOnStartup_; }
    bool IsProfileNameVisible() const { return isProfileNameVisible_; }
    const QString& ProfileNameInput() const { return profileNameInput_; }
    const QString& ProfileNameError() const { return profileNameError_; }
    bool IsConfirmVisible() const { return isConfirmVisible_; }
    const QString& ConfirmTitle() const { return confirmTitle_; }
    const QString& ConfirmMessage() const { return confirmMessage_; }
    const QString& ConfirmActionText() const { return confirmActionText_; }
    bool IsConfirmDestructive() const { return isConfirmDestructive_; }
    bool IsMoveVisible() const { return isMoveVisible_; }
    bool IsMoving() const { return isMoving_; }
    const QString& MoveTitle() const { return moveTitle_; }
    const QString& MoveError() const { return moveError_; }
    const QString& MovePreview() const { return movePreview_; }
    const QString& MoveSubfolder() const { return moveSubfolder_; }
    const QString& MoveRoot() const { return moveRoot_; }
    bool MoveToSubfolder() const { return moveToSubfolder_; }
    bool MoveToTree() const { return moveToTree_; }
    bool MoveToFlat() const { return moveToFlat_; }

    void SetFolderPath(const QString& value);
    void SetStatus(const QString& value);
    void SetIsError(bool value);
    void SetProgress(double value);
    void SetIsRunning(bool value);
    void SetScanHeadline(const QString& value);
    void SetScanDetail(const QString& value);
    void SetIsListing(bool value);
    void SetIsCancelling(bool value);
    void SetIsRejudging(bool value);
    void SetIsDirty(bool value);
    void SetHasResults(bool value);
    void SetScanSubfolders(bool value);
    void SetCalculateMetrics(bool value);
    void SetCacheSummary(const QString& value);
    void SetFrameCount(int value);
    void SetGoodCount(int value);
    void SetBadCount(int value);
    void SetResultSummary(const QString& value);
    void SetMixedRigNotice(const QString& value);
    void SetMixedRigBrief(const QString& value);
    void SetCheckGapBrief(const QString& value);
    void SetCheckGapNotice(const QString& value);
    void SetTrailThreshold(double value);
    void SetCloudThreshold(double value);
    void SetMinAltitude(double value);
    void SetDimmerStarsPercent(double value);
    void SetMaxFwhm(double value);
    void SetMaxFwhmInPixels(bool value);
    void SetUseCnn(bool value);
    void SetCnnModelPath(const QString& value);
    void SetIsCnnAvailable(bool value);
    void SetSelectedCnnModel(const QString& value);
    void SetIsAiScoring(bool value);
    void SetHasSelection(bool value);
    void SetSelectedReasons(const QString& value);
    void SetHasSelectedReasons(bool value);
    void SetPreview(const QImage& value);
    void SetHeroDisplay(const QImage& value);
    void SetReferencePreview(const QImage& value);
    void SetReferenceLabel(const QString& value);
    void SetReferencePath(const QString& value);
    void SetIsShowingReference(bool value);
    void SetIsPlaying(bool value);
    void SetPlaybackInterval(double value);
    void SetStarProfile(const QImage& value);
    void SetStarProfileCaption(const QString& value);
    void SetOpticsCaption(const QString& value);
    void SetPreviewCaption(const QString& value);
    void SetShowWhiskers(bool value);
    void SetShowProfileStars(bool value);
    void SetNameFilter(const QString& value);
    void SetVerdictFilter(int value);
    void SetViewMode(int value);
    void SetSortIndex(int value);
    void SetSortDescending(bool value);
    void SetSessionsAsTree(bool value);
    void SetFocusTitle(const QString& value);
    void SetIsBatchSurface(bool value);
    void SetIsInspectorVisible(bool value);
    void SetListPaneWidth(double value);
    void SetInspectorWidth(double value);
    void SetIsScreeningVisible(bool value);
    void SetUiScale(double value);
    void SetWelcomeVisible(bool value);
    void SetShowWelcomeOnStartup(bool value);
    void SetIsProfileNameVisible(bool value);
    void SetProfileNameInput(const QString& value);
    void SetProfileNameError(const QString& value);
    void SetIsConfirmVisible(bool value);
    void SetConfirmTitle(const QString& value);
    void SetConfirmMessage(const QString& value);
    void SetConfirmActionText(const QString& value);
    void SetIsConfirmDestructive(bool value);
    void SetIsMoveVisible(bool value);
    void SetIsMoving(bool value);
    void SetMoveTitle(const QString& value);
    void SetMoveError(const QString& value);
    void SetMovePreview(const QString& value);
    void SetMoveSubfolder(const QString& value);
    void SetMoveRoot(const QString& value);
    void SetMoveToSubfolder(bool value);
    void SetMoveToTree(bool value);
    void SetMoveToFlat(bool value);

    void SetStatus(const QString& text, bool isError) { SetStatus(text); SetIsError(isError); }

    // ---- Derived members -------------------------------------------------------------------
    bool IsBusy() const { return isRunning_ || isRejudging_; }
    bool ShowPercent() const { return isRunning_ && !isListing_; }
    QColor StatusBrush() const;
    bool FilterAll() const { return verdictFilter_ == int(VerdictFilter::All); }
    bool FilterGood() const { return verdictFilter_ == int(VerdictFilter::Good); }
    bool FilterRejected() const { return verdictFilter_ == int(VerdictFilter::Rejected); }
    bool IsReviewSurface() const { return !isBatchSurface_; }
    bool IsSingleView() const { return viewMode_ == int(ViewMode::Single); }
    bool IsGridView() const { return viewMode_ == int(ViewMode::Grid); }
    bool IsTableView() const { return viewMode_ == int(ViewMode::Table); }
    bool IsReportView() const { return viewMode_ == int(ViewMode::Report); }
    bool IsSummaryView() const { return viewMode_ == int(ViewMode::Summary); }
    bool ShowFramesPane() const { return IsSingleView() && !isBatchSurface_; }
    bool ShowInspectorDock() const { return isInspectorVisible_ && !isBatchSurface_ && !IsSummaryView(); }
    bool HasFocus() const { return focusRows_.has_value(); }
    bool HasSessions() const { return !sessionGroups_.empty(); }
    bool HasReference() const { return !referencePreview_.isNull(); }
    bool HasGood() const { return goodCount_ > 0; }
    bool HasRejected() const { return badCount_ > 0; }
    QString MoveGoodLabel() const;
    QString MoveRejectedLabel() const;
    QString MaxFwhmText() const;
    bool MaxFwhmInArcsec() const { return !maxFwhmInPixels_; }
    void SetMaxFwhmInArcsec(bool value) { SetMaxFwhmInPixels(!value); }
    bool RejectRoundness() const { return (rejectForMask_ & 1) != 0; }
    bool RejectSoft() const { return (rejectForMask_ & 2) != 0; }
    bool RejectClouds() const { return (rejectForMask_ & 4) != 0; }
    bool RejectBrightSky() const { return (rejectForMask_ & 8) != 0; }
    void SetRejectRoundness(bool on) { SetRejectFor(1, on); }
    void SetRejectSoft(bool on) { SetRejectFor(2, on); }
    void SetRejectClouds(bool on) { SetRejectFor(4, on); }
    void SetRejectBrightSky(bool on) { SetRejectFor(8, on); }
    bool HasMixedRigs() const { return !mixedRigNotice_.isEmpty(); }
    bool HasCheckGaps() const { return !checkGapNotice_.isEmpty(); }
    bool HasNotices() const { return HasMixedRigs() || HasCheckGaps(); }
    bool HasSeveralCnnModels() const { return cnnModels_.size() > 1; }
    bool HasScanCache() const { return cache_ != nullptr; }
    QString PresetDescription() const;
    bool CanDeleteProfile() const;
    int MinKeptPercent() const;
    void SetMinKeptPercent(int value);
    double MinKeptHours() const;
    void SetMinKeptHours(double value);

    // ---- Objects and lists -----------------------------------------------------------------
    const FrameRowPtr& SelectedRow() const { return selectedRow_; }
    void SetSelectedRow(const FrameRowPtr& row);
    FrameRow* SelectedRowObject() const { return selectedRow_.get(); }
    void SetSelectedRowObject(FrameRow* row);
    const RailNodePtr& SelectedSession() const { return selectedSession_; }
    void SetSelectedSession(const RailNodePtr& node);
    RailNode* SelectedSessionObject() const { return selectedSession_.get(); }
    void SetSelectedSessionObject(RailNode* node);
    const std::shared_ptr<SessionReport>& NightReport() const { return nightReport_; }
    SessionReport* NightReportObject() const { return nightReport_.get(); }
    // Night report navigation (MainViewModelReport.cpp).
    ReportFrame* CurrentReportFrame() const { return reportFrame_; }
    void SetReportFrame(ReportFrame* frame);
    QObject* ReportFrameObject() const;
    void SetReportFrameObject(QObject* frame);
    bool ReportRefreshing() const { return reportRefreshing_; }
    // What the report view says while there is no report: why there is none.
    QString ReportPlaceholder() const;
    void RefreshReport();
    Q_INVOKABLE void stepReportFrame(int step) { StepReportFrame(step); }
    Q_INVOKABLE void openReportFrame(QObject* frame);
    void StepReportFrame(int step);
    void OpenReportFrame(ReportFrame* frame);
    // The chosen profile, or none.
    std::shared_ptr<ScreeningProfile> SelectedProfile() const { return selectedProfile_; }
    void SetSelectedProfile(const std::shared_ptr<ScreeningProfile>& profile);
    int SelectedProfileIndex() const;
    void SetSelectedProfileIndex(int index);
    const std::vector<std::shared_ptr<ScreeningProfile>>& Profiles() const { return profiles_->Profiles(); }
    const std::shared_ptr<ScreeningProfile>& CustomProfile() const { return customProfile_; }
    FrameRowListModel* RowsModel() const { return rows_; }
    const std::vector<FrameRowPtr>& Rows() const { return rows_->Rows(); }
    const std::vector<FrameRowPtr>& AllRows() const { return allRows_; }
    RailNodeListModel* RailItems() const { return railItems_; }
    const std::vector<SessionGroupPtr>& SessionGroups() const { return sessionGroups_; }
    const std::vector<TargetMappingPtr>& Targets() const { return targets_; }
    ProfileListModel* ProfilesModel() const { return profiles_; }
    CheckGapListModel* CheckGapFrames() const { return checkGapFrames_; }
    const QStringList& CnnModels() const { return cnnModels_; }
    QStringList SortLabels() const;
    static QList<double> UiScaleOptions() { return {1.0, 1.25, 1.5, 1.75, 2.0}; }
    int SheetColumns() const { return sheetColumns_; }
    void SetSheetColumns(int value);
    BatchViewModel* Batch() const { return batch_; }
    PublishViewModel* Publish() const { return publish_; }
    int RejectForMask() const { return rejectForMask_; }
    double RigSoftRatio() const { return rigSoftRatio_; }
    double SessionFwhmRatio() const { return sessionFwhmRatio_; }
    double HaloRatio() const { return haloRatio_; }
    const std::set<std::string>& ScanRoots() const { return scanRoots_; }
    const FrameList& RigHistory() const { return rigHistory_; }
    int ScanGeneration() const { return scanGeneration_; }
    int OtherFrameCount() const { return otherFrameCount_; }

    // ---- Preview, reference and playback ---------------------------------------------------
    const std::optional<std::vector<RegionTile>>& RegionTiles() const { return regionTiles_; }
    const std::optional<FwhmMap>& FieldMap() const { return fieldMap_; }
    QVariantList RegionTilesList() const;
    QVariant FieldMapValue() const;
    bool HasOptics() const { return (regionTiles_ && regionTiles_->size() == 9) || fieldMap_.has_value(); }
    bool FullResolution() const { return fullResolution_; }
    int PreviewGeneration() const { return previewGeneration_; }
    const QString& ReferenceSignature() const { return referenceSignature_; }
    void ClearOptics(const QString& caption);

    // Renders the row's preview on the pool; a newer request makes this one stale. The future
    // ends when the preview is shown or dropped.
    QFuture<void> ShowPreviewAsync(const FrameRowPtr& row);
    // Renders the selected row again 250 ms after the last call.
    void SchedulePreviewRefresh();
    static constexpr int kPreviewRefreshMs = 250;
    QFuture<void> SetFullResolutionAsync(bool full);
    void SetReference();
    void ClearReference();
    QFuture<void> RefreshReferenceAsync();
    QString RenderSignature() const;
    RenderOptions HeroOptions(int maxWidth) const;
    // The playback frame of a row: from the cache, else rendered on the pool and remembered.
    QFuture<QImage> GetPlaybackFrameAsync(const FrameRowPtr& row, CancelFlag cancel);
    // Fetches the `count` rows after `row` in the shown list, wrapping, one at a time.
    void PrefetchAround(const FrameRowPtr& row, int count);
    void StopPlaybackWork();
    QImage Lookup(const std::string& path);
    QImage Remember(const std::string& path, const QImage& bitmap);
    bool IsInUse(const QImage& bitmap) const;
    void ClearPlayCache();
    void ClearPlayCacheFor(const std::set<std::string>& paths);
    const std::map<std::string, QImage>& PlayCache() const { return playCache_; }
    const std::deque<std::string>& PlayOrder() const { return playOrder_; }
    static constexpr int kPlayCacheCap = 24;
    static constexpr int kPlaybackWidth = 1400;
    static constexpr int kPreviewWidth = 2400;

    Q_INVOKABLE void prefetchAround(qm::FrameRow* row, int count);
    Q_INVOKABLE void stopPlaybackWork() { StopPlaybackWork(); }
    Q_INVOKABLE void setFullResolution(bool full) { SetFullResolutionAsync(full); }
    Q_INVOKABLE void showSelectedPreview() { ShowPreviewAsync(selectedRow_); }

    // The render step and the hero rendering; both run on the pool and read only their job.
    static PreviewRendered RenderPreview(const PreviewJob& job);
    static QImage RenderHero(const PreviewJob& job);
    static QImage ToBitmap(const PreviewImage& image);
    static QString DescribeElongation(double coherentEllip, double trailAngle, int stacked,
                                      const NumberCulture& culture);
    static QString RegionLabel(const RegionProfile& region, std::optional<double> pixelScale,
                               const NumberCulture& culture);
    // Tests put slow or counting renderers in place of the real ones.
    using PreviewRenderer = std::function<PreviewRendered(const PreviewJob&)>;
    using HeroRenderer = std::function<QImage(const PreviewJob&)>;
    void SetRenderers(PreviewRenderer preview, HeroRenderer hero);
    // Tests hold a scan's reads in flight with this; see ScanRequest::BeforeRead.
    void SetBeforeRead(std::function<void(const std::string&, std::stop_token)> hook) { beforeRead_ = std::move(hook); }

    // The window is closing: cancels a scan and the preview work, and finishes the scan cache's
    // writes (waiting a few seconds at most).
    void Shutdown();

    // ---- Scan (the worker side lives in ScanWorker) ----------------------------------------
    static bool IsFitsFile(const QString& path);
    static bool IsProcessingProduct(const QString& path);
    static bool IsScannableFrame(const QString& path);
    static QStringList SplitFolders(const QString& text);
    // The whole scan; the returned future finishes when the run is over.
    QFuture<void> AnalyseAsync();
    void Cancel();
    // The multi-folder picker's accept: adds the folders to the folder box.
    void ApplyPickedFolders(const QStringList& folders);

    // ---- Draining and row order ------------------------------------------------------------
    void DrainPending();
    // One drain tick over `take` (the scan's queue): inserts at most kMaxRowsPerTick rows;
    // returns how many it inserted.
    int DrainFrom(const std::function<bool(ScanItem&)>& take);
    static constexpr int kMaxRowsPerTick = 250;
    // `settings` are the current ones, passed in by a drain tick that inserts many rows.
    void InsertRow(const std::shared_ptr<FrameResult>& result, const RuleSettings* settings = nullptr);
    void UpdateScanStatus(int done, int total);
    int CompareRows(const FrameRow& a, const FrameRow& b) const;
    static int VerdictRank(const FrameRow& row);
    int SortedIndex(const std::vector<FrameRowPtr>& list, const FrameRow& row) const;
    static int SortedIndexByPath(const std::vector<FrameRowPtr>& list, const FrameRow& row);
    void SetSort(int index, bool descending);
    std::optional<QString> CurrentVerdict() const;

    // ---- Judging ---------------------------------------------------------------------------
    RuleSettings CurrentSettings() const;
    void ShowVerdicts();
    void Rejudge();
    // A pass of the hand-verdict and cleared-cache kind; shown when it ends.
    void RefreshVerdicts();
    void LoadRigHistoryAsync(std::function<void()> done = {});
    void RefreshCacheSummaryAsync(std::function<void()> done = {});
    void ForgetScanCache();
    QString CacheNote() const;
    // The judging executor is idle (tests).
    // No pass runs and every row shows the last pass's verdicts.
    bool IsJudgeIdle() const;
    // Rows announced per turn of the event loop when a pass changed many: 10,000 rows at once
    // would hold the window for tens of milliseconds.
    static constexpr int kRefreshPerTick = 800;
    // Judging passes started so far (each takes one snapshot).
    int PassesStarted() const { return passesStarted_; }
    JudgeExecutor* Judge() const { return judge_; }
    ScanWorker* Worker() const { return worker_; }

    // ---- The hand-over at the end of a scan ------------------------------------------------
    // Rows one step of the hand-over works on at most, whatever the number of rows.
    static constexpr int kRowsPerStep = 1000;
    // What the UI thread did for the latest hand-over, counted in rows, not time.
    struct StepWork {
        int Steps = 0;        // turns of the event loop it took
        int Rows = 0;         // rows worked on, over all its steps
        int LargestStep = 0;  // rows worked on by its largest single step
        int Restarts = 0;     // times it began again because rows came or went meanwhile
    };
    const StepWork& HandOverWork() const { return handOverWork_; }
    // Makes the targets, the sessions and the rail, the upload lists, the rows shown and the scan's
    // counts again from the rows, in steps of at most kRowsPerStep rows each, one per turn of the
    // event loop, then runs `done` (the end of a scan runs this after its last pass is shown).
    void HandOverRows(std::function<void()> done);
    bool IsHandingOver() const { return handOver_ != nullptr; }

    // ---- Filters, views, notices, clearing -------------------------------------------------
    void SetFilter(const QString& parameter);
    void SetView(const QString& parameter);
    void ResetThresholds();
    void ToggleInspector() { SetIsInspectorVisible(!isInspectorVisible_); }
    void DismissWelcome();
    void ApplyFilter();
    void ClearScan();
    bool CanClearScan() const { return !isRunning_ && hasResults_; }
    void ClearResults();
    void ClearImageCaches();
    void UpdateCheckGapNotice();
    void UpdateMixedRigNotice();
    // A frame picked in a notice: selected, on the review surface, with the filters, the rail
    // node and the summary focus that hide it from the list let go.
    void ShowFrame(const FrameRowPtr& row);
    Q_INVOKABLE void showFrame(qm::FrameRow* row);
    void OpenScreening() { SetIsScreeningVisible(true); }
    void CloseScreening() { SetIsScreeningVisible(false); }
    void ShowReview() { SetIsBatchSurface(false); }
    void ShowBatch() { SetIsBatchSurface(true); }
    void ShowAllSessions() { SetSelectedSession(nullptr); }
    // A summary focus narrows the list to these rows (the storage advice sets it).
    void SetFocus(std::vector<FrameRowPtr> rows, const QString& title);
    void ClearFocus();

    // ---- Hand verdicts, removal, confirmation ----------------------------------------------
    void SetManualVerdict(const FrameRowPtr& row, const std::optional<QString>& verdict);
    Q_INVOKABLE void setManualVerdict(qm::FrameRow* row, const QString& verdict);
    void ApproveFrame() { SetManualVerdict(selectedRow_, QStringLiteral("good")); }
    void RejectFrame() { SetManualVerdict(selectedRow_, QStringLiteral("bad")); }
    void ClearFrameVerdict() { SetManualVerdict(selectedRow_, std::nullopt); }
    void ApplyManualVerdict(FrameRow& row);
    void RemoveRows(const std::vector<FrameRowPtr>& rows);
    void RequestConfirm(const QString& title, const QString& message, std::function<void()> action,
                        const QString& actionText, bool destructive);
    void Confirm();
    void CancelConfirm();

    // ---- Profiles and thresholds -----------------------------------------------------------
    void LoadProfiles();
    void ApplyProfile(const ScreeningProfile& profile);
    ScreeningProfile CurrentAsProfile(const std::string& name) const;
    void MarkCustomPreset();
    void OnThresholdChanged();
    Q_INVOKABLE void EndThresholdDrag();
    bool IsThresholdDragging() const { return isThresholdDragging_; }
    Q_INVOKABLE void SetIsThresholdDragging(bool value) { isThresholdDragging_ = value; }
    void SetRejectFor(int kind, bool on);
    void SaveProfile();
    void ConfirmSaveProfile();
    void CancelSaveProfile() { SetIsProfileNameVisible(false); }
    void DeleteProfile();

    // ---- Rail and targets ------------------------------------------------------------------
    std::vector<FrameRowPtr> LightRows() const { return SessionRail::LightRows(allRows_); }
    QString NightOf(const FrameRow& row) const;
    void RebuildSessions();
    // The sessions of gathered rows take the place of the old ones; the rail is built again.
    void SetSessions(std::vector<SessionRail::Gathered> gathered);
    void BuildRail();
    bool InRail(const SessionGroup& session) const { return SessionRail::InRail(session, CurrentVerdict()); }
    void RebuildTargets();
    // The target list of the light rows (RebuildTargets without applying it).
    void ListTargets();
    void ApplyTargets();

    // ---- Moving frames ---------------------------------------------------------------------
    struct MoveDestination {
        std::optional<QString> Path;  // none when the frame cannot go anywhere
        QString Error;
        bool BelowSubfolder = false;  // tree mode put it into a subfolder of the destination
    };
    // A scanned folder and the folder whose structure below it the tree mode keeps: the picker's
    // root for a folder the picker put into the box, else the common parent of the folders
    // scanned with it (the folder itself when it was scanned alone).
    struct TreeRoot {
        QString Folder;
        QString Base;
    };
    // Folders resolved to their device and inode while one plan is made; none: not there.
    using FolderIds = std::map<QString, std::optional<std::pair<std::uint64_t, std::uint64_t>>>;
    // Rows of the results, in order, without error and with this verdict.
    std::vector<FrameRowPtr> FramesFor(const QString& verdict) const;
    void OpenMove(std::vector<FrameRowPtr> rows, const QString& kind);
    // The inspector's move buttons: the frames of `verdict` ("bad", "good") as `kind`.
    Q_INVOKABLE void openMove(const QString& verdict, const QString& kind);
    void CancelMove();
    void RefreshMovePreview();
    MoveDestination MoveTarget(const QString& path, const std::vector<TreeRoot>& roots, FolderIds* ids = nullptr) const;
    std::vector<TreeRoot> MoveRoots() const;
    // The same folder, by path or (when both exist) by device and inode: a link to a folder is
    // that folder.
    static bool SameFolder(const QString& a, const QString& b, FolderIds* ids = nullptr);
    static bool IsUnder(const QString& path, const QString& root);
    static QString CommonFolder(const QStringList& folders);
    QFuture<void> ConfirmMoveAsync();
    const std::vector<FrameRowPtr>& MoveRows() const { return moveRows_; }
    const QString& MoveKind() const { return moveKind_; }

    // ---- Storage advice --------------------------------------------------------------------
    const std::shared_ptr<StorageSummary>& Storage() const { return storage_; }
    QVariant StorageValue() const;
    void RefreshStorage();
    void OpenSummaryPick(const QVariant& pick);
    void BackToSummary();
    bool HasRecommended() const;
    void MoveRecommended();

    // ---- Contact sheet ---------------------------------------------------------------------
    SheetRowListModel* SheetRowsModel() const { return sheetRows_; }
    const std::vector<SheetRow>& SheetRows() const { return sheetRows_->Lines(); }
    bool SheetPending() const { return sheetScheduler_->Pending(); }
    void ScheduleSheet();
    void BuildSheet();
    int SheetLineOf(const FrameRow* row) const;
    Q_INVOKABLE int sheetLineOf(qm::FrameRow* row) const { return SheetLineOf(row); }

    // ---- Picker and models -----------------------------------------------------------------
    FolderPickerViewModel* FolderPicker() const { return folderPicker_; }
    // The browse dialog's folder into the folder box, unless the box cannot hold its name.
    Q_INVOKABLE void useBrowsedFolder(const QString& folder);
    const std::map<QString, QString>& CnnModelPaths() const { return cnnModelPaths_; }
    // The scorer kept between Score with AI runs (none before the first run, or after a model change).
    const std::shared_ptr<CnnScorer>& AiScorer() const { return aiScorer_; }
    bool CanScoreSelectedWithAi() const;
    QFuture<void> ScoreSelectedWithAiAsync();

    // ---- Commands --------------------------------------------------------------------------
    Command* AnalyseCommand() const;
    Command* CancelCommand() const;
    Command* ClearScanCommand() const;
    Command* ForgetScanCacheCommand() const;
    Command* SetFilterCommand() const;
    Command* SetViewCommand() const;
    Command* ToggleInspectorCommand() const;
    Command* ResetThresholdsCommand() const;
    Command* DismissWelcomeCommand() const;
    Command* OpenScreeningCommand() const;
    Command* CloseScreeningCommand() const;
    Command* ShowReviewCommand() const;
    Command* ShowBatchCommand() const;
    Command* ShowAllSessionsCommand() const;
    Command* SaveProfileCommand() const;
    Command* ConfirmSaveProfileCommand() const;
    Command* CancelSaveProfileCommand() const;
    Command* DeleteProfileCommand() const;
    Command* OpenSummaryPickCommand() const;
    Command* ClearFocusCommand() const;
    Command* BackToSummaryCommand() const;
    Command* MoveRecommendedCommand() const;
    Command* CancelMoveCommand() const;
    Command* ConfirmMoveCommand() const;
    Command* ApproveFrameCommand() const;
    Command* RejectFrameCommand() const;
    Command* ClearFrameVerdictCommand() const;
    Command* ConfirmCommand() const;
    Command* CancelConfirmCommand() const;
    Command* ScoreSelectedWithAiCommand() const;
    Command* SetReferenceCommand() const;
    Command* ClearReferenceCommand() const;

signals:
    void folderPathChanged();
    void statusChanged();
    void isErrorChanged();
    void progressChanged();
    void isRunningChanged();
    void scanHeadlineChanged();
    void scanDetailChanged();
    void isListingChanged();
    void isCancellingChanged();
    void isRejudgingChanged();
    void isDirtyChanged();
    void hasResultsChanged();
    void scanSubfoldersChanged();
    void calculateMetricsChanged();
    void cacheSummaryChanged();
    void frameCountChanged();
    void goodCountChanged();
    void badCountChanged();
    void resultSummaryChanged();
    void mixedRigNoticeChanged();
    void mixedRigBriefChanged();
    void checkGapBriefChanged();
    void checkGapNoticeChanged();
    void trailThresholdChanged();
    void cloudThresholdChanged();
    void minAltitudeChanged();
    void dimmerStarsPercentChanged();
    void maxFwhmChanged();
    void maxFwhmInPixelsChanged();
    void useCnnChanged();
    void cnnModelPathChanged();
    void isCnnAvailableChanged();
    void selectedCnnModelChanged();
    void isAiScoringChanged();
    void hasSelectionChanged();
    void selectedReasonsChanged();
    void hasSelectedReasonsChanged();
    void previewChanged();
    void heroDisplayChanged();
    void referencePreviewChanged();
    void referenceLabelChanged();
    void referencePathChanged();
    void isShowingReferenceChanged();
    void isPlayingChanged();
    void playbackIntervalChanged();
    void starProfileChanged();
    void starProfileCaptionChanged();
    void opticsCaptionChanged();
    void previewCaptionChanged();
    void showWhiskersChanged();
    void showProfileStarsChanged();
    void nameFilterChanged();
    void verdictFilterChanged();
    void viewModeChanged();
    void sortIndexChanged();
    void sortDescendingChanged();
    void sessionsAsTreeChanged();
    void focusTitleChanged();
    void isBatchSurfaceChanged();
    void isInspectorVisibleChanged();
    void listPaneWidthChanged();
    void inspectorWidthChanged();
    void isScreeningVisibleChanged();
    void uiScaleChanged();
    void welcomeVisibleChanged();
    void showWelcomeOnStartupChanged();
    void isProfileNameVisibleChanged();
    void profileNameInputChanged();
    void profileNameErrorChanged();
    void isConfirmVisibleChanged();
    void confirmTitleChanged();
    void confirmMessageChanged();
    void confirmActionTextChanged();
    void isConfirmDestructiveChanged();
    void isMoveVisibleChanged();
    void isMovingChanged();
    void moveTitleChanged();
    void moveErrorChanged();
    void movePreviewChanged();
    void moveSubfolderChanged();
    void moveRootChanged();
    void moveToSubfolderChanged();
    void moveToTreeChanged();
    void moveToFlatChanged();
    void isBusyChanged();
    void showPercentChanged();
    void statusBrushChanged();
    void filterAllChanged();
    void filterGoodChanged();
    void filterRejectedChanged();
    void isReviewSurfaceChanged();
    void isSingleViewChanged();
    void isGridViewChanged();
    void isTableViewChanged();
    void isReportViewChanged();
    void isSummaryViewChanged();
    void showFramesPaneChanged();
    void showInspectorDockChanged();
    void hasFocusChanged();
    void hasSessionsChanged();
    void hasReferenceChanged();
    void hasGoodChanged();
    void hasRejectedChanged();
    void moveGoodLabelChanged();
    void moveRejectedLabelChanged();
    void maxFwhmTextChanged();
    void maxFwhmInArcsecChanged();
    void rejectRoundnessChanged();
    void rejectSoftChanged();
    void rejectCloudsChanged();
    void rejectBrightSkyChanged();
    void hasMixedRigsChanged();
    void hasCheckGapsChanged();
    void hasNoticesChanged();
    void presetDescriptionChanged();
    void canDeleteProfileChanged();
    void minKeptPercentChanged();
    void minKeptHoursChanged();
    void selectedRowChanged();
    void selectedSessionChanged();
    void nightReportChanged();
    void reportFrameChanged();
    void reportPlaceholderChanged();
    void selectedProfileChanged();
    void cnnModelsChanged();
    void sheetColumnsChanged();
    void regionTilesChanged();
    void fieldMapChanged();
    void hasOpticsChanged();
    void fullResolutionChanged();
    void storageChanged();
    // A judging outcome was shown (tests and the views that follow the verdicts).
    void verdictsShown();

private:
    static void Reevaluate(Command* command) {
        if (command) command->reevaluate();
    }

    // Change hooks.
    void OnSelectedRowChanged();
    void OnViewModeChanged();
    void OnSelectedSessionChanged();
    // `values` false: the profile holds the thresholds already in use (one just saved), so there
    // is nothing to apply, judge again or render again.
    void OnSelectedProfileChanged(bool values = true);
    void OnTargetMappingChanged(TargetMapping& mapping);

    // The judging executor's snapshot and outcome.
    JudgeSnapshot PrepareVerdicts(JudgeKind kind);
    // The same snapshot, copied kRowsPerStep results per turn of the event loop; `ready` gets it.
    void PrepareVerdictsInSteps(JudgeKind kind, std::function<void(JudgeSnapshot)> ready);
    struct SnapshotTaking;
    std::shared_ptr<SnapshotTaking> BeginSnapshot();
    // Copies up to `count` more results; true when every one is copied.
    bool CopySome(SnapshotTaking& taking, std::size_t count);
    JudgeSnapshot FinishSnapshot(SnapshotTaking& taking);
    void SnapshotStep(std::shared_ptr<SnapshotTaking> taking);
    void OnPassFinished(const JudgeOutcome& outcome);
    // Puts the judged copies' verdicts on the live results they were copied from; false when the
    // outcome belongs to no snapshot still known.
    bool ApplyOutcome(const JudgeOutcome& outcome);
    void FinishRejudge();
    void StartRejudge();
    // After a pass changed sort keys: the shown list is sorted again so that binary-search
    // insertion keeps working.
    void ResortRows();
    void SetResultSummaryFromCounts();
    void RecountVerdicts();

    // The scan's steps after the listing, and the end sequence.
    void StartScan();
    void OnListed(FolderListing::Listing listing);
    void OnWorkerDone(bool cancelled);
    void DrainRest();
    void FinishScan();
    void RunFinalPass();
    void AfterCacheCleared();
    void ContinueEndSequence();
    // Runs `step` in a later turn of the event loop. A real timer, not a posted call: posted
    // calls all run in one batch, so several of them would hold the window as one long step.
    template <typename Step>
    void Later(Step step) { QTimer::singleShot(1, this, std::move(step)); }
    // The end sequence's last step: the summary in the status bar, the first selection.
    void EndSequenceSummary();
    // The hand-over's passes over the rows and the steps that hand their outcome over.
    struct HandOver;
    void HandOverStep(std::shared_ptr<HandOver> state);
    void HandOverTargets(HandOver& state);
    void HandOverSessions(HandOver& state);
    void HandOverRail(HandOver& state);
    void HandOverUpload(HandOver& state);
    // Returns the rows it worked on: none when the list already holds the rows to show.
    int HandOverShown(HandOver& state);
    void CountStep(int rows);
    // The rows shown for the filters, the selected session and the focus, sorted, with the line
    // above the list and the selection following; `inScope` counts the rows before the name
    // and verdict filters.
    void ShowFiltered(std::vector<FrameRowPtr> shown, int inScope);
    void SetShownSummary(int shown, int inScope);
    // The scan's counts as the hand-over found them: light frames, failed files, light frames
    // read without measuring.
    struct RowCounts {
        int Light = 0;
        int Unreadable = 0;
        int Unmeasured = 0;
    };
    RowCounts handedCounts_;
    // Announces the rows' new verdicts: a first slice now, the rest over later turns.
    void RefreshRows(const std::vector<FrameRowPtr>& rows);
    void RefreshQueuedRows();
    void EndRun();
    void StopScan(const QString& message, bool isError);
    void SelectFirstRejected();

    // Seams: later parts of the workflow fill these in.
    void OnSelectedCnnModelChanged();
    void ClearSheetRows();
    void ClearFrameImages();
    void FindCnnModels();
    void CreateImageLoader();
    PreviewJob JobFor(const FrameResult& result, const RenderOptions& options) const;
    // Runs `work` on the preview pool and `done` with its value on the UI thread (not after this
    // object has gone).
    template <typename T>
    void OnPool(std::function<T()> work, std::function<void(T)> done);
    void ApplyPreviewFailure(const QString& caption);
    void SetRegionTiles(std::optional<std::vector<RegionTile>> tiles);
    void SetFieldMap(std::optional<FwhmMap> map);
    void SetFullResolutionValue(bool value);
    void RefreshReference(std::function<void()> done);
    void PlaybackFrame(const FrameRowPtr& row, CancelFlag cancel, std::function<void(QImage)> done);
    void PrefetchNext(std::shared_ptr<std::vector<FrameRowPtr>> todo, std::size_t index, CancelFlag cancel);
    void CreateFolderPicker();
    void CreateSheet();
    // The rows the move dialog should hold now: those of its source still in the results and
    // still of the kind (a re-judge may have run since the dialog opened).
    std::vector<FrameRowPtr> CurrentMoveRows() const;
    void FinishMove(const std::vector<FrameRowPtr>& moved, const QStringList& failures, const QString& place);

    AppSettings& settings_;
    std::shared_ptr<ScanCache> cache_;
    PublishViewModel* publish_ = nullptr;
    BatchViewModel* batch_ = nullptr;
    ScanWorker* worker_ = nullptr;
    JudgeExecutor* judge_ = nullptr;
    // Our own pool for the occasional disk job (clearing the cache), and the way back from it.
    QThreadPool* pool_ = nullptr;
    std::shared_ptr<UiSink> sink_;
    std::vector<std::shared_ptr<ScreeningProfile>> builtIns_;

    std::vector<FrameRowPtr> allRows_;
    FrameRowListModel* rows_ = nullptr;
    RailNodeListModel* railItems_ = nullptr;
    ProfileListModel* profiles_ = nullptr;
    CheckGapListModel* checkGapFrames_ = nullptr;
    std::vector<SessionGroupPtr> sessionGroups_;
    std::vector<SessionGroupPtr> railSessions_;
    std::vector<TargetMappingPtr> targets_;
    FrameRowPtr selectedRow_;
    RailNodePtr selectedSession_;
    std::shared_ptr<SessionReport> nightReport_;
    ReportFrame* reportFrame_ = nullptr;  // one of nightReport_'s frames, or none
    bool reportRefreshing_ = false;
    bool reportUndated_ = false;  // the report is none because the frames chosen have no night
    std::shared_ptr<ScreeningProfile> selectedProfile_;
    std::shared_ptr<ScreeningProfile> customProfile_;
    QStringList cnnModels_;
    std::map<QString, QString> cnnModelPaths_;
    int sheetColumns_ = 4;
    std::optional<std::vector<FrameRowPtr>> focusRows_;

    // Moving frames, storage advice, contact sheet, picker and AI scoring.
    std::vector<FrameRowPtr> moveRows_;
    std::vector<FrameRowPtr> movingRows_;  // the rows of the move on the pool, in plan order
    QString moveKind_;
    std::optional<QString> moveVerdict_;  // the verdict the rows were taken by, if any
    bool moveRecommended_ = false;        // the rows are the storage advice's recommendation
    bool movePlaceError_ = false;         // MoveError tells why the destination cannot be worked out
    std::shared_ptr<StorageSummary> storage_;
    SheetRowListModel* sheetRows_ = nullptr;
    SheetScheduler* sheetScheduler_ = nullptr;
    FolderPickerViewModel* folderPicker_ = nullptr;
    std::shared_ptr<CnnScorer> aiScorer_;  // kept between Score with AI runs; a run holds its own reference
    // The size and time of each row's file as its scan saw it, by path.
    std::map<std::string, FileIdentity> scanIdentities_;

    // Thresholds without a control; only a profile sets them.
    double rigSoftRatio_ = 1.6;
    double sessionFwhmRatio_ = 1.3;
    double haloRatio_ = 1.3;
    int rejectForMask_ = 15;
    bool isApplyingProfile_ = false;
    bool isThresholdDragging_ = false;
    bool thresholdChangedDuringDrag_ = false;
    bool isSettingSort_ = false;

    // Hand verdicts by path, for the program's run.
    std::map<std::string, std::string> manualVerdicts_;
    std::function<void()> pendingConfirm_;

    // The scan in progress.
    int scanGeneration_ = 0;
    int totalCount_ = 0;
    int otherFrameCount_ = 0;
    // The rows this run added, read from their files or taken from the scan cache; the summary
    // counts these, not every file handled (calibration files are handled but never rows).
    int rowsRead_ = 0;
    int rowsStored_ = 0;
    int rowsKeptBefore_ = 0;
    int skipped_ = 0;
    int foldersScanned_ = 0;
    bool runMetrics_ = false;
    bool runCancelled_ = false;
    QDateTime scanStart_;
    QTimer* drainTimer_ = nullptr;
    std::set<std::string> scanRoots_;
    std::map<std::string, std::string> treeBases_;   // scanned folder → its tree mode base (TreeRoot)
    std::map<std::string, std::string> pickedFrom_;  // folder the picker put into the box → the picker's root
    std::optional<QFutureInterface<void>> analyseRun_;
    bool waitingForFinal_ = false;
    bool startScanAfterRejudge_ = false;
    QString skippedNote_;
    QString passedOverNote_;  // entries and subfolders the listing passed over; told again with the summary
    int passesStarted_ = 0;

    // Judging.
    FrameList rigHistory_;
    bool rejudgeRequested_ = false;
    QElapsedTimer rejudgeClock_;
    int goodBefore_ = 0;
    int badBefore_ = 0;
    // Snapshots whose outcome may still come: the copies handed out, known by the first (held
    // weakly, which keeps its address from going to another pass's copy) and their count, and the
    // live results they came from, in the same order. The outcome alone owns the copies, so they
    // can be freed away from the UI thread.
    struct PendingSnapshot {
        std::weak_ptr<FrameResult> First;
        std::size_t Count = 0;
        std::vector<std::weak_ptr<FrameResult>> Sources;
    };
    std::vector<PendingSnapshot> snapshots_;

    // Commands.
    mutable Command* analyseCommand_ = nullptr;
    mutable Command* cancelCommand_ = nullptr;
    mutable Command* clearScanCommand_ = nullptr;
    mutable Command* forgetScanCacheCommand_ = nullptr;
    mutable Command* setFilterCommand_ = nullptr;
    mutable Command* setViewCommand_ = nullptr;
    mutable Command* toggleInspectorCommand_ = nullptr;
    mutable Command* resetThresholdsCommand_ = nullptr;
    mutable Command* dismissWelcomeCommand_ = nullptr;
    mutable Command* openScreeningCommand_ = nullptr;
    mutable Command* closeScreeningCommand_ = nullptr;
    mutable Command* showReviewCommand_ = nullptr;
    mutable Command* showBatchCommand_ = nullptr;
    mutable Command* showAllSessionsCommand_ = nullptr;
    mutable Command* saveProfileCommand_ = nullptr;
    mutable Command* confirmSaveProfileCommand_ = nullptr;
    mutable Command* cancelSaveProfileCommand_ = nullptr;
    mutable Command* deleteProfileCommand_ = nullptr;
    mutable Command* openSummaryPickCommand_ = nullptr;
    mutable Command* clearFocusCommand_ = nullptr;
    mutable Command* backToSummaryCommand_ = nullptr;
    mutable Command* moveRecommendedCommand_ = nullptr;
    mutable Command* cancelMoveCommand_ = nullptr;
    mutable Command* confirmMoveCommand_ = nullptr;
    mutable Command* approveFrameCommand_ = nullptr;
    mutable Command* rejectFrameCommand_ = nullptr;
    mutable Command* clearFrameVerdictCommand_ = nullptr;
    mutable Command* confirmCommand_ = nullptr;
    mutable Command* cancelConfirmCommand_ = nullptr;
    mutable Command* scoreSelectedWithAiCommand_ = nullptr;
    mutable Command* setReferenceCommand_ = nullptr;
    mutable Command* clearReferenceCommand_ = nullptr;

    // Bound values.
    QString folderPath_;
    QString status_ = QStringLiteral("Choose a folder and press Scan.");
    bool isError_ = false;
    // The browse dialog's refusal of a folder, and the status line it replaced: a later folder
    // the box can hold takes the refusal away again.
    QString browseProblem_;
    QString statusBeforeBrowseProblem_;
    bool errorBeforeBrowseProblem_ = false;
    double progress_ = 0;
    bool isRunning_ = false;
    QString scanHeadline_;
    QString scanDetail_;
    bool isListing_ = false;
    bool isCancelling_ = false;
    bool isRejudging_ = false;
    bool isDirty_ = false;
    bool hasResults_ = false;
    bool scanSubfolders_ = false;
    bool calculateMetrics_ = false;
    QString cacheSummary_;
    int frameCount_ = 0;
    int goodCount_ = 0;
    int badCount_ = 0;
    QString resultSummary_;
    QString mixedRigNotice_;
    QString mixedRigBrief_;
    QString checkGapBrief_;
    QString checkGapNotice_;
    double trailThreshold_ = 0.15;
    double cloudThreshold_ = 0.2;
    double minAltitude_ = 20;
    double dimmerStarsPercent_ = 20;
    double maxFwhm_ = 0;
    bool maxFwhmInPixels_ = false;
    bool useCnn_ = false;
    QString cnnModelPath_;
    bool isCnnAvailable_ = false;
    QString selectedCnnModel_;
    bool isAiScoring_ = false;
    bool hasSelection_ = false;
    QString selectedReasons_;
    bool hasSelectedReasons_ = false;
    QImage preview_;
    QImage heroDisplay_;
    QImage referencePreview_;
    QString referenceLabel_;
    QString referencePath_;
    bool isShowingReference_ = false;
    bool isPlaying_ = false;
    double playbackInterval_ = 450;
    QImage starProfile_;
    QString starProfileCaption_;
    QString opticsCaption_;
    QString previewCaption_;
    bool showWhiskers_ = false;
    bool showProfileStars_ = false;
    QString nameFilter_;
    int verdictFilter_ = 0;
    int viewMode_ = 0;
    int sortIndex_ = 0;
    bool sortDescending_ = false;
    bool sessionsAsTree_ = true;
    QString focusTitle_;
    bool isBatchSurface_ = false;
    bool isInspectorVisible_ = true;
    double listPaneWidth_ = 460;
    double inspectorWidth_ = 292;
    bool isScreeningVisible_ = false;
    double uiScale_ = 1;
    bool welcomeVisible_ = true;
    bool showWelcomeOnStartup_ = true;
    bool isProfileNameVisible_ = false;
    QString profileNameInput_;
    QString profileNameError_;
    bool isConfirmVisible_ = false;
    QString confirmTitle_;
    QString confirmMessage_;
    QString confirmActionText_ = QStringLiteral("Delete");
    bool isConfirmDestructive_ = true;
    bool isMoveVisible_ = false;
    bool isMoving_ = false;
    QString moveTitle_;
    QString moveError_;
    QString movePreview_;
    QString moveSubfolder_;
    QString moveRoot_;
    bool moveToSubfolder_ = true;
    bool moveToTree_ = false;
    bool moveToFlat_ = false;

    // Preview, reference and playback (all UI thread). The pool is ours, so closing can drop
    // what waits and wait for what runs.
    QThreadPool* previewPool_ = nullptr;
    PreviewRenderer previewRenderer_;
    std::function<void(const std::string&, std::stop_token)> beforeRead_;
    HeroRenderer heroRenderer_;
    int previewGeneration_ = 0;
    // previewGeneration_ as the pool sees it: a queued render that is no longer the newest skips its read.
    std::shared_ptr<std::atomic<int>> newestPreview_ = std::make_shared<std::atomic<int>>(0);
    bool fullResolution_ = false;
    QTimer* previewDebounce_ = nullptr;
    QString referenceSignature_;
    std::optional<std::vector<RegionTile>> regionTiles_;
    std::optional<FwhmMap> fieldMap_;
    std::map<std::string, QImage> playCache_;
    std::deque<std::string> playOrder_;
    QString playCacheSignature_;
    CancelFlag prefetchCancel_;
    // Raised when the view model goes: pool tasks not yet started do nothing.
    CancelFlag closing_ = std::make_shared<std::atomic<bool>>(false);
    // The hand-over in progress, if any, and its work. rowsVersion_ changes whenever rows come or
    // go, filterRuns_ whenever the shown rows are made again: a hand-over that sees either change
    // under it starts again.
    std::shared_ptr<HandOver> handOver_;
    StepWork handOverWork_;
    std::uint64_t rowsVersion_ = 0;
    std::uint64_t filterRuns_ = 0;
    // Rows whose verdicts are shown but not yet announced, and whether a turn is booked for them.
    std::deque<std::weak_ptr<FrameRow>> refreshQueue_;
    bool refreshBooked_ = false;
    // A scanning pass's outcome is on the results and waits for its turn to be shown.
    bool streamShowPending_ = false;
};

}  // namespace qm
