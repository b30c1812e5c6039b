#pragma once
// The rig identity of one frame as its FITS header states it, with lenient comparisons: names
// agree when either is blank, unknown or generic, or one contains the other; focal lengths agree
// within 2 %, pixel sizes within 1 % (binned or native pitch). Pure values, any thread.
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/DateTime.h"
#include "engine/Format.h"
#include "engine/FrameResult.h"

namespace qm {

struct GearSignature {
    QString Telescope;            // "TELESCOP", trimmed
    QString Camera;               // "INSTRUME", trimmed
    double FocalLength = 0;       // mm, "FOCALLEN"
    double PixelSize = 0;         // µm, "XPIXSZ" (as written: binned when the frame is binned)
    std::int32_t Width = 0;       // px, "NAXIS1"
    std::int32_t Height = 0;      // px, "NAXIS2"
    std::int32_t Binning = 1;     // "XBINNING"; 0 or less counts as 1 wherever used as a factor

    bool operator==(const GearSignature&) const = default;

    static GearSignature FromHeader(const HeaderCards& header);
    // The card's value trimmed; none when absent or blank.
    static std::optional<QString> HeaderField(const HeaderCards& header, std::string_view name);
    // HeaderField read as an invariant number; none when absent, unparsable or not finite.
    static std::optional<double> HeaderDouble(const HeaderCards& header, std::string_view name);

    std::int32_t BinFactor() const { return Binning >= 2 ? Binning : 1; }
    // Candidate native pixel pitches (µm).
    std::vector<double> PixelPitches() const;
    // Candidate sensor widths (mm).
    std::vector<double> SensorWidths() const;
    bool Known() const;
    // "Telescope 500mm Camera", "unknown gear"; the number in `culture`.
    QString Describe(const NumberCulture& culture) const;
    // "" or " (bin 2)".
    QString DescribeBinning() const;
    // In-memory key: normalised names, focal length and pixel size to 2 dp, binning; never empty.
    QString GearIdentity() const;

    static bool Named(const QString& name);
    // ASCII letters and digits only, lower-cased.
    static QString NormalizeName(const QString& name);
    static bool IsGenericDeviceName(const QString& name);
    static bool SameName(const QString& a, const QString& b);
    // |x − target| / target ≤ tolerance; false for target 0.
    static bool Within(double x, double target, double tolerance);
    static bool MatchesAny(const std::vector<double>& values, double target, double tolerance);
    static bool CloseEnoughAny(const std::vector<double>& a, const std::vector<double>& b, double tolerance);
    // Not symmetric at the tolerance bounds: differences are taken relative to `other`.
    bool SameRig(const GearSignature& other) const;
};

// One rig variant of a set of frames.
struct GearVariant {
    std::int32_t Count = 0;
    GearSignature Gear;  // the most detailed reading seen
    Ticks First = 0;
    Ticks Last = 0;
};

class GearVariants {
public:
    // Variants of items in order of first appearance, then sorted by count (descending, stable).
    // `assigned`, when given, receives for each item the index into the result of the variant
    // that counted it.
    static std::vector<GearVariant> Compute(const std::vector<GearSignature>& gears, const std::vector<Ticks>& times,
                                            std::vector<std::size_t>* assigned = nullptr);
    template <class Item, class GearOf, class TimeOf>
    static std::vector<GearVariant> Compute(const std::vector<Item>& items, GearOf gearOf, TimeOf timeOf,
                                            std::vector<std::size_t>* assigned = nullptr) {
        std::vector<GearSignature> gears;
        std::vector<Ticks> times;
        gears.reserve(items.size());
        times.reserve(items.size());
        for (const auto& item : items) {
            gears.push_back(gearOf(item));
            times.push_back(timeOf(item));
        }
        return Compute(gears, times, assigned);
    }
    // 0 to 5 known facts.
    static int GearDetail(const GearSignature& gear);
    // "12× unknown gear, 3× Scope 500mm Cam".
    static QString Describe(const std::vector<GearVariant>& variants, const NumberCulture& culture);
};

}  // namespace qm
