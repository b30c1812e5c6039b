/*
 * Turns one frame result into the texts, colours and numbers of a row and tells the views when
 * they change. The labels are built once in the constructor; most other cells are computed from
 * the shared result when read, so code that writes the result has to call `Refresh` before bound
 * views notice. Changes leave through `Raise`, which depends on the Cell order. Images take their
 * own path: reading an absent one asks the loader, `SetImages` brings the answer, and three flags
 * decide whether another request may be made.
 */
#include "viewmodel/FrameRow.h"

#include <QJSEngine>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "targets/BatchTargetGuess.h"
#include "engine/Numbers.h"
#include "engine/SessionKeys.h"
#include "viewmodel/DisplayFormat.h"

namespace qm {

namespace {

const QString kMissing = QStringLiteral("-");
const QString kDegree = QStringLiteral("\u00B0");
const QString kArcsec = QStringLiteral("\u2033");
const QString kTimes = QStringLiteral("\u00D7");

// Shared by all rows and not owned: nothing here deletes it, so whoever sets it must keep it alive
// or set null first.
FrameImageRequests* g_imageLoader = nullptr;

QString FromStd(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString Joined(const std::vector<std::string>& parts, const char* separator) {
    QStringList list;
    list.reserve(static_cast<qsizetype>(parts.size()));
    for (const auto& part : parts) list << FromStd(part);
    return list.join(QLatin1String(separator));
}

// A value the cells can show: present and finite. A NaN or infinite value is treated as not
// measured, so it shows "-", keeps the neutral colour and is never uploaded.
std::optional<double> Known(const std::optional<double>& value) {
    if (value && std::isfinite(*value)) return value;
    return std::nullopt;
}
std::optional<double> Known(double value) { return Known(std::optional<double>(value)); }

// The suffix is added only to a known value, so a missing one shows a bare "-" without a unit.
QString Decimals(const std::optional<double>& value, int decimals, const QString& suffix = QString()) {
    const auto known = Known(value);
    return known ? FormatDecimals(*known, decimals) + suffix : kMissing;
}

QString FileNameOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash >= 0 ? path.mid(slash + 1) : path;
}

// Cuts at the last dot only: "a_001.fits.fz" becomes "a_001.fits".
QString WithoutExtension(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot >= 0 ? fileName.left(dot) : fileName;
}

// The counter at the end of a capture file name: its last part after "_", "-" or " " when that
// is 1 to 6 decimal digits of any script.
QString CounterOf(const QString& stem) {
    // Walks back to the last separator: "M31_L_0042" gives "0042". A stem without a separator is
    // tested whole, and one that ends in a separator leaves nothing and so has no counter.
    qsizetype start = stem.size();
    while (start > 0) {
        const QChar c = stem[start - 1];
        if (c == u'_' || c == u'-' || c == u' ') break;
        --start;
    }
    const QString last = stem.mid(start);
    if (last.isEmpty() || last.size() > 6) return {};
    for (QChar c : last)
        if (!c.isDigit()) return {};
    return last;
}

QString TwoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// Appends `count` raw bytes of a value to the change signature's snapshot.
template <class T>
void Put(std::string& out, const T& value) {
    // Copies the object's own bytes, which suits plain numbers and flags only. Two NaNs with the
    // same bits therefore count as equal, though comparing them as doubles would not.
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}
// This overload wins over the template, which would copy the string object and not its characters.
// The length goes first so that "ab", "c" and "a", "bc" give different bytes.
void Put(std::string& out, const std::string& text) {
    Put(out, text.size());
    out += text;
}
void Put(std::string& out, const std::optional<std::string>& text) {
    Put(out, text.has_value());
    if (text) Put(out, *text);
}
// The flag keeps an absent value apart from a measured 0.0, since both write the same number after
// it.
void Put(std::string& out, const std::optional<double>& value) {
    Put(out, value.has_value());
    Put(out, value.value_or(0.0));
}

// Indexed by Cell, so the order must match the enum. The compiler does not check that, and an
// entry left out would shift the later names and leave a null pointer at the end.
const char* const kCellNames[FrameRow::CellCount] = {
    "name", "shortName", "nameTip", "fullPath", "targetName", "reasons", "warnings",
    "hasWarnings", "syncNote", "isSynced", "isSelected", "isManual",
    "verdictText", "verdictForeground", "verdictBackground", "trailEllip", "trailAngle", "fwhm",
    "stars", "cloudGlow", "glowForeground", "cloud", "cloudLoss", "cloudForeground", "cloudTip",
    "altitude", "cnn", "aiScore", "aiForeground", "hasAiScore", "aiModel", "airmass",
    "skyRatio", "fwhmRatio", "starRatio", "sessionSize", "cnnMean", "cnnPatches", "profileTip",
    "effectiveEccentricity",
    "fwhmArcsec", "fwhmCell", "filter", "canUpload", "measuredHfr", "measuredHfrStDev",
    "measuredFwhm",
    "thumbnail", "isThumbnailLoaded", "profile", "hasProfile", "profilePending", "showNoProfile",
};

}  // namespace

const char* FrameRow::CellName(Cell cell) {
    return cell >= 0 && cell < CellCount ? kCellNames[cell] : "";
}

FrameRow::FrameRow(std::shared_ptr<FrameResult> result, QObject* parent)
    : FrameRow(std::move(result), TimeZone::Process(), parent) {}

// A null result is replaced by an empty one, so `result_` is never null and the other methods use
// it without a test.
FrameRow::FrameRow(std::shared_ptr<FrameResult> result, const TimeZone& zone, QObject* parent)
    : ViewModelBase(parent), result_(result ? std::move(result) : std::make_shared<FrameResult>()) {
    // Rows are owned by the view model's lists; QML must never collect one it was handed.
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
    FrameResult& r = *result_;
    const QString path = FromStd(r.Path);
    name_ = FileNameOf(path);
    const auto labels = BuildShortName(name_, r, zone);
    shortName_ = labels.ShortName;
    nameTip_ = labels.NameTip;
    if (r.IsLightFrame()) {
        // Written into the result so that every later reader (sessions, upload groups) sees it.
        std::optional<QString> object;
        if (r.Object) object = FromStd(*r.Object);
        const QString guess = BatchTargetGuess::ObjectOrGuess(object, path);
        if (!guess.isEmpty() && (!object || guess != *object)) r.Object = guess.toStdString();
    }
    // Read after the guess was written, so the row shows the guessed target too.
    targetName_ = FromStd(r.Object.value_or(std::string()));
    reasons_ = Joined(r.Reasons, "; ");
    warnings_ = Joined(r.Warnings, "; ");
    // The starting note; any text other than "synced" leaves IsSynced false.
    syncNote_ = QStringLiteral("light");
}

const std::string& FrameRow::Night() const {
    if (!night_) night_ = SessionKeys::Night(*result_);
    return *night_;
}

// Joins up to four parts. A file "M31_0042.fits" taken at 21:30:15 through filter "Ha" for 300
// seconds becomes "#0042 · 21:30 · Ha · 300s", while the tooltip carries the full path and the
// time with seconds. The header is dereferenced without a test, so the result must have one.
FrameRow::ShortNameAndTip FrameRow::BuildShortName(const QString& fileName, const FrameResult& result,
                                                   const TimeZone& zone) {
    const QString stem = WithoutExtension(fileName);
    const QString counter = CounterOf(stem);
    const QString path = FromStd(result.Path);

    QString dateText = FromStd(GetCard(*result.Header, {"DATE-LOC"}).value_or(std::string())).trimmed();
    // A header text may still carry its single quotes. They are stripped from both ends, and the
    // text is trimmed again because padding can sit inside them.
    if (dateText.startsWith(u'\'') || dateText.endsWith(u'\'')) {
        qsizetype from = 0, to = dateText.size();
        while (from < to && dateText[from] == u'\'') ++from;
        while (to > from && dateText[to - 1] == u'\'') --to;
        dateText = dateText.mid(from, to - from).trimmed();
    }
    // The choice rests on DATE-LOC having text, not on whether it parses: an unreadable DATE-LOC
    // leaves the label without a time and DATE-OBS is not tried.
    const bool local = !dateText.isEmpty();
    if (!local) dateText = FromStd(result.DateObs.value_or(std::string()));

    QString timeLabel;
    QString tip = path;
    // DATE-OBS in its older form takes its time of day from TIME-OBS; a date alone has no time.
    const auto parsed = local ? ParseDateTime(dateText.toStdString())
                              : SessionKeys::ObservedAt(dateText.toStdString(), *result.Header);
    if (parsed) {
        // DATE-LOC is shown in the local zone, DATE-OBS in UTC, each converted when it names a zone.
        const CivilTime t = CivilFromTicks(local ? parsed->Local(zone) : parsed->Utc());
        const QString hhmm = TwoDigits(t.Hour) + u':' + TwoDigits(t.Minute);
        const QString hhmmss = hhmm + u':' + TwoDigits(t.Second);
        // Seconds are needed only when no counter tells neighbouring frames apart.
        timeLabel = counter.isEmpty() ? hhmmss : hhmm;
        tip += QStringLiteral("\nTaken ") + QStringLiteral("%1-%2-%3 ").arg(t.Year, 4, 10, QLatin1Char('0')).arg(TwoDigits(t.Month), TwoDigits(t.Day)) +
               hhmmss + (local ? QStringLiteral(" local time") : QStringLiteral(" UTC"));
    }

    QString exposure;
    if (result.ExpTime) {
        const auto seconds = ParseDouble(*result.ExpTime);
        // An exposure that is zero, negative or not a number is left out of the label.
        if (seconds && std::isfinite(*seconds) && *seconds > 0) exposure = FormatUpToTwo(*seconds) + u's';
    }

    QStringList parts;
    if (!counter.isEmpty()) parts << u'#' + counter;
    if (!timeLabel.isEmpty()) parts << timeLabel;
    const QString filter = FromStd(result.Filter.value_or(std::string())).trimmed();
    if (!filter.isEmpty()) parts << filter;
    if (!exposure.isEmpty()) parts << exposure;

    ShortNameAndTip out;
    // Filter and exposure alone would look the same for many frames, so without a counter or a
    // time the file name itself is the label.
    out.ShortName = counter.isEmpty() && timeLabel.isEmpty() ? stem : parts.join(QStringLiteral(" \u00B7 "));
    out.NameTip = tip;
    return out;
}

std::optional<double> FrameRow::NinaEccentricity(double e) {
    // Written as a negated test so that NaN is turned away too.
    if (!(e > 0) || !std::isfinite(e)) return std::nullopt;
    // From e follows b²/a² = (1 − e)/(1 + e), so 1 − b²/a² = 2e/(e + 1). For e = 0.2 that is
    // 0.4/1.2 = 0.333, whose root is 0.577.
    return RoundTo(std::sqrt(2 * e / (e + 1)), 3);
}

QString FrameRow::FullPath() const { return FromStd(result_->Path); }

// The new value is stored before the signal goes out, because handlers read it back at once. An
// equal value raises nothing, which also stops two-way bindings from going round in circles.
void FrameRow::SetTargetName(const QString& value) {
    if (targetName_ == value) return;
    targetName_ = value;
    Raise({TargetNameCell});
}

void FrameRow::SetReasons(const QString& value) {
    if (reasons_ == value) return;
    reasons_ = value;
    Raise({ReasonsCell});
}

void FrameRow::SetWarnings(const QString& value) {
    if (warnings_ == value) return;
    // Taken before the assignment, so that `hasWarnings` is announced only when the text turns
    // from empty to filled or back; replacing one warning by another raises the text alone.
    const bool had = HasWarnings();
    warnings_ = value;
    if (had != HasWarnings()) {
        Raise({WarningsCell, HasWarningsCell});
    } else {
        Raise({WarningsCell});
    }
}

void FrameRow::SetSyncNote(const QString& value) {
    if (syncNote_ == value) return;
    const bool was = IsSynced();
    syncNote_ = value;
    // IsSynced follows the note; the upload surface binds it.
    if (was != IsSynced()) {
        Raise({SyncNoteCell, IsSyncedCell});
    } else {
        Raise({SyncNoteCell});
    }
}

void FrameRow::SetIsSelected(bool value) {
    if (isSelected_ == value) return;
    isSelected_ = value;
    Raise({IsSelectedCell});
}

// The order of the tests matters. An error hides the verdict, and an unmeasured light frame shows
// "-" even when a verdict is set, while an unmeasured frame of another kind goes on to its
// verdict. The hand mark is added to whichever text was chosen.
QString FrameRow::VerdictText() const {
    const FrameResult& r = *result_;
    QString text;
    if (r.Error) {
        text = QStringLiteral("ERROR");
    } else if (!r.Measured && r.IsLightFrame()) {
        text = kMissing;
    } else if (r.Verdict == "bad") {
        text = QStringLiteral("REJECTED");
    } else if (r.Verdict == "good") {
        text = QStringLiteral("GOOD");
    } else {
        text = QStringLiteral("UNKNOWN");
    }
    if (isManual_) text += QStringLiteral(" \u270E");
    return text;
}

// Uses the same tests in the same order as VerdictBackground, and the two must change together. An
// unmeasured frame without a verdict gets the warning colour, not the neutral one.
QColor FrameRow::VerdictForeground() const {
    if (result_->Error || result_->Verdict == "bad") return RowColors::BadText;
    if (result_->Verdict == "good") return RowColors::GoodText;
    return RowColors::WarningText;
}

QColor FrameRow::VerdictBackground() const {
    if (result_->Error || result_->Verdict == "bad") return RowColors::BadBackground;
    if (result_->Verdict == "good") return RowColors::GoodBackground;
    return RowColors::WarningBackground;
}

QString FrameRow::TrailDisplay() const {
    if (!result_->Measured || result_->Error) return kMissing;
    return FormatDecimals(result_->CoherentEllip, 3);
}

QString FrameRow::StarsDisplay() const {
    if (!result_->Measured || result_->Error) return kMissing;
    return QString::number(result_->NStars);
}

QString FrameRow::TrailAngle() const {
    if (!result_->Measured || result_->Error) return kMissing;
    return Decimals(result_->TrailAngle, 0, kDegree);
}

double FrameRow::Fwhm() const { return RoundTo(result_->StarFwhm(), 2); }

QString FrameRow::FwhmArcsec() const { return Decimals(result_->FwhmArcsec(), 1, kArcsec); }

// Prefers arcseconds. Without them it falls back to pixels with two decimals, such as "3.41 px",
// and a width of zero counts as missing.
QString FrameRow::FwhmCell() const {
    if (Known(result_->FwhmArcsec())) return FwhmArcsec();
    const auto fwhm = Known(result_->StarFwhm());
    if (fwhm && *fwhm > 0) return FormatDecimals(Fwhm(), 2) + QStringLiteral(" px");
    return kMissing;
}

QString FrameRow::Filter() const { return result_->Filter ? FromStd(*result_->Filter) : kMissing; }

QString FrameRow::Altitude() const { return Decimals(result_->Altitude, 0, kDegree); }
QString FrameRow::Airmass() const { return Decimals(result_->Airmass, 2); }
QString FrameRow::SkyRatio() const { return Decimals(result_->SkyRatio, 2); }
QString FrameRow::FwhmRatio() const { return Decimals(result_->FwhmRatio, 2, kTimes); }
QString FrameRow::StarRatio() const { return Decimals(result_->StarRatio, 2, kTimes); }

// Zero means that no session size is known.
QString FrameRow::SessionSize() const {
    return result_->SessionSize > 0 ? QString::number(result_->SessionSize) : kMissing;
}

QString FrameRow::CloudGlow() const {
    const auto glow = Known(result_->CloudGlow);
    // The value is a fraction: 0.125 becomes 12.5 and shows as "13%".
    return glow ? FormatDecimals(*glow * 100, 0) + u'%' : kMissing;
}

QColor FrameRow::GlowForeground() const {
    const auto glow = Known(result_->CloudGlow);
    if (!glow) return RowColors::NeutralText;
    // A warning that starts with "cloud glow" makes the cell red whatever the number is. The link
    // is the text itself, so rewording that warning changes the colour.
    for (const auto& warning : result_->Warnings)
        if (warning.rfind("cloud glow", 0) == 0) return RowColors::BadText;
    return *glow >= 0.1 ? RowColors::WarningText : RowColors::GoodText;
}

std::optional<double> FrameRow::CloudLoss() const {
    std::optional<double> loss = Known(result_->TransparencyLoss);
    if (!loss) {
        // A frame with 0.7 of the usual stars counts as a loss of 0.3. A ratio of 1.2 would give
        // −0.2, which the clamp below turns into 0.
        if (const auto ratio = Known(result_->StarRatio)) loss = 1 - *ratio;
    }
    if (loss) loss = std::clamp(*loss, 0.0, 1.0);
    return loss;
}

QString FrameRow::Cloud() const {
    const auto loss = CloudLoss();
    return loss ? FormatDecimals(*loss * 100, 0) + u'%' : kMissing;
}

QString FrameRow::CloudTip() const {
    // Must come before the CloudLoss test, which also succeeds when the transparency loss is
    // known. Reaching the second test with a value means that it came from the star ratio.
    if (Known(result_->TransparencyLoss)) return QStringLiteral("Stars dimmer than in the session's clear frames");
    if (CloudLoss()) return QStringLiteral("No stars could be matched: the share of the session's usual stars missing");
    return QStringLiteral("Not measured");
}

QColor FrameRow::CloudForeground() const {
    const auto loss = CloudLoss();
    if (!loss) return RowColors::NeutralText;
    // The red colour depends on the wording of the reasons: "few stars" has to open the text,
    // while "dimmer than this session" may stand anywhere in it.
    for (const auto& reason : result_->Reasons)
        if (reason.rfind("few stars", 0) == 0 || reason.find("dimmer than this session") != std::string::npos)
            return RowColors::BadText;
    return *loss >= 0.1 ? RowColors::WarningText : RowColors::GoodText;
}

// The mean is a probability of being bad, so the score turns it round: 0.23 gives 77.
std::optional<double> FrameRow::AiScore() const {
    const auto mean = Known(result_->CnnMeanBadProb);
    if (!mean) return std::nullopt;
    return RoundTo((1 - *mean) * 100, 0);
}

QString FrameRow::Cnn() const { return Decimals(AiScore(), 0, QStringLiteral("%")); }

QColor FrameRow::AiForeground() const {
    const auto score = AiScore();
    if (!score) return RowColors::NeutralText;
    // Compares the rounded score, so the colour agrees with the number shown: a mean of 0.504
    // gives 49.6, shows as 50 and is not red.
    if (*score < 50) return RowColors::BadText;
    if (*score < 75) return RowColors::WarningText;
    return RowColors::GoodText;
}

QString FrameRow::AiModel() const {
    if (!AiScore()) return kMissing;
    // A score whose result names no model is labelled "v4".
    return result_->CnnModel ? FromStd(*result_->CnnModel) : QStringLiteral("v4");
}

QString FrameRow::CnnMean() const {
    const auto fraction = Known(result_->CnnBadFraction);
    const std::int32_t patches = result_->CnnPatches;
    if (!fraction || patches < 1) return kMissing;
    // The number of bad patches is worked back from the fraction: 0.25 of 16 patches gives "25% (4
    // of 16)" in English.
    return FormatPercentWhole(*fraction) + QStringLiteral(" (") + FormatDecimals(RoundTo(patches * *fraction, 0), 0) +
           QStringLiteral(" of ") + QString::number(patches) + u')';
}

QString FrameRow::CnnPatches() const {
    return result_->CnnPatches > 0 ? QString::number(result_->CnnPatches) : kMissing;
}

// True while a profile may still arrive: none is held, none was tried, and the frame has stars and
// no error. Otherwise its absence is final until a release clears the tried mark.
bool FrameRow::ProfilePending() const {
    return !HasProfile() && !profileTried_ && !result_->Error && result_->NStars > 0;
}

QString FrameRow::ProfileTip() const {
    const FrameResult& r = *result_;
    // An error text takes the place of the profile's description.
    if (r.Error) return FromStd(*r.Error);
    if (!HasProfile()) {
        return ProfilePending() ? QStringLiteral("Star profile renders when the frame is shown.")
                                : QStringLiteral("No star profile - too few usable stars in this frame.");
    }
    // NaN is replaced first because the clamp would let it through. The upper limit of 0.99 keeps
    // 1 − e above zero in the division below.
    const double e = std::isnan(r.CoherentEllip) ? 0.0 : std::clamp(r.CoherentEllip, 0.0, 0.99);
    // The ratio of length to width is √((1 + e)/(1 − e)). For e = 0.2 that is √1.5 = 1.225, shown
    // as 22% longer; below 5%, or e of about 0.049, the star is called round.
    const double longer = (std::sqrt((1 + e) / (1 - e)) - 1) * 100;
    const QString head = QStringLiteral("Mean of ") + QString::number(r.NShapeStars) + QStringLiteral(" stars - ");
    if (longer < 5) return head + QStringLiteral("round.");
    return head + FormatDecimals(longer, 0) + QStringLiteral("% longer than wide at ") + TrailAngle() + u'.';
}

bool FrameRow::CanUpload() const {
    const FrameResult& r = *result_;
    // The star count of an unmeasured frame says nothing, so it does not block the upload; a
    // measured frame needs at least one star.
    return r.IsLightFrame() && !r.Error && (!r.Measured || r.NStars >= 1);
}

std::optional<double> FrameRow::MeasuredHfr() const {
    const auto hfr = Known(result_->MedianHfr);
    if (!hfr || !(*hfr > 0)) return std::nullopt;
    // Sizes are measured on binned pixels, so they are scaled back: 1.84 at a bin of 2 gives 3.68.
    // Rounding comes last so that its error is not multiplied.
    return RoundTo(*hfr * result_->AnalysisBin, 2);
}

std::optional<double> FrameRow::MeasuredHfrStDev() const {
    const auto spread = Known(result_->HfrStDev);
    if (!spread || !(*spread > 0)) return std::nullopt;
    return RoundTo(*spread * result_->AnalysisBin, 2);
}

std::optional<double> FrameRow::MeasuredFwhm() const {
    const auto fwhm = Known(result_->PsfFwhm);
    if (!fwhm) return std::nullopt;
    return RoundTo(*fwhm * result_->AnalysisBin, 2);
}

QImage FrameRow::Thumbnail() {
    // Reading has a side effect: the null image is returned for now, and the signal from
    // `SetImages` later makes the binding read again.
    if (thumbnail_.isNull()) RequestImages();
    return thumbnail_;
}

QImage FrameRow::Profile() {
    // A profile that was tried and came back empty is not asked for again.
    if (profile_.isNull() && !profileTried_) RequestImages();
    return profile_;
}

void FrameRow::RequestImages() {
    if (imagesPending_ || imagesFailed_ || result_->Error) return;
    FrameImageRequests* loader = ImageLoader();
    // No flag is set without a loader, so a later read can still ask once one exists.
    if (!loader) return;
    // Set before the call: a loader that answers at once clears it in `SetImages`, and setting it
    // afterwards would leave the row pending for good.
    imagesPending_ = true;
    loader->Request(*this);
}

// All state is in place before the first signal, because handlers read the images again straight
// away. With a null thumbnail the failure flag is already set by then, so that read does not start
// another request.
void FrameRow::SetImages(const QImage& thumbnail, const QImage& profile, bool profileTried) {
    thumbnail_ = thumbnail;
    profile_ = profile;
    profileTried_ = profileTried;
    imagesPending_ = false;
    imagesFailed_ = thumbnail.isNull();
    Raise({ThumbnailCell, IsThumbnailLoadedCell});
    NotifyProfile();
}

void FrameRow::ReleaseThumbnail() {
    // Cleared before the early return, because a failed frame has no thumbnail; this is what lets
    // it be tried again.
    imagesFailed_ = false;
    if (thumbnail_.isNull()) return;
    thumbnail_ = QImage();
    // A row without a profile forgets that it was tried, so the next load may render one.
    if (profile_.isNull()) profileTried_ = false;
    Raise({ThumbnailCell, IsThumbnailLoadedCell});
}

void FrameRow::ReleaseProfile() {
    if (profile_.isNull()) return;
    profile_ = QImage();
    // Reset before the signals, so a view that still shows the profile reads it again and requests
    // a new one.
    profileTried_ = false;
    NotifyProfile();
}

void FrameRow::NotifyProfile() {
    // These cells all depend on the profile image or on its tried mark, so they are announced
    // together.
    Raise({ProfileCell, HasProfileCell, ProfilePendingCell, ShowNoProfileCell, ProfileTipCell});
}

FrameImageRequests* FrameRow::ImageLoader() { return g_imageLoader; }
void FrameRow::SetImageLoader(FrameImageRequests* loader) { g_imageLoader = loader; }

// Both filters must pass. The verdict is compared with the stored word, not with the text shown,
// and the name filter looks at the file name without its folder.
bool FrameRow::Matches(const QString& nameFilter, const std::optional<QString>& verdict) const {
    if (verdict && *verdict != FromStd(result_->Verdict)) return false;
    return nameFilter.isEmpty() || name_.contains(nameFilter, Qt::CaseInsensitive);
}

namespace {

// Every value Refresh announces, as bytes: equal snapshots mean nothing shown has changed.
std::string Snapshot(const FrameResult& r, bool isManual) {
    // Any result field that a refreshed cell uses must be added here; otherwise `Refresh` finds
    // equal bytes and the views keep the old value.
    std::string s;
    Put(s, r.Verdict);
    Put(s, r.Error);
    // The number of entries goes first, so the end of the list cannot be confused with the fields
    // after it.
    Put(s, r.Reasons.size());
    for (const auto& reason : r.Reasons) Put(s, reason);
    Put(s, r.NStars);
    Put(s, r.CoherentEllip);
    Put(s, r.TrailAngle);
    Put(s, r.MedianFwhm);
    Put(s, r.PsfFwhm);
    Put(s, r.CloudGlow);
    Put(s, r.Altitude);
    Put(s, r.Airmass);
    Put(s, r.SkyRatio);
    Put(s, r.FwhmRatio);
    Put(s, r.StarRatio);
    Put(s, r.SessionSize);
    Put(s, r.CnnBadFraction);
    Put(s, r.CnnMeanBadProb);
    Put(s, r.CnnPatches);
    Put(s, r.CnnModel);
    Put(s, r.TransparencyLoss);
    Put(s, r.WEllipMedian);
    Put(s, r.NShapeStars);
    Put(s, r.Warnings.size());
    for (const auto& warning : r.Warnings) Put(s, warning);
    Put(s, isManual);
    return s;
}

std::int32_t Fnv1a(const std::string& bytes) {
    // Unsigned, so the multiplication wraps as the hash needs; a signed overflow would be
    // undefined.
    std::uint32_t h = 2166136261u;
    for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
    return static_cast<std::int32_t>(h);
}

}  // namespace

// Computed from the result as it is now, while LastSignature holds the digest from the last
// announcing Refresh.
std::int32_t FrameRow::Signature() const { return Fnv1a(Snapshot(*result_, isManual_)); }

void FrameRow::Refresh() {
    // The snapshot itself is compared, not only its 32-bit digest, so a collision can never hide a change.
    std::string snapshot = Snapshot(*result_, isManual_);
    // The first call passes because no snapshot is held yet.
    if (lastSnapshot_ && *lastSnapshot_ == snapshot) return;
    // The digest is taken before the next line moves the bytes away.
    lastSignature_ = Fnv1a(snapshot);
    lastSnapshot_ = std::move(snapshot);
    // Reasons and warnings are stored texts, so they go through their setters, which signal only a
    // real change. Text set by hand is replaced by the result's own.
    SetReasons(Joined(result_->Reasons, "; "));
    SetWarnings(Joined(result_->Warnings, "; "));
    Raise({VerdictTextCell, VerdictForegroundCell, VerdictBackgroundCell, IsManualCell, TrailEllipCell, TrailAngleCell,
           FwhmCell_, StarsCell, CloudGlowCell, GlowForegroundCell, CloudCell, CloudLossCell, CloudForegroundCell,
           CloudTipCell, AltitudeCell, CnnCell, AiScoreCell, AiForegroundCell, HasAiScoreCell, AiModelCell, AirmassCell,
           SkyRatioCell, FwhmRatioCell, StarRatioCell, SessionSizeCell, CnnMeanCell, CnnPatchesCell, ProfileTipCell,
           EffectiveEccentricityCell});
}

void FrameRow::Raise(std::initializer_list<Cell> cells) {
    using Signal = void (FrameRow::*)();
    // In the order of Cell, like the names above. A null entry is a cell whose property is
    // constant and has no signal; it is skipped when emitting but still goes into the list for the
    // models.
    static const Signal kSignals[CellCount] = {
        nullptr, nullptr, nullptr, nullptr, &FrameRow::targetNameChanged, &FrameRow::reasonsChanged,
        &FrameRow::warningsChanged, &FrameRow::hasWarningsChanged, &FrameRow::syncNoteChanged,
        &FrameRow::isSyncedChanged, &FrameRow::isSelectedChanged, &FrameRow::isManualChanged,
        &FrameRow::verdictTextChanged, &FrameRow::verdictForegroundChanged, &FrameRow::verdictBackgroundChanged,
        &FrameRow::trailEllipChanged, &FrameRow::trailAngleChanged, &FrameRow::fwhmChanged, &FrameRow::starsChanged,
        &FrameRow::cloudGlowChanged, &FrameRow::glowForegroundChanged, &FrameRow::cloudChanged,
        &FrameRow::cloudLossChanged, &FrameRow::cloudForegroundChanged, &FrameRow::cloudTipChanged,
        &FrameRow::altitudeChanged, &FrameRow::cnnChanged, &FrameRow::aiScoreChanged, &FrameRow::aiForegroundChanged,
        &FrameRow::hasAiScoreChanged, &FrameRow::aiModelChanged, &FrameRow::airmassChanged,
        &FrameRow::skyRatioChanged, &FrameRow::fwhmRatioChanged, &FrameRow::starRatioChanged,
        &FrameRow::sessionSizeChanged, &FrameRow::cnnMeanChanged, &FrameRow::cnnPatchesChanged,
        &FrameRow::profileTipChanged, &FrameRow::effectiveEccentricityChanged,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        &FrameRow::thumbnailChanged, &FrameRow::isThumbnailLoadedChanged, &FrameRow::profileChanged,
        &FrameRow::hasProfileChanged, &FrameRow::profilePendingChanged, &FrameRow::showNoProfileChanged,
    };
    QList<int> changed;
    changed.reserve(static_cast<qsizetype>(cells.size()));
    for (Cell cell : cells) {
        if (const Signal signal = kSignals[cell]) emit(this->*signal)();
        changed << cell;
    }
    emit cellsChanged(changed);
}

// An absent value becomes an invalid QVariant, which QML sees as undefined and not as 0.
QVariant FrameRow::Optional(const std::optional<double>& value) { return value ? QVariant(*value) : QVariant(); }

}  // namespace qm
