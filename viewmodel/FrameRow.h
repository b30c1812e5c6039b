#pragma once
// The observable row of one frame result: labels, verdict text and colours, formatted cells,
// hand-verdict mark, selection, upload state, thumbnail and star profile. Every display cell is
// derived from the result on each read, so after judging `Refresh` only re-announces them.
// Rows live on the UI thread.
#include <QColor>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/DateTime.h"
#include "engine/FrameResult.h"
#include "viewmodel/ViewModelBase.h"

namespace qm {

class FrameRow;
class SessionGroup;

// The frame image loader as rows see it: it renders a row's thumbnail and star profile in the
// background and hands them back through FrameRow::SetImages on the UI thread.
class FrameImageRequests {
public:
    virtual ~FrameImageRequests() = default;
    virtual void Request(FrameRow& row) = 0;
};

// Verdict and cell colours of the rows (RGB with alpha).
namespace RowColors {
inline const QColor GoodText = QColor(0x3F, 0xB9, 0x50);
inline const QColor GoodBackground = QColor(0x3F, 0xB9, 0x50, 0x26);
inline const QColor BadText = QColor(0xF8, 0x51, 0x49);
inline const QColor BadBackground = QColor(0xF8, 0x51, 0x49, 0x2A);
inline const QColor WarningText = QColor(0xD2, 0x99, 0x22);
inline const QColor WarningBackground = QColor(0xD2, 0x99, 0x22, 0x26);
inline const QColor NeutralText = QColor(0xE6, 0xED, 0xF3);
}  // namespace RowColors

class FrameRow : public ViewModelBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Rows are made by the main view model.")

    Q_PROPERTY(QString name READ Name CONSTANT)
    Q_PROPERTY(QString shortName READ ShortName CONSTANT)
    Q_PROPERTY(QString nameTip READ NameTip CONSTANT)
    Q_PROPERTY(QString fullPath READ FullPath CONSTANT)
    Q_PROPERTY(QString targetName READ TargetName WRITE SetTargetName NOTIFY targetNameChanged)
    Q_PROPERTY(QString reasons READ Reasons NOTIFY reasonsChanged)
    Q_PROPERTY(QString warnings READ Warnings NOTIFY warningsChanged)
    Q_PROPERTY(bool hasWarnings READ HasWarnings NOTIFY hasWarningsChanged)
    Q_PROPERTY(QString syncNote READ SyncNote WRITE SetSyncNote NOTIFY syncNoteChanged)
    Q_PROPERTY(bool isSynced READ IsSynced NOTIFY isSyncedChanged)
    Q_PROPERTY(bool isSelected READ IsSelected WRITE SetIsSelected NOTIFY isSelectedChanged)
    Q_PROPERTY(bool isManual READ IsManual WRITE SetIsManual NOTIFY isManualChanged)

    Q_PROPERTY(QString verdictText READ VerdictText NOTIFY verdictTextChanged)
    Q_PROPERTY(QColor verdictForeground READ VerdictForeground NOTIFY verdictForegroundChanged)
    Q_PROPERTY(QColor verdictBackground READ VerdictBackground NOTIFY verdictBackgroundChanged)
    Q_PROPERTY(double trailEllip READ TrailEllip NOTIFY trailEllipChanged)
    Q_PROPERTY(QString trailAngle READ TrailAngle NOTIFY trailAngleChanged)
    Q_PROPERTY(double fwhm READ Fwhm NOTIFY fwhmChanged)
    Q_PROPERTY(int stars READ Stars NOTIFY starsChanged)
    // The cells of the two: "-" for a frame that was not measured (a header-only scan, or an
    // error), where 0.000 and 0 would read as measurements.
    Q_PROPERTY(QString trailCell READ TrailDisplay NOTIFY trailEllipChanged)
    Q_PROPERTY(QString starsCell READ StarsDisplay NOTIFY starsChanged)
    Q_PROPERTY(QString cloudGlow READ CloudGlow NOTIFY cloudGlowChanged)
    Q_PROPERTY(QColor glowForeground READ GlowForeground NOTIFY glowForegroundChanged)
    Q_PROPERTY(QString cloud READ Cloud NOTIFY cloudChanged)
    Q_PROPERTY(QVariant cloudLoss READ CloudLossValue NOTIFY cloudLossChanged)
    Q_PROPERTY(QColor cloudForeground READ CloudForeground NOTIFY cloudForegroundChanged)
    Q_PROPERTY(QString cloudTip READ CloudTip NOTIFY cloudTipChanged)
    Q_PROPERTY(QString altitude READ Altitude NOTIFY altitudeChanged)
    Q_PROPERTY(QString cnn READ Cnn NOTIFY cnnChanged)
    Q_PROPERTY(QVariant aiScore READ AiScoreValue NOTIFY aiScoreChanged)
    Q_PROPERTY(QColor aiForeground READ AiForeground NOTIFY aiForegroundChanged)
    Q_PROPERTY(bool hasAiScore READ HasAiScore NOTIFY hasAiScoreChanged)
    Q_PROPERTY(QString aiModel READ AiModel NOTIFY aiModelChanged)
    Q_PROPERTY(QString airmass READ Airmass NOTIFY airmassChanged)
    Q_PROPERTY(QString skyRatio READ SkyRatio NOTIFY skyRatioChanged)
    Q_PROPERTY(QString fwhmRatio READ FwhmRatio NOTIFY fwhmRatioChanged)
    Q_PROPERTY(QString starRatio READ StarRatio NOTIFY starRatioChanged)
    Q_PROPERTY(QString sessionSize READ SessionSize NOTIFY sessionSizeChanged)
    Q_PROPERTY(QString cnnMean READ CnnMean NOTIFY cnnMeanChanged)
    Q_PROPERTY(QString cnnPatches READ CnnPatches NOTIFY cnnPatchesChanged)
    Q_PROPERTY(QString profileTip READ ProfileTip NOTIFY profileTipChanged)
    Q_PROPERTY(QVariant effectiveEccentricity READ EffectiveEccentricityValue NOTIFY effectiveEccentricityChanged)

    Q_PROPERTY(QString fwhmArcsec READ FwhmArcsec CONSTANT)
    Q_PROPERTY(QString fwhmCell READ FwhmCell CONSTANT)
    Q_PROPERTY(QString filter READ Filter CONSTANT)
    Q_PROPERTY(bool canUpload READ CanUpload CONSTANT)
    Q_PROPERTY(QVariant measuredHfr READ MeasuredHfrValue CONSTANT)
    Q_PROPERTY(QVariant measuredHfrStDev READ MeasuredHfrStDevValue CONSTANT)
    Q_PROPERTY(QVariant measuredFwhm READ MeasuredFwhmValue CONSTANT)

    Q_PROPERTY(QImage thumbnail READ Thumbnail NOTIFY thumbnailChanged)
    Q_PROPERTY(bool isThumbnailLoaded READ IsThumbnailLoaded NOTIFY isThumbnailLoadedChanged)
    Q_PROPERTY(QImage profile READ Profile NOTIFY profileChanged)
    Q_PROPERTY(bool hasProfile READ HasProfile NOTIFY hasProfileChanged)
    Q_PROPERTY(bool profilePending READ ProfilePending NOTIFY profilePendingChanged)
    Q_PROPERTY(bool showNoProfile READ ShowNoProfile NOTIFY showNoProfileChanged)

public:
    // The bound members, in the order of the model roles (FrameRowListModel): role = Qt::UserRole
    // + 1 + cell. cellsChanged names the cells whose value may have changed.
    enum Cell : int {
        NameCell, ShortNameCell, NameTipCell, FullPathCell, TargetNameCell, ReasonsCell, WarningsCell,
        HasWarningsCell, SyncNoteCell, IsSyncedCell, IsSelectedCell, IsManualCell,
        VerdictTextCell, VerdictForegroundCell, VerdictBackgroundCell, TrailEllipCell, TrailAngleCell, FwhmCell_,
        StarsCell, CloudGlowCell, GlowForegroundCell, CloudCell, CloudLossCell, CloudForegroundCell, CloudTipCell,
        AltitudeCell, CnnCell, AiScoreCell, AiForegroundCell, HasAiScoreCell, AiModelCell, AirmassCell,
        SkyRatioCell, FwhmRatioCell, StarRatioCell, SessionSizeCell, CnnMeanCell, CnnPatchesCell, ProfileTipCell,
        EffectiveEccentricityCell,
        FwhmArcsecCell, FwhmCellCell, FilterCell, CanUploadCell, MeasuredHfrCell, MeasuredHfrStDevCell,
        MeasuredFwhmCell,
        ThumbnailCell, IsThumbnailLoadedCell, ProfileCell, HasProfileCell, ProfilePendingCell, ShowNoProfileCell,
        CellCount
    };
    Q_ENUM(Cell)
    // The property name of a cell ("verdictText").
    static const char* CellName(Cell cell);

    // Takes the result for the row's whole life. For a light frame the target guessed from OBJECT or
    // the path is written into the result when it is not empty and differs. Capture times in
    // DATE-LOC are read in `zone`.
    explicit FrameRow(std::shared_ptr<FrameResult> result, QObject* parent = nullptr);
    FrameRow(std::shared_ptr<FrameResult> result, const TimeZone& zone, QObject* parent = nullptr);

    // Short label and tooltip from the file name and the result (see BuildShortName in the .cpp).
    struct ShortNameAndTip {
        QString ShortName;
        QString NameTip;
    };
    static ShortNameAndTip BuildShortName(const QString& fileName, const FrameResult& result, const TimeZone& zone);
    // Shape ellipticity e = (a² − b²)/(a² + b²) as the eccentricity √(1 − b²/a²), 3 dp; none unless e > 0.
    static std::optional<double> NinaEccentricity(double e);

    const FrameResult& Result() const { return *result_; }
    // For the judging passes and AI scoring, which write the result on the UI thread.
    FrameResult& MutableResult() { return *result_; }
    const std::shared_ptr<FrameResult>& ResultPtr() const { return result_; }

    QString Name() const { return name_; }
    QString ShortName() const { return shortName_; }
    QString NameTip() const { return nameTip_; }
    QString FullPath() const;
    QString TargetName() const { return targetName_; }
    void SetTargetName(const QString& value);
    QString Reasons() const { return reasons_; }
    void SetReasons(const QString& value);
    QString Warnings() const { return warnings_; }
    void SetWarnings(const QString& value);
    bool HasWarnings() const { return !warnings_.isEmpty(); }
    QString SyncNote() const { return syncNote_; }
    void SetSyncNote(const QString& value);
    bool IsSynced() const { return syncNote_ == QStringLiteral("synced"); }
    bool IsSelected() const { return isSelected_; }
    void SetIsSelected(bool value);
    // No notification of its own: Refresh announces it with the verdict.
    bool IsManual() const { return isManual_; }
    void SetIsManual(bool value) { isManual_ = value; }

    std::shared_ptr<SessionGroup> Session() const { return session_.lock(); }
    void SetSession(const std::shared_ptr<SessionGroup>& session) { session_ = session; }
    // The frame's night, "yyyy-MM-dd" (SessionKeys::Night, UTF-8), worked out on the first call and
    // kept: the date and header cards it comes from never change for the row's life, and sessions
    // and night reports ask for it row by row, which over 10,000 rows would hold the window.
    const std::string& Night() const;

    QString VerdictText() const;
    QColor VerdictForeground() const;
    QColor VerdictBackground() const;
    double TrailEllip() const { return result_->CoherentEllip; }
    QString TrailAngle() const;
    double Fwhm() const;
    int Stars() const { return result_->NStars; }
    QString TrailDisplay() const;
    QString StarsDisplay() const;
    QString CloudGlow() const;
    QColor GlowForeground() const;
    QString Cloud() const;
    // TransparencyLoss, else 1 − StarRatio, clamped to 0..1; none when neither is known.
    std::optional<double> CloudLoss() const;
    QString CloudTip() const;
    QColor CloudForeground() const;
    QString Altitude() const;
    QString Cnn() const;
    // (1 − CnnMeanBadProb) × 100 to a whole number; none without a mean.
    std::optional<double> AiScore() const;
    QColor AiForeground() const;
    bool HasAiScore() const { return AiScore().has_value(); }
    QString AiModel() const;
    QString Airmass() const;
    QString SkyRatio() const;
    QString FwhmRatio() const;
    QString StarRatio() const;
    QString SessionSize() const;
    QString CnnMean() const;
    QString CnnPatches() const;
    QString ProfileTip() const;
    QString FwhmArcsec() const;
    QString FwhmCell() const;
    QString Filter() const;
    bool CanUpload() const;
    // Upload values in unbinned sensor pixels.
    std::optional<double> MeasuredHfr() const;
    std::optional<double> MeasuredHfrStDev() const;
    std::optional<double> MeasuredFwhm() const;
    std::optional<double> EffectiveEccentricity() const { return NinaEccentricity(result_->WEllipMedian); }

    // Thumbnails and profiles load only for rows that are shown: reading an absent one asks the loader.
    QImage Thumbnail();
    bool IsThumbnailLoaded() const { return !thumbnail_.isNull(); }
    QImage Profile();
    bool HasProfile() const { return !profile_.isNull(); }
    bool ProfilePending() const;
    bool ShowNoProfile() const { return !HasProfile() && !ProfilePending(); }
    bool ImagesPending() const { return imagesPending_; }
    bool ProfileTried() const { return profileTried_; }
    void RequestImages();
    // From the loader on the UI thread; a null thumbnail means the frame could not be rendered.
    void SetImages(const QImage& thumbnail, const QImage& profile, bool profileTried);
    // The loader dropped a queued request without rendering it.
    void CancelImageRequest() { imagesPending_ = false; }
    void ReleaseThumbnail();
    void ReleaseProfile();
    void NotifyProfile();

    // The process-wide image loader; none until the main view model sets it.
    static FrameImageRequests* ImageLoader();
    static void SetImageLoader(FrameImageRequests* loader);

    // Name filter (ordinal, letter case ignored) and verdict filter ("good", "bad" or none).
    bool Matches(const QString& nameFilter, const std::optional<QString>& verdict) const;

    // A 32-bit digest of everything Refresh announces.
    std::int32_t Signature() const;
    std::int32_t LastSignature() const { return lastSignature_; }
    // After judging or scoring: when anything shown changed, re-reads reasons and warnings and
    // announces every result-derived cell.
    void Refresh();

signals:
    void cellsChanged(const QList<int>& cells);
    void targetNameChanged();
    void reasonsChanged();
    void warningsChanged();
    void hasWarningsChanged();
    void syncNoteChanged();
    void isSyncedChanged();
    void isSelectedChanged();
    void isManualChanged();
    void verdictTextChanged();
    void verdictForegroundChanged();
    void verdictBackgroundChanged();
    void trailEllipChanged();
    void trailAngleChanged();
    void fwhmChanged();
    void starsChanged();
    void cloudGlowChanged();
    void glowForegroundChanged();
    void cloudChanged();
    void cloudLossChanged();
    void cloudForegroundChanged();
    void cloudTipChanged();
    void altitudeChanged();
    void cnnChanged();
    void aiScoreChanged();
    void aiForegroundChanged();
    void hasAiScoreChanged();
    void aiModelChanged();
    void airmassChanged();
    void skyRatioChanged();
    void fwhmRatioChanged();
    void starRatioChanged();
    void sessionSizeChanged();
    void cnnMeanChanged();
    void cnnPatchesChanged();
    void profileTipChanged();
    void effectiveEccentricityChanged();
    void thumbnailChanged();
    void isThumbnailLoadedChanged();
    void profileChanged();
    void hasProfileChanged();
    void profilePendingChanged();
    void showNoProfileChanged();

private:
    // Emits each cell's own signal in order, then one cellsChanged for the list models.
    void Raise(std::initializer_list<Cell> cells);
    static QVariant Optional(const std::optional<double>& value);
    QVariant CloudLossValue() const { return Optional(CloudLoss()); }
    QVariant AiScoreValue() const { return Optional(AiScore()); }
    QVariant EffectiveEccentricityValue() const { return Optional(EffectiveEccentricity()); }
    QVariant MeasuredHfrValue() const { return Optional(MeasuredHfr()); }
    QVariant MeasuredHfrStDevValue() const { return Optional(MeasuredHfrStDev()); }
    QVariant MeasuredFwhmValue() const { return Optional(MeasuredFwhm()); }

    std::shared_ptr<FrameResult> result_;
    QString name_;
    QString shortName_;
    QString nameTip_;
    QString targetName_;
    QString reasons_;
    QString warnings_;
    QString syncNote_;
    bool isSelected_ = false;
    bool isManual_ = false;
    std::weak_ptr<SessionGroup> session_;
    mutable std::optional<std::string> night_;
    QImage thumbnail_;
    QImage profile_;
    bool imagesPending_ = false;
    bool profileTried_ = false;
    // The last rendering failed; no new request until the thumbnail is released or delivered,
    // so a frame that cannot be read is not retried on every read of its absent thumbnail.
    bool imagesFailed_ = false;
    std::int32_t lastSignature_ = -1;
    std::optional<std::string> lastSnapshot_;
};

using FrameRowPtr = std::shared_ptr<FrameRow>;

// One line of the contact sheet: its rows in display order. Immutable; two lines are equal when
// they hold the same list object.
class SheetRow {
    Q_GADGET
    Q_PROPERTY(QList<QObject*> frames READ FrameObjects CONSTANT)

public:
    SheetRow() : frames_(std::make_shared<const std::vector<FrameRowPtr>>()) {}
    explicit SheetRow(std::vector<FrameRowPtr> frames)
        : frames_(std::make_shared<const std::vector<FrameRowPtr>>(std::move(frames))) {}

    const std::vector<FrameRowPtr>& Frames() const { return *frames_; }
    bool operator==(const SheetRow& other) const { return frames_ == other.frames_; }

private:
    QList<QObject*> FrameObjects() const {
        QList<QObject*> list;
        for (const auto& row : *frames_) list << row.get();
        return list;
    }

    std::shared_ptr<const std::vector<FrameRowPtr>> frames_;
};

}  // namespace qm
