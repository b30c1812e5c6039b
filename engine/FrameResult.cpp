/*
 * Looks up header cards under alternative keys and derives star size and frame kind from stored
 * fields. FitsImage's look-ups forward to the free functions, where the numeric form parses the
 * text the string form finds.
 */
#include "engine/FrameResult.h"

#include <limits>

#include "engine/Numbers.h"

namespace qm {

Star::Star()
    : Ellipticity(std::numeric_limits<double>::quiet_NaN()),
      Angle(std::numeric_limits<double>::quiet_NaN()),
      AdaptiveFwhm(std::numeric_limits<double>::quiet_NaN()) {}

Grid Grid::FromArray(std::vector<float> values, std::int32_t rows, std::int32_t columns) {
    Grid g;
    g.Values = std::move(values);
    g.Rows = rows;
    g.Columns = columns;
    return g;
}

std::optional<std::string> GetCard(const HeaderCards& header, std::initializer_list<std::string_view> keys) {
    for (auto key : keys) {
        auto it = header.find(key);
        // A blank card counts as absent, so a later key can still supply the value.
        if (it != header.end() && !it->second.empty()) return it->second;
    }
    return std::nullopt;
}

std::optional<double> GetCardDouble(const HeaderCards& header, std::initializer_list<std::string_view> keys) {
    auto text = GetCard(header, keys);
    if (!text) return std::nullopt;
    return ParseDouble(*text);
}

std::optional<std::string> FitsImage::Get(std::initializer_list<std::string_view> keys) const {
    // A default-constructed Header dereferences to a shared empty map, so this needs no null
    // check.
    return GetCard(*Header, keys);
}

std::optional<double> FitsImage::GetDouble(std::initializer_list<std::string_view> keys) const {
    return GetCardDouble(*Header, keys);
}

double FrameResult::StarFwhm() const {
    return PsfFwhm && *PsfFwhm > 0 ? *PsfFwhm : MedianFwhm;
}

std::optional<double> FrameResult::FwhmArcsec() const {
    const double fwhm = StarFwhm();
    // Written as !(x > 0) so that NaN is rejected too; x <= 0 would let it through.
    if (!PixelScale || !(*PixelScale > 0) || !(fwhm > 0)) return std::nullopt;
    return RoundTo(fwhm * *PixelScale, 2);
}

bool FrameResult::IsLightFrame() const {
    // A frame without a type counts as light; "LIGHT" and "Light Frame" pass, "Dark" does not.
    const bool lightType = !ImageType || ImageType->empty() || StartsWithIgnoreCase(*ImageType, "light");
    const bool snapshot = Object && EqualsIgnoreCase(*Object, "Snapshot");
    return lightType && !snapshot;
}

}  // namespace qm
