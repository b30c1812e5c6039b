#pragma once
// The records the engine hands to the rest of the program.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Frozen.h"

namespace qm {

// Header card names compare without regard to ASCII letter case.
struct CaseInsensitiveLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        const std::size_t n = a.size() < b.size() ? a.size() : b.size();
        for (std::size_t i = 0; i < n; ++i) {
            unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
            if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
            if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
            if (x != y) return x < y;
        }
        return a.size() < b.size();
    }
};
using HeaderCards = std::map<std::string, std::string, CaseInsensitiveLess>;

// Reason classes as bits; 0 means no class.
enum class IssueClass : std::int32_t {
    None = 0,
    Roundness = 1,    // trailed stars
    Soft = 2,         // FWHM limit, bloated stars, soft for the rig
    Clouds = 4,       // few stars, halo, dimmer stars
    BrightSky = 8,    // bright sky, few stars in a bright sky
    LowAltitude = 16,
};
constexpr IssueClass operator|(IssueClass a, IssueClass b) {
    return static_cast<IssueClass>(static_cast<std::int32_t>(a) | static_cast<std::int32_t>(b));
}
constexpr IssueClass operator&(IssueClass a, IssueClass b) {
    return static_cast<IssueClass>(static_cast<std::int32_t>(a) & static_cast<std::int32_t>(b));
}
constexpr bool HasFlag(IssueClass set, IssueClass flag) { return (set & flag) != IssueClass::None; }

// One detected star. Positions and sizes in analysed pixels.
struct Star {
    double X = 0;                // flux-weighted centroid column (0 = first column)
    double Y = 0;                // flux-weighted centroid row (0 = first row of the file)
    double Flux = 0;             // background-subtracted sum over the footprint
    double Major = 0;            // larger principal standard deviation, >= 1
    double Minor = 0;            // smaller principal standard deviation, >= 0.1
    double Elongation = 0;       // 1 - Minor / Major
    double Diameter = 0;         // 2 sqrt(area / pi) of the footprint
    double LocalBackground = 0;  // median of the background tile under the centre
    double Ellipticity;          // weighted shape length; NaN until measured
    double Angle;                // weighted shape direction, degrees [0, 180); NaN until measured
    double AdaptiveFwhm;         // adaptive-moment FWHM; NaN until measured or not converged
    bool Saturated = false;      // footprint's bounding box peaks above the saturation level

    Star();
};

// Row-major grid of floats (a frame's background map: one value per 256-pixel tile).
struct Grid {
    std::vector<float> Values;  // Rows * Columns values, row after row
    std::int32_t Rows = 0;
    std::int32_t Columns = 0;

    // Takes the array over without copying it.
    static Grid FromArray(std::vector<float> values, std::int32_t rows, std::int32_t columns);
    float At(std::int32_t row, std::int32_t column) const { return Values[static_cast<std::size_t>(column) + static_cast<std::size_t>(Columns) * row]; }
};

// Per-tile background statistics of one frame.
struct TileBackground {
    std::vector<float> Medians;  // one per tile, row-major
    std::vector<float> Noise;    // 1.4826 * MAD per tile, raised to a floor
    std::int32_t Rows = 0;
    std::int32_t Columns = 0;
    std::int32_t TileSize = 0;   // tile edge, pixels
};

// A decoded frame.
struct FitsImage {
    std::vector<float> Pixels;  // analysed values after BSCALE/BZERO, luminance and Bayer binning; row 0 = first row in the file
    Frozen<HeaderCards> Header; // every card that has a value
    std::int32_t Width = 0;
    std::int32_t Height = 0;

    // Value of the first key present with a non-empty value.
    std::optional<std::string> Get(std::initializer_list<std::string_view> keys) const;
    // Get's value parsed invariantly; no fallback to a later key when the first present one fails.
    std::optional<double> GetDouble(std::initializer_list<std::string_view> keys) const;
};

// Same look-ups over a bare card dictionary.
std::optional<std::string> GetCard(const HeaderCards& header, std::initializer_list<std::string_view> keys);
std::optional<double> GetCardDouble(const HeaderCards& header, std::initializer_list<std::string_view> keys);

// 8-bit BGRA picture, top row first.
struct PreviewImage {
    std::vector<std::uint8_t> Pixels;  // 4 bytes per pixel: blue, green, red, alpha
    std::int32_t Width = 0;
    std::int32_t Height = 0;
};

// The one record per frame file. Member order is the order of its JSON form in the scan cache.
struct FrameResult {
    std::string Path;                         // full path of the frame file
    std::int32_t NStars = 0;                  // detected stars
    std::int32_t UnsaturatedStars = 0;
    double MedianFwhm = 0;                    // analysed px, 2 dp: median footprint diameter
    std::optional<double> PsfFwhm;            // analysed px, 2 dp: median adaptive FWHM (>= 5 stars)
    std::int32_t AnalysisBin = 1;             // 2 for a 2-D Bayer frame binned by the reader
    bool Measured = false;
    double MedianHfr = 0;                     // analysed px, 2 dp
    double HfrStDev = 0;                      // analysed px, 2 dp, 1.4826 * MAD
    std::int32_t HfrStars = 0;
    double CoherentEllip = 0;                 // 3 dp
    std::optional<double> PixelScale;         // arcsec per analysed px, 4 dp
    double TrailAngle = 0;                    // degrees [0, 180], 1 dp
    double WEllipMedian = 0;                  // 3 dp
    std::int32_t NShapeStars = 0;             // at most 300
    double SkyLevel = 0;                      // pixel value units, 1 dp
    std::optional<std::string> Error;         // "Kind: message" of a failed frame
    std::optional<std::string> Instrument;
    std::optional<std::string> Object;
    std::optional<std::string> Filter;
    std::optional<std::string> ExpTime;       // header text
    std::optional<std::string> DateObs;       // header text
    std::optional<std::string> PierSide;
    std::optional<double> Altitude;           // degrees, 1 dp
    std::optional<double> Airmass;            // 3 dp when computed
    std::optional<std::string> ImageType;
    std::int32_t Width = 0;                   // analysed px
    std::int32_t Height = 0;                  // analysed px
    std::optional<std::int32_t> BitDepth;     // BITPIX
    Frozen<HeaderCards> Header;               // every card with a value
    std::string Verdict = "unknown";          // "good", "bad" or "unknown"
    std::vector<std::string> Reasons;
    IssueClass RejectedFor = IssueClass::None;
    bool Unusable = false;
    std::int64_t FileSize = 0;                // bytes
    std::vector<std::string> Warnings;
    std::optional<double> FwhmRatio;          // 2 dp
    std::optional<double> HaloSpread;         // 3 dp
    std::optional<double> HaloRatio;          // 2 dp
    std::optional<double> RigFwhmRatio;       // 2 dp
    std::optional<double> StarRatio;          // 2 dp
    std::optional<double> CloudGlow;          // 3 dp
    std::optional<double> Transparency;       // 3 dp
    std::optional<double> TransparencyLoss;   // 3 dp
    std::optional<double> SkyRatio;           // 2 dp
    std::int32_t SessionSize = 0;
    bool SessionUnchecked = false;
    bool CloudUnchecked = false;
    double BackgroundNoise = 0;               // pixel value units, not rounded
    std::optional<double> CnnBadFraction;     // 3 dp
    std::optional<double> CnnMeanBadProb;     // 3 dp
    std::int32_t CnnPatches = 0;
    std::optional<std::string> CnnVerdict;
    std::optional<std::string> CnnModel;
    std::int32_t CnnStretch = 0;
    Frozen<std::vector<Star>> Stars;          // detection order
    std::shared_ptr<const Grid> BackgroundMap; // tile medians; null when none

    // PsfFwhm when above 0, else MedianFwhm.
    double StarFwhm() const;
    // StarFwhm * PixelScale, 2 dp, when both are above 0.
    std::optional<double> FwhmArcsec() const;
    // ImageType empty or starting with "light" (any case), and Object not "Snapshot".
    bool IsLightFrame() const;
};

}  // namespace qm
