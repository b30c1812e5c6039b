#include "engine/SessionKeys.h"

#include <algorithm>
#include <cmath>

#include "engine/Numbers.h"

namespace qm {

namespace {

constexpr char kUnitSeparator = '\x1F';
// No zone is further from UTC than 14 hours.
constexpr double kMaxOffsetMinutes = 14 * 60;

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

std::optional<std::int32_t> SessionKeys::SiteOffsetMinutes(const FrameResult& frame) {
    const HeaderCards& header = frame.Header.get();
    const auto dateObs = GetCard(header, {"DATE-OBS"});
    const auto dateLoc = GetCard(header, {"DATE-LOC"});
    if (dateObs && dateLoc) {
        const auto obs = ParseDateTime(*dateObs);
        const auto loc = ParseDateTime(*dateLoc);
        if (obs && loc) {
            const double minutes = static_cast<double>(loc->Clock - obs->Utc()) / (60.0 * kTicksPerSecond);
            const double quarters = std::nearbyint(minutes / 15.0);  // ties to even
            if (std::abs(quarters * 15) <= kMaxOffsetMinutes) return static_cast<std::int32_t>(quarters) * 15;
        }
    }
    if (const auto longitude = GetCardDouble(header, {"SITELONG"}); longitude && std::isfinite(*longitude)) {
        // A site written 0..360 east is the same place as -180..180.
        const double east = std::remainder(*longitude, 360.0);
        return static_cast<std::int32_t>(std::nearbyint(east / 15.0)) * 60;
    }
    return std::nullopt;
}

std::string SessionKeys::Night(const FrameResult& frame) {
    const std::string_view text = frame.DateObs ? std::string_view(*frame.DateObs) : std::string_view();
    if (const auto parsed = ParseDateTime(text)) {
        // The date text is DATE-LOC when the header has no DATE-OBS: local time already.
        const HeaderCards& header = frame.Header.get();
        const bool local = !GetCard(header, {"DATE-OBS"}) && GetCard(header, {"DATE-LOC"});
        const std::optional<std::int32_t> offset = local ? std::nullopt : SiteOffsetMinutes(frame);
        const Ticks clock = offset ? parsed->Utc() + static_cast<Ticks>(*offset) * 60 * kTicksPerSecond : parsed->Clock;
        const Ticks shifted = clock - 12 * kTicksPerHour;
        // A moment at the very ends of the calendar has no night to write; group it by its text.
        if (shifted >= kMinTicks && shifted <= kMaxTicks) return FormatDate(shifted);
    }
    const auto head = FirstCharacters(text, 10);
    return head ? std::string(*head) : std::string();
}

std::string SessionKeys::SessionKey(const FrameResult& frame) {
    const auto text = [](const std::optional<std::string>& part) {
        return part ? std::string_view(*part) : std::string_view();
    };
    return SessionKey(text(frame.Instrument), text(frame.Object), text(frame.Filter), text(frame.ExpTime), Night(frame));
}

std::string SessionKeys::SessionKey(std::string_view instrument, std::string_view object, std::string_view filter,
                                    std::string_view expTime, std::string_view night) {
    std::string key;
    key.reserve(instrument.size() + object.size() + filter.size() + expTime.size() + night.size() + 4);
    for (const std::string_view part : {instrument, object, filter, expTime}) {
        key += part;
        key += kUnitSeparator;
    }
    key += night;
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
