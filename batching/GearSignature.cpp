/*
 * Turns FITS header cards into a description of the rig and groups frames by rig. FromHeader
 * leaves a missing card blank, zero or at its default, and the comparisons take such gaps as
 * agreement, so sparse headers don't split a set. Compute walks the frames once, puts each into
 * the first variant that SameRig accepts, and then ranks the variants by count. The lenient match
 * is not transitive, so the order of the input can change the grouping.
 */
#include "batching/GearSignature.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "engine/Numbers.h"

namespace qm {
namespace {

// Casting an out-of-range double to an integer is undefined behaviour, so NaN becomes 0 and large
// values are clamped before the cast: 3.9 gives 3, 1e12 gives 2147483647.
std::int32_t TruncateSaturating(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(std::trunc(v));
}

QString Fixed(double v, int decimals, const NumberCulture& culture) {
    return QString::fromStdString(FormatFixed(v, decimals, culture));
}

}  // namespace

std::optional<QString> GearSignature::HeaderField(const HeaderCards& header, std::string_view name) {
    const auto it = header.find(name);
    if (it == header.end()) return std::nullopt;
    QString value = QString::fromStdString(it->second).trimmed();
    if (value.isEmpty()) return std::nullopt;
    return value;
}

std::optional<double> GearSignature::HeaderDouble(const HeaderCards& header, std::string_view name) {
    const auto text = HeaderField(header, name);
    if (!text) return std::nullopt;
    // "NaN" or "Infinity" in a card is not a measurement; reading it as one would make a rig
    // that agrees with nothing, not even itself.
    const auto v = ParseDouble(text->toStdString());
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

GearSignature GearSignature::FromHeader(const HeaderCards& header) {
    GearSignature g;
    g.Telescope = HeaderField(header, "TELESCOP").value_or(QString());
    g.Camera = HeaderField(header, "INSTRUME").value_or(QString());
    g.FocalLength = HeaderDouble(header, "FOCALLEN").value_or(0);
    g.PixelSize = HeaderDouble(header, "XPIXSZ").value_or(0);
    g.Width = TruncateSaturating(HeaderDouble(header, "NAXIS1").value_or(0));
    g.Height = TruncateSaturating(HeaderDouble(header, "NAXIS2").value_or(0));
    // Without this card Binning keeps its default of 1, while the other numbers fall back to 0,
    // which means unknown.
    if (const auto bin = HeaderDouble(header, "XBINNING")) g.Binning = TruncateSaturating(*bin);
    return g;
}

std::vector<double> GearSignature::PixelPitches() const {
    if (!(PixelSize > 0)) return {};
    // The pixel size may have been written binned or native, so both readings are offered: 7.6 at
    // bin 2 gives 3.8 and 7.6.
    if (BinFactor() > 1) return {PixelSize / BinFactor(), PixelSize};
    return {PixelSize};
}

std::vector<double> GearSignature::SensorWidths() const {
    if (!(Width > 0) || !(PixelSize > 0)) return {};
    // µm times pixels over 1000 gives mm. If the pixel size was native, a binned frame spans
    // BinFactor times as much: 3.76 µm and 3124 px at bin 2 give about 11.75 and 23.49.
    const double w = PixelSize * Width / 1000.0;
    if (BinFactor() > 1) return {w, w * BinFactor()};
    return {w};
}

// Frame dimensions and binning alone don't make a rig known.
bool GearSignature::Known() const {
    return FocalLength > 0 || PixelSize > 0 || Named(Telescope) || Named(Camera);
}

// Pixel size is not printed, so a rig known by that alone still reads "unknown gear".
QString GearSignature::Describe(const NumberCulture& culture) const {
    QStringList parts;
    if (Named(Telescope)) parts << Telescope;
    if (FocalLength > 0) parts << Fixed(FocalLength, 0, culture) + QStringLiteral("mm");
    if (Named(Camera)) parts << Camera;
    return parts.isEmpty() ? QStringLiteral("unknown gear") : parts.join(QLatin1Char(' '));
}

QString GearSignature::DescribeBinning() const {
    if (Binning < 2) return QString();
    return QStringLiteral(" (bin %1)").arg(Binning);
}

QString GearSignature::GearIdentity() const {
    // The invariant culture keeps the key the same whatever decimal separator the user has.
    const NumberCulture invariant = NumberCulture::Invariant();
    // NormalizeName drops this control character, so neighbouring fields can't run together: "ab"
    // and "c" differ from "a" and "bc".
    const QChar separator(0x1F);
    return NormalizeName(Telescope) + separator + NormalizeName(Camera) + separator + Fixed(FocalLength, 2, invariant) +
           separator + Fixed(PixelSize, 2, invariant) + separator + QString::number(Binning);
}

bool GearSignature::Named(const QString& name) {
    return !name.isEmpty() && name.compare(QLatin1String("unknown"), Qt::CaseInsensitive) != 0;
}

// "Main Scope #2" becomes "mainscope2". A name without ASCII letters or digits becomes empty,
// which SameName treats as blank.
QString GearSignature::NormalizeName(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) out += c;
        else if (u >= 'A' && u <= 'Z') out += QChar(u - 'A' + 'a');
    }
    return out;
}

bool GearSignature::IsGenericDeviceName(const QString& name) {
    static const std::array<const char*, 15> kGeneric = {
        "camera", "asicamera", "maincamera", "imagingcamera", "ccdcamera", "cmoscamera", "qhycamera", "atikcamera",
        "simulator", "camerasimulator", "telescope", "maintelescope", "scope", "mainscope", "unknown"};
    QString n = NormalizeName(name);
    // The suffix goes before the digits, which would otherwise not be at the end: "Camera 2
    // (ASCOM)" becomes "camera2ascom", "camera2", then "camera".
    if (n.size() > 4 && n.endsWith(QLatin1String("ascom"))) n.chop(5);
    while (!n.isEmpty() && n.back().isDigit()) n.chop(1);
    return std::any_of(kGeneric.begin(), kGeneric.end(), [&](const char* g) { return n == QLatin1String(g); });
}

bool GearSignature::SameName(const QString& a, const QString& b) {
    const QString na = NormalizeName(a), nb = NormalizeName(b);
    if (na.isEmpty() || nb.isEmpty() || na == QLatin1String("unknown") || nb == QLatin1String("unknown")) return true;
    if (IsGenericDeviceName(a) || IsGenericDeviceName(b)) return true;
    // Containment lets a short name match two longer ones that don't match each other: "alpha"
    // fits "alphaone" and "alphatwo".
    return na == nb || na.contains(nb) || nb.contains(na);
}

bool GearSignature::Within(double x, double target, double tolerance) {
    if (target == 0) return false;
    return std::fabs(x - target) / target <= tolerance;
}

// An empty list matches nothing here, whereas CloseEnoughAny takes it as agreement.
bool GearSignature::MatchesAny(const std::vector<double>& values, double target, double tolerance) {
    return std::any_of(values.begin(), values.end(), [&](double v) { return Within(v, target, tolerance); });
}

bool GearSignature::CloseEnoughAny(const std::vector<double>& a, const std::vector<double>& b, double tolerance) {
    // No candidates means the pixel size is unknown, which is no evidence against a match.
    if (a.empty() || b.empty()) return true;
    for (double x : a)
        for (double y : b)
            if (y != 0 && std::fabs(x - y) / y <= tolerance) return true;
    return false;
}

bool GearSignature::SameRig(const GearSignature& other) const {
    if (!SameName(Telescope, other.Telescope) || !SameName(Camera, other.Camera)) return false;
    // Zero on either side skips the check. Against 500, 509 passes at 1.8 % and 512 fails at 2.4
    // %.
    if (FocalLength != 0 && other.FocalLength != 0 &&
        !(std::fabs(FocalLength - other.FocalLength) / other.FocalLength <= 0.02))
        return false;
    // Width and Height are not compared, so a cropped frame can stay with its rig.
    return CloseEnoughAny(PixelPitches(), other.PixelPitches(), 0.01);
}

std::vector<GearVariant> GearVariants::Compute(const std::vector<GearSignature>& gears, const std::vector<Ticks>& times,
                                               std::vector<std::size_t>* assigned) {
    std::vector<GearVariant> variants;
    std::vector<std::size_t> created;  // variant index (creation order) of each item
    created.reserve(gears.size());
    for (std::size_t i = 0; i < gears.size(); ++i) {
        const GearSignature& gear = gears[i];
        // An item beyond the end of times counts as 0, and that 0 also enters First and Last.
        const Ticks t = i < times.size() ? times[i] : Ticks{0};
        auto found = std::find_if(variants.begin(), variants.end(), [&](const GearVariant& v) { return v.Gear.SameRig(gear); });
        if (found == variants.end()) {
            variants.push_back(GearVariant{1, gear, t, t});
            created.push_back(variants.size() - 1);
            continue;
        }
        GearVariant& v = *found;
        ++v.Count;
        const int detail = GearDetail(gear), held = GearDetail(v.Gear);
        // A fuller reading replaces the held one whole, and later frames are compared with it. On
        // equal detail the lower binning wins; on a full tie the earlier reading stays.
        if (detail > held || (detail == held && gear.BinFactor() < v.Gear.BinFactor())) v.Gear = gear;
        v.First = std::min(v.First, t);
        v.Last = std::max(v.Last, t);
        created.push_back(static_cast<std::size_t>(found - variants.begin()));
    }
    // Sorting indices leaves the variants in place, so the creation indices can still be
    // translated. Counts 2, 5, 3 give order 1, 2, 0 and rank 2, 0, 1.
    std::vector<std::size_t> order(variants.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return variants[a].Count > variants[b].Count; });
    std::vector<GearVariant> sorted;
    std::vector<std::size_t> rank(variants.size());
    sorted.reserve(variants.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        sorted.push_back(variants[order[i]]);
        rank[order[i]] = i;
    }
    if (assigned) {
        assigned->clear();
        for (std::size_t c : created) assigned->push_back(rank[c]);
    }
    return sorted;
}

// Width adds to the detail although SameRig ignores it.
int GearVariants::GearDetail(const GearSignature& g) {
    return int(GearSignature::Named(g.Camera)) + int(GearSignature::Named(g.Telescope)) + int(g.FocalLength > 0) +
           int(g.PixelSize > 0) + int(g.Width > 0);
}

QString GearVariants::Describe(const std::vector<GearVariant>& variants, const NumberCulture& culture) {
    QStringList parts;
    for (const auto& v : variants) parts << QString::number(v.Count) + QStringLiteral("\u00D7 ") + v.Gear.Describe(culture);
    return parts.join(QStringLiteral(", "));
}

}  // namespace qm
