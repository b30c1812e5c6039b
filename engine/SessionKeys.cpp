#include "engine/SessionKeys.h"

#include <algorithm>
#include <cmath>

#include "engine/Numbers.h"

namespace qm {

namespace {

constexpr char kUnitSeparator = '\x1F';

// The first `count` characters, never cutting a UTF-8 sequence; none when the text is shorter.
std::optional<std::string_view> FirstCharacters(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
        if (seen == count) return text.substr(0, i);
        ++seen;
    }
    if (seen == count) return text;
    return std::nullopt;
}

}  // namespace

std::string SessionKeys::Night(std::string_view dateObs, const TimeZone& zone) {
    if (const auto parsed = ParseDateTime(dateObs)) {
        const Ticks shifted = parsed->Local(zone) - 12 * kTicksPerHour;
        // A moment at the very ends of the calendar has no night to write; group it by its text.
        if (shifted >= kMinTicks && shifted <= kMaxTicks) return FormatDate(shifted);
    }
    const auto head = FirstCharacters(dateObs, 10);
    return head ? std::string(*head) : std::string();
}

std::string SessionKeys::SessionKey(const FrameResult& frame) {
    return SessionKey(frame, TimeZone::Process());
}

std::string SessionKeys::SessionKey(const FrameResult& frame, const TimeZone& zone) {
    std::string key;
    for (const auto* part : {&frame.Instrument, &frame.Object, &frame.Filter, &frame.ExpTime}) {
        if (*part) key += **part;
        key += kUnitSeparator;
    }
    key += Night(frame.DateObs.value_or(std::string()), zone);
    return key;
}

std::string SessionKeys::FilterKey(const FrameResult& frame) {
    return ToUpperAscii(TrimBlanks(frame.Filter.value_or(std::string())));
}

std::optional<double> SessionKeys::ZenithFwhm(const FrameResult& frame, double floorArcsec) {
    const auto fwhm = frame.FwhmArcsec();
    if (!fwhm || !(*fwhm > 0)) return std::nullopt;
    const double f = *fwhm;
    if (!(frame.Airmass && *frame.Airmass > 1)) return f;
    const double floor = std::isfinite(floorArcsec) ? floorArcsec : 0.0;
    const double c = std::pow(std::min(*frame.Airmass, 3.0), 0.6);
    const double g = std::min(std::sqrt(std::max(f * f - floor * floor, 0.0)), 5 * c);
    return std::sqrt(f * f - g * g + g * g / (c * c));
}

}  // namespace qm
