#pragma once
// The night report of one target and night: its dated frames in capture order, kept and lost
// time per filter and by cause, sampling advice, rig and site, and the meridian flips. Built in
// one call and never changed afterwards, so views read it without further notifications; a new
// report replaces it.
#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/DateTime.h"
#include "viewmodel/FrameRow.h"

namespace qm {

// Causes of lost time, in the order the report lists them.
enum class LossKind : int { Cloud = 0, BrightSky = 1, Trailing = 2, Soft = 3, LowAltitude = 4, Manual = 5, Other = 6 };

class Loss {
public:
    // A hand verdict is Manual; otherwise the class of the first reason (Other without one).
    // Asked only for frames that are not kept.
    static LossKind Of(const FrameRow& row);
    static QString Label(LossKind kind);
    static QColor Brush(LossKind kind);
    // The enumeration member's name ("Cloud", "BrightSky", ...).
    static QString Name(LossKind kind);
};

// Report colours.
inline const QColor kKeptGreen{0x3F, 0xB9, 0x50};
inline const QColor kRejectedRed{0xF8, 0x51, 0x49};
inline const QColor kWarningAmber{0xD9, 0xA0, 0x3D};

// One reason line of the frame card.
struct ReportReason {
    QString Text;
    QColor Brush;
    bool operator==(const ReportReason&) const = default;
};

// One line of the loss list or the legend.
struct LegendItem {
    QString Text;
    QColor Brush;
    bool operator==(const LegendItem&) const = default;
};

// One filter's row of kept and lost time.
class FilterKept : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Filter rows are built with the night report.")
    Q_PROPERTY(QString filter READ Filter CONSTANT)
    Q_PROPERTY(QString keptText READ KeptText CONSTANT)
    Q_PROPERTY(QString shotText READ ShotText CONSTANT)
public:
    using Segment = std::pair<QColor, double>;  // brush, seconds

    FilterKept(QString filter, std::vector<Segment> segments, double shot, double kept, QObject* parent);

    const QString& Filter() const { return filter_; }
    // Kept seconds in green first (also when 0), then each cause with lost seconds above 0.
    const std::vector<Segment>& Segments() const { return segments_; }
    double Shot() const { return shot_; }  // s
    double Kept() const { return kept_; }  // s
    // The longest shot time of any filter of the night: the common scale of the bars, s.
    double Max() const { return max_; }
    void SetMax(double value) { max_ = value; }
    QString KeptText() const;
    QString ShotText() const;

private:
    QString filter_;
    std::vector<Segment> segments_;
    double shot_ = 0;
    double kept_ = 0;
    double max_ = 0;
};

// One frame of a report: a read-only view of its row with the report's texts and colours.
class ReportFrame : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Report frames are built with the night report.")
    Q_PROPERTY(bool kept READ Kept CONSTANT)
    Q_PROPERTY(QString bigValue READ BigValue CONSTANT)
    Q_PROPERTY(QString verdictText READ VerdictText CONSTANT)
    Q_PROPERTY(QColor verdictBrush READ VerdictBrush CONSTANT)
    Q_PROPERTY(QString title READ Title CONSTANT)
    Q_PROPERTY(QString starSize READ StarSize CONSTANT)
    Q_PROPERTY(QString starsFound READ StarsFound CONSTANT)
    Q_PROPERTY(QString altitude READ Altitude CONSTANT)
    Q_PROPERTY(QString brightness READ Brightness CONSTANT)
    Q_PROPERTY(QString elongation READ Elongation CONSTANT)
    Q_PROPERTY(QString halo READ Halo CONSTANT)
    Q_PROPERTY(QVariantList reasons READ ReasonsValue CONSTANT)
    Q_PROPERTY(bool hasReasons READ HasReasons CONSTANT)
public:
    ReportFrame(FrameRowPtr row, Ticks utc, QObject* parent = nullptr);

    const FrameRowPtr& Row() const { return row_; }
    const QString& Filter() const { return filter_; }
    double Exposure() const { return exposure_; }  // s; 0 when unknown
    // Start of the exposure in UTC; the local clock as written when the report's UtcKnown is false.
    Ticks Utc() const { return utc_; }

    bool Kept() const { return row_->Result().Verdict != "bad"; }
    QColor Brush() const { return Kept() ? kKeptGreen : Loss::Brush(Loss::Of(*row_)); }
    std::optional<double> FwhmArcsec() const;
    std::optional<double> FwhmPx() const;
    std::optional<QString> PierSide() const;  // "East", "West" or none
    QString Number() const;
    QString Title() const;
    QString BigValue() const;
    QString VerdictText() const { return Kept() ? QStringLiteral("Kept") : QStringLiteral("Rejected"); }
    QColor VerdictBrush() const { return Kept() ? kKeptGreen : kRejectedRed; }
    QString StarSize() const;
    QString StarsFound() const;
    QString Altitude() const;
    QString Brightness() const;
    QString Elongation() const;
    QString Halo() const;
    std::vector<ReportReason> Reasons() const;
    QVariantList ReasonsValue() const;
    bool HasReasons() const { return !Reasons().empty(); }

    // A reason or warning worded for the report: "the night's" for the session's, a capital first
    // letter, a final "." unless it ends in "." or "?".
    static QString Sentence(const QString& text);
    // The exposure text in seconds: above 0 and at most a day, else 0 (unknown).
    static double ParseExposure(const std::optional<std::string>& text);

private:
    FrameRowPtr row_;
    QString filter_;
    double exposure_ = 0;
    Ticks utc_ = 0;
};

// A meridian flip between two frames.
struct MeridianFlip {
    QString From;  // pier side before, "East" or "West"
    QString To;    // pier side after
    Ticks Utc = 0;
    bool operator==(const MeridianFlip&) const = default;
};

class SessionReport : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Reports are built by the main view model.")
    Q_PROPERTY(QString target READ Target CONSTANT)
    Q_PROPERTY(QString nightKey READ NightKey CONSTANT)
    Q_PROPERTY(QString rig READ Rig CONSTANT)
    Q_PROPERTY(QString summary READ Summary CONSTANT)
    Q_PROPERTY(QString allNights READ AllNights CONSTANT)
    Q_PROPERTY(QString samplingText READ SamplingText CONSTANT)
    Q_PROPERTY(bool hasLosses READ HasLosses CONSTANT)
    Q_PROPERTY(bool hasSampling READ HasSampling CONSTANT)
    Q_PROPERTY(QVariantList losses READ LossesValue CONSTANT)
    Q_PROPERTY(QVariantList rejectKinds READ RejectKindsValue CONSTANT)
    Q_PROPERTY(QList<QObject*> filters READ FiltersValue CONSTANT)
    Q_PROPERTY(int frameCount READ FrameCount CONSTANT)
    Q_PROPERTY(QString skyNote READ SkyNote CONSTANT)
    Q_PROPERTY(QString clockNote READ ClockNote CONSTANT)

public:
    using NightOf = std::function<QString(const FrameRow&)>;

    // The rows without error whose night key is `nightKey` and whose date parses, in capture
    // order (equal times keep their input order); none when no row remains. Times and their
    // offset are the night rule's (SessionKeys::Time); `zone` is the computer's zone, used only
    // when no header of the night tells the site's offset.
    static std::shared_ptr<SessionReport> Build(const QString& target, const QString& nightKey,
                                                const std::vector<FrameRowPtr>& candidates, const NightOf& nightOf,
                                                const TimeZone& zone = TimeZone::Process());

    // The first of the cards whose value (trimmed, apostrophes at both ends removed) parses as a number.
    static std::optional<double> Header(const FrameRow& row, std::initializer_list<const char*> cards);
    // The card's value trimmed, apostrophes at both ends removed, trimmed again; none when empty.
    static std::optional<QString> Text(const FrameRow& row, const char* card);
    // "5/6 Mar", "31 Mar/1 Apr"; the key itself when it is not a yyyy-MM-dd date.
    static QString NightLabel(const QString& nightKey);
    // "42 min", "1 h 05 min": whole minutes, halves to even.
    static QString Duration(double seconds);
    // The sampling advice for the frames with a star size in pixels (the kept ones when any are).
    static QString Sampling(const std::vector<ReportFrame*>& frames);

    const QString& Target() const { return target_; }
    const QString& NightKey() const { return nightKey_; }
    // Never empty for a report that Build returned; owned by the report.
    const std::vector<ReportFrame*>& Frames() const { return frames_; }
    int FrameCount() const { return static_cast<int>(frames_.size()); }
    const std::vector<MeridianFlip>& Flips() const { return flips_; }
    const QString& Rig() const { return rig_; }
    const QString& Summary() const { return summary_; }
    const std::vector<FilterKept*>& Filters() const { return filters_; }
    const std::vector<LegendItem>& Losses() const { return losses_; }
    const std::vector<LegendItem>& RejectKinds() const { return rejectKinds_; }
    const QString& AllNights() const { return allNights_; }
    const QString& SamplingText() const { return samplingText_; }
    bool HasPierSides() const { return hasPierSides_; }
    // The site's clock less UTC, for every time label; 0 when UtcKnown is false.
    int UtcOffsetMinutes() const { return utcOffsetMinutes_; }
    // False when the frames give local time only and nothing but a guess from the longitude
    // tells its offset: the frames' times are then the clock as written, and no sky is placed.
    bool UtcKnown() const { return utcKnown_; }
    // Why the ribbon draws no sky, when it is for want of UTC; empty otherwise.
    const QString& SkyNote() const { return skyNote_; }
    // Which clock the times are on, in a few words: "site time, UTC+13:45", "site time from the
    // longitude, UTC−1", "this computer's time, UTC+1", "site time as written in DATE-LOC".
    const QString& ClockNote() const { return clockNote_; }
    // "UTC", "UTC+1", "UTC−3:30" (a minus sign, not a hyphen).
    static QString ZoneName(int offsetMinutes);
    std::optional<double> SiteLatitude() const { return siteLatitude_; }
    std::optional<double> SiteLongitude() const { return siteLongitude_; }
    std::optional<double> Ra() const { return ra_; }
    std::optional<double> Dec() const { return dec_; }
    std::optional<double> PixelScale() const { return pixelScale_; }
    bool HasLosses() const { return !losses_.empty(); }
    bool HasSampling() const;
    // The index of the frame in Frames (the same object), -1 when it is not one of them.
    int IndexOf(const ReportFrame* frame) const;

    QVariantList LossesValue() const;
    QVariantList RejectKindsValue() const;
    QList<QObject*> FiltersValue() const;

private:
    SessionReport(QString target, QString nightKey);

    QString target_;
    QString nightKey_;
    std::vector<ReportFrame*> frames_;
    std::vector<MeridianFlip> flips_;
    QString rig_;
    QString summary_;
    std::vector<FilterKept*> filters_;
    std::vector<LegendItem> losses_;
    std::vector<LegendItem> rejectKinds_;
    QString allNights_;
    QString samplingText_;
    bool hasPierSides_ = false;
    int utcOffsetMinutes_ = 0;
    bool utcKnown_ = true;
    QString skyNote_;
    QString clockNote_;
    std::optional<double> siteLatitude_;
    std::optional<double> siteLongitude_;
    std::optional<double> ra_;
    std::optional<double> dec_;
    std::optional<double> pixelScale_;
};

}  // namespace qm
