/*
 * Turns one frame's header cards and measured values into an upload request with image,
 * acquisition and weather parts. Build refuses a frame without a result, a readable start time or
 * both coordinate texts by throwing; other missing or unreadable cards just leave their field
 * empty. The parsing helpers signal failure with an empty optional, so a bad card never becomes a
 * zero. Position, the checksum functions and label parsing stand beside Build, which does not call
 * them.
 */
#include "batching/upload/UploadPayloadBuilder.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <cmath>
#include <cstdio>

#include "batching/GearSignature.h"
#include "engine/Format.h"
#include "engine/Numbers.h"
#include "viewmodel/FrameRow.h"

namespace qm {
namespace {

std::optional<std::string> Std(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    return text->toStdString();
}

// Either card, the first one that parses.
std::optional<double> FirstParsed(const HeaderCards& cards, std::string_view first, std::string_view second) {
    // The second card is tried when the first is missing and also when it does not parse.
    if (auto v = UploadPayloadBuilder::Double(cards, first)) return v;
    return UploadPayloadBuilder::Double(cards, second);
}

// Parses a card and drops a value that is not finite, so NaN or infinity counts as missing.
std::optional<double> Number(const HeaderCards& cards, std::string_view name) {
    return UploadPayloadBuilder::ToValidDouble(UploadPayloadBuilder::Double(cards, name));
}

std::optional<double> Scaled(std::optional<double> v, double divisor) {
    if (!v) return std::nullopt;
    return *v / divisor;
}

// The ISO form ends in "Z", so the ticks have to be UTC already; nothing is converted here. The
// other form stops at the minute.
std::string FormatClock(Ticks t, bool iso) {
    const CivilTime c = CivilFromTicks(t);
    char buf[40];
    if (iso)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", c.Year, c.Month, c.Day, c.Hour, c.Minute);
    return buf;
}

// "00.0" of the tenths of a second.
QString Seconds(double seconds) {
    // Expects whole tenths below 60, as SplitSexagesimal makes them, so rounding cannot produce
    // "60.0". 5.3 becomes "05.3" and 12 becomes "12.0".
    QString s = QString::fromStdString(FormatFixed(seconds, 1, NumberCulture::Invariant()));
    return seconds < 10 ? QStringLiteral("0") + s : s;
}

// Into [0, 360) without the rounding of adding and taking away a full turn.
double Wrap360(double degrees) {
    // fmod keeps the sign of its input: -30 stays -30 and is lifted to 330, while 725 gives 5 at
    // once.
    const double r = std::fmod(degrees, 360.0);
    if (r >= 0) return r;
    const double up = r + 360.0;
    return up < 360.0 ? up : 0.0;  // a tiny negative angle rounds up to a full turn
}

QString TwoDigits(std::int64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

// Splits a sexagesimal text at ":" into exactly three parts, or none.
std::optional<QStringList> ColonParts(const QString& text) {
    // Checks only the number of parts; a part may be blank or no number at all.
    if (text.trimmed().isEmpty() || !text.contains(QLatin1Char(':'))) return std::nullopt;
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 3) return std::nullopt;
    return parts;
}

}  // namespace

std::optional<QString> UploadPayloadBuilder::Field(const HeaderCards& cards, std::string_view name) {
    return GearSignature::HeaderField(cards, name);
}

std::optional<double> UploadPayloadBuilder::Double(const HeaderCards& cards, std::string_view name) {
    const auto text = Field(cards, name);
    if (!text) return std::nullopt;
    return ParseDouble(text->toStdString());
}

std::optional<std::int32_t> UploadPayloadBuilder::Int(const HeaderCards& cards, std::string_view name) {
    const auto text = Field(cards, name);
    if (!text) return std::nullopt;
    return ParseInt32(text->toStdString());
}

// An empty input stays empty, so calls can be chained without a test in between.
std::optional<double> UploadPayloadBuilder::ToValidDouble(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

std::optional<Ticks> UploadPayloadBuilder::ParseExposureStart(const HeaderCards& cards, const TimeZone& zone) {
    bool local = false;
    auto text = Field(cards, "DATE-OBS");
    // DATE-LOC is read only when DATE-OBS is absent. A DATE-OBS that is present but unreadable
    // ends in no date, not in a fallback.
    if (!text) {
        text = Field(cards, "DATE-LOC");
        local = true;
    }
    if (!text) return std::nullopt;
    const auto parsed = ParseDateTime(text->toStdString());
    if (!parsed) return std::nullopt;
    // DATE-LOC is the observer's wall clock: without a zone of its own it is read in the local
    // zone, not as UTC, or the upload would be off by the zone's offset.
    const Ticks utc = local && !parsed->OffsetMinutes ? zone.ToUtc(parsed->Clock) : parsed->Utc();
    // The lowest tick counts as no date, and a zone shift past either end is refused as well.
    if (utc <= kMinTicks || utc > kMaxTicks) return std::nullopt;
    return utc;
}

std::optional<QString> UploadPayloadBuilder::Binning(const HeaderCards& cards) {
    const auto x = Field(cards, "XBINNING");
    const auto y = Field(cards, "YBINNING");
    if (!x && !y) return std::nullopt;
    // An axis without a card counts as 1, so XBINNING 2 alone gives "2x1".
    return x.value_or(QStringLiteral("1")) + QLatin1Char('x') + y.value_or(QStringLiteral("1"));
}

std::optional<double> UploadPayloadBuilder::TryDecimalDegrees(const QString& text) {
    const QString t = text.trimmed();
    // A space or colon marks a sexagesimal text, which is left to other parsers. Callers rely on
    // this to tell decimal degrees from hours.
    if (t.isEmpty() || text.contains(QLatin1Char(' ')) || text.contains(QLatin1Char(':'))) return std::nullopt;
    const auto v = ParseDouble(t.toStdString());
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

// Accepts two or three parts separated by any mix of blanks and colons, so "10:42" and "10 42 44"
// both work. One part alone is refused, as is any part that does not parse.
std::optional<double> UploadPayloadBuilder::ParseSexagesimal(const QString& text) {
    static const QRegularExpression kSeparators(QStringLiteral("[\\s:]+"));
    const QString t = text.trimmed();
    const QStringList parts = t.split(kSeparators, Qt::SkipEmptyParts);
    if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
    double v[3] = {0, 0, 0};
    for (int i = 0; i < parts.size(); ++i) {
        const auto p = ParseDouble(parts[i].toStdString());
        if (!p) return std::nullopt;
        v[i] = *p;
    }
    // The magnitude is summed first and the sign is then taken from the text, because a leading
    // "-00" would lose it as a number. "-00 30 00" gives 0 + 0.5 and becomes -0.5.
    double value = std::fabs(v[0]) + v[1] / 60 + v[2] / 3600;
    if (parts[0].startsWith(QLatin1Char('-'))) value = -value;
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<UploadPayloadBuilder::Sexagesimal> UploadPayloadBuilder::SplitSexagesimal(double value) {
    // Rounds once, in tenths of a second, before splitting, so a carry runs through all the parts.
    // 5.99999999 becomes 216000 tenths and splits into 6, 0 and 0.0 instead of 5, 59 and 60.0.
    const double tenths = std::nearbyint(value * 36000);  // ties to even in the default rounding mode
    // The limit keeps the cast below within a 64-bit integer; NaN and infinity fail the first
    // test.
    if (!std::isfinite(tenths) || std::fabs(tenths) >= 9.0e18) return std::nullopt;
    const auto n = static_cast<std::int64_t>(tenths);
    // An hour or degree has 36000 tenths and a minute has 600. A negative input would give
    // negative parts, so callers pass a magnitude or a wrapped angle.
    return Sexagesimal{n / 36000, (n % 36000) / 600, static_cast<double>(n % 600) / 10.0};
}

QString UploadPayloadBuilder::ReformatRa(const QString& text) {
    if (const auto degrees = TryDecimalDegrees(text)) {
        // A decimal right ascension is in degrees, 15 to the hour. 10.6847 gives 25643 tenths and
        // so "00 42 44.3".
        const double hours = Wrap360(*degrees) / 15.0;
        // An angle just below 360 can round up to 24 hours, which the modulo turns back into 00.
        if (const auto s = SplitSexagesimal(hours))
            return TwoDigits(s->Units % 24) + QLatin1Char(' ') + TwoDigits(s->Minutes) + QLatin1Char(' ') + Seconds(s->Seconds);
    }
    // A text with colons keeps its digits and only changes separators: "10:42:44" becomes "10 42
    // 44.0". Anything else is returned unchanged.
    const auto parts = ColonParts(text);
    if (!parts) return text;
    QString seconds = (*parts)[2];
    if (!seconds.contains(QLatin1Char('.'))) seconds += QStringLiteral(".0");
    return (*parts)[0] + QLatin1Char(' ') + (*parts)[1] + QLatin1Char(' ') + seconds;
}

QString UploadPayloadBuilder::ReformatDec(const QString& text) {
    // The magnitude is split and the sign is written separately, so it survives when the degrees
    // are zero: -0.5 becomes "-00 30 00.0".
    if (const auto degrees = TryDecimalDegrees(text)) {
        // A declination so large that it cannot be split is no angle; it goes on as written.
        if (const auto s = SplitSexagesimal(std::fabs(*degrees)))
            return QLatin1Char(*degrees >= 0 ? '+' : '-') + TwoDigits(s->Units) + QLatin1Char(' ') + TwoDigits(s->Minutes) +
                   QLatin1Char(' ') + Seconds(s->Seconds);
    }
    const auto parts = ColonParts(text);
    if (!parts) return text;
    return (*parts)[0].trimmed() + QLatin1Char(' ') + (*parts)[1].trimmed() + QLatin1Char(' ') + (*parts)[2].trimmed();
}

// Falls back card by card, so right ascension and declination may come from different pairs.
// Unlike Build it needs both to be readable as numbers.
std::optional<SkyPosition> UploadPayloadBuilder::Position(const HeaderCards& cards) {
    auto raText = Field(cards, "OBJCTRA");
    if (!raText) raText = Field(cards, "RA");
    auto decText = Field(cards, "OBJCTDEC");
    if (!decText) decText = Field(cards, "DEC");
    if (!raText || !decText) return std::nullopt;
    std::optional<double> ra = TryDecimalDegrees(*raText);
    if (!ra) {
        // Sexagesimal right ascension is in hours: "00 42 44" is 0.71222 hours and becomes 10.6833
        // degrees. Declination is in degrees in either notation and is not scaled.
        if (const auto hours = ParseSexagesimal(*raText)) ra = *hours * 15;
    }
    std::optional<double> dec = TryDecimalDegrees(*decText);
    if (!dec) dec = ParseSexagesimal(*decText);
    // Right ascension is cyclic and gets wrapped, but a declination beyond a pole is no position
    // and is refused.
    if (!ra || !dec || !(*dec >= -90 && *dec <= 90)) return std::nullopt;
    return SkyPosition{Wrap360(*ra), *dec};
}

// Hashes at most the first kChecksumBytes of the stream, so the cost does not grow with the file.
// A shorter file is hashed in full.
std::optional<QString> UploadPayloadBuilder::ComputeChecksumPrefix(QIODevice& stream) {
    QByteArray buffer(kChecksumBytes, Qt::Uninitialized);
    qint64 filled = 0;
    while (filled < kChecksumBytes) {
        // A read may deliver less than was asked for, so it repeats until the buffer is full or
        // the data ends. An error gives no checksum instead of the hash of a part.
        const qint64 got = stream.read(buffer.data() + filled, kChecksumBytes - filled);
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        filled += got;
    }
    if (filled == 0) return std::nullopt;
    // Only the filled bytes are hashed, as the rest of the buffer was never initialised.
    const QByteArray digest =
        QCryptographicHash::hash(QByteArrayView(buffer.constData(), filled), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex());
}

std::optional<QString> UploadPayloadBuilder::CalculateFileChecksum(const QString& path) {
    // Rules out folders and missing paths before anything is opened.
    if (path.isEmpty() || !QFileInfo(path).isFile()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return ComputeChecksumPrefix(file);
}

// Keeps the order of entry and the first spelling of each label: "M31, m31,,Ha" yields "M31" and
// "Ha".
std::vector<QString> UploadPayloadBuilder::ParseLabels(const QString& text) {
    std::vector<QString> labels;
    if (text.trimmed().isEmpty()) return labels;
    for (const QString& raw : text.split(QLatin1Char(','))) {
        QString label = raw.trimmed();
        if (label.isEmpty()) continue;
        if (label.size() > 100) {
            // Never cut between the two halves of a surrogate pair.
            label.truncate(label.at(99).isHighSurrogate() ? 99 : 100);
        }
        // Compared after the cut, so two long labels that differ only past the limit count as one.
        const bool seen = std::any_of(labels.begin(), labels.end(),
                                      [&](const QString& l) { return l.compare(label, Qt::CaseInsensitive) == 0; });
        if (seen) continue;
        labels.push_back(label);
        // Only kept labels count towards the 50; blanks and repeats do not.
        if (labels.size() == 50) break;
    }
    return labels;
}

// Gathers what Build needs from the row besides its result, so the other overload can work without
// the row.
UploadRowFacts UploadPayloadBuilder::FactsOf(const FrameRow& row) {
    return UploadRowFacts{row.TargetName(), row.MeasuredHfr(), row.MeasuredHfrStDev(), row.MeasuredFwhm(),
                          row.EffectiveEccentricity()};
}

NinaUploadRequest UploadPayloadBuilder::Build(const FrameRow& row, const std::vector<QString>& labels, const TimeZone& zone) {
    return Build(&row.Result(), FactsOf(row), labels, zone);
}

NinaUploadRequest UploadPayloadBuilder::Build(const FrameResult* result, const UploadRowFacts& facts,
                                              const std::vector<QString>& labels, const TimeZone& zone) {
    if (!result) throw UploadBuildError(kNotAnalysed);
    const FrameResult& r = *result;
    const HeaderCards& h = *r.Header;
    // The start and coordinates are checked before any record is filled, so a refused frame leaves
    // nothing half built.
    const auto start = ParseExposureStart(h, zone);
    if (!start) throw UploadBuildError(kNoDate);
    auto raText = Field(h, "OBJCTRA");
    if (!raText) raText = Field(h, "RA");
    auto decText = Field(h, "OBJCTDEC");
    if (!decText) decText = Field(h, "DEC");
    // Only presence is required. A coordinate that cannot be read as an angle is still sent, as
    // written.
    if (!raText || !decText) throw UploadBuildError(kNoRaDec);

    // Numbers sent as text must have the same form whatever the user's regional settings are.
    const NumberCulture invariant = NumberCulture::Invariant();
    ImageMetaDataRecord image;
    image.FilePath = r.Path;
    image.FilterName = Std(Field(h, "FILTER"));
    image.ExposureStart = FormatClock(*start, false);
    image.ExposureStartUTC = FormatClock(*start, true);
    image.Duration = ToValidDouble(FirstParsed(h, "EXPTIME", "EXPOSURE"));
    image.Binning = Std(Binning(h));
    image.CameraTemp = Number(h, "CCD-TEMP");
    image.CameraTargetTemp = Number(h, "SET-TEMP");
    image.Gain = Int(h, "GAIN");
    image.Offset = Int(h, "OFFSET");
    // An unmeasured frame leaves the star count empty, which differs from a measured count of
    // zero.
    if (r.Measured) image.DetectedStars = r.NStars;
    image.HFR = facts.MeasuredHfr;
    image.HFRStDev = facts.MeasuredHfrStDev;
    if (facts.MeasuredFwhm) image.FWHM = FormatFixed(*facts.MeasuredFwhm, 2, invariant);
    if (facts.EffectiveEccentricity) image.Eccentricity = FormatFixed(*facts.EffectiveEccentricity, 3, invariant);
    image.Airmass = Number(h, "AIRMASS");
    image.FocuserPosition = Int(h, "FOCPOS");
    if (!image.FocuserPosition) image.FocuserPosition = Int(h, "FOCUSPOS");
    image.FocuserTemp = ToValidDouble(FirstParsed(h, "FOCTEMP", "FOCUSTEMP"));
    // A rotator angle of "NaN" or "Infinity" is no angle.
    if (const auto rotation = ToValidDouble(FirstParsed(h, "ROTATANG", "ROTATOR"))) image.Rotation = FormatRoundTrip(*rotation);
    // The mount fields come from RA and DEC alone, while the acquisition coordinates prefer the
    // OBJCT cards. If those are absent, both derive from the same two cards.
    image.MountRA = Std(Field(h, "RA"));
    image.MountDec = Std(Field(h, "DEC"));
    image.NAXIS1 = r.Width;
    image.NAXIS2 = r.Height;
    image.XPIXSZ = Number(h, "XPIXSZ");
    image.YPIXSZ = Number(h, "YPIXSZ");

    AcquisitionMetaDataRecord acquisition;
    // The row's target name wins over the OBJECT card, so the name shown for the frame is the one
    // sent.
    acquisition.TargetName = facts.TargetName.isEmpty() ? Std(Field(h, "OBJECT")) : facts.TargetName.toStdString();
    acquisition.RACoordinates = ReformatRa(*raText).toStdString();
    acquisition.DECCoordinates = ReformatDec(*decText).toStdString();
    acquisition.TelescopeName = Std(Field(h, "TELESCOP"));
    acquisition.FocalLength = Number(h, "FOCALLEN");
    acquisition.FocalRatio = Number(h, "FOCRATIO");
    acquisition.CameraName = Std(Field(h, "INSTRUME"));
    acquisition.PixelSize = Number(h, "XPIXSZ");
    acquisition.BitDepth = r.BitDepth;
    acquisition.ObserverLatitude = Number(h, "SITELAT");
    acquisition.ObserverLongitude = Number(h, "SITELONG");
    acquisition.ObserverElevation = Number(h, "SITEELEV");
    acquisition.ImageWidth = r.Width;
    acquisition.ImageHeight = r.Height;

    WeatherRecord weather;
    weather.CloudCover = Number(h, "CLOUDCVR");
    weather.DewPoint = Number(h, "DEWPOINT");
    weather.Humidity = Number(h, "HUMIDITY");
    weather.Pressure = Number(h, "PRESSURE");
    weather.SkyBrightness = Number(h, "SKYBRGHT");
    weather.SkyQuality = Number(h, "MPSAS");
    weather.SkyTemperature = Number(h, "SKYTEMP");
    weather.StarFWHM = Number(h, "STARFWHM");
    weather.Temperature = Number(h, "AMBTEMP");
    weather.WindDirection = Number(h, "WINDDIR");
    // 36 becomes 10, and a missing speed stays missing instead of turning into 0.
    weather.WindGust = Scaled(Number(h, "WINDGUST"), 3.6);  // km/h to m/s
    weather.WindSpeed = Scaled(Number(h, "WINDSPD"), 3.6);

    NinaUploadRequest request;
    request.ImageMetaDataRecord = std::move(image);
    request.AcquisitionMetaDataRecord = std::move(acquisition);
    request.WeatherRecord = std::move(weather);
    // Without labels the field stays unset, so the request carries no empty list.
    if (!labels.empty()) {
        std::vector<std::optional<std::string>> copy;
        for (const QString& l : labels) copy.emplace_back(l.toStdString());
        request.Labels = std::move(copy);
    }
    return request;
}

}  // namespace qm
