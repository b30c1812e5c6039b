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

// A card's text trimmed, without the apostrophes of a FITS string a hand-made header may keep.
std::optional<std::string> CardText(const HeaderCards& header, std::string_view key) {
    const auto value = GetCard(header, {key});
    if (!value) return std::nullopt;
    return std::string(Unquoted(*value));
}

// "yyyy-MM-dd" alone: a date that says nothing of the time of day.
bool IsDateOnly(std::string_view text) { return TrimBlanks(text).size() == 10; }

}  // namespace

std::optional<ParsedDateTime> SessionKeys::ObservedAt(std::string_view dateObs, const HeaderCards& header) {
    auto parsed = ParseDateTime(dateObs);
    if (!parsed || !IsDateOnly(dateObs)) return parsed;
    const auto timeObs = CardText(header, "TIME-OBS");
    if (!timeObs || timeObs->empty()) return std::nullopt;
    // The one reader of dates reads the two halves together, so TIME-OBS takes exactly the
    // times DATE-OBS would.
    return ParseDateTime(std::string(TrimBlanks(dateObs)) + 'T' + *timeObs);
}

std::optional<SessionKeys::SiteOffset> SessionKeys::SiteOffsetOf(const FrameResult& frame) {
    const HeaderCards& header = frame.Header.get();
    const auto dateObs = CardText(header, "DATE-OBS");
    const auto obs = dateObs ? ObservedAt(*dateObs, header) : std::nullopt;
    if (const auto dateLoc = CardText(header, "DATE-LOC"); obs && dateLoc && !IsDateOnly(*dateLoc)) {
        if (const auto loc = ParseDateTime(*dateLoc)) {
            const double minutes = static_cast<double>(loc->Clock - obs->Utc()) / (60.0 * kTicksPerSecond);
            const double quarters = std::nearbyint(minutes / 15.0);  // ties to even
            if (std::abs(quarters * 15) <= kMaxOffsetMinutes) return SiteOffset{static_cast<std::int32_t>(quarters) * 15, OffsetSource::Header};
        }
    }
    // A zone written in DATE-OBS is the site's clock, as in DATE-LOC; UTC's own (Z, +00:00) is
    // how many programs say "this is UTC" and tells nothing of the site.
    if (obs && obs->OffsetMinutes && *obs->OffsetMinutes != 0) return SiteOffset{*obs->OffsetMinutes, OffsetSource::Header};
    if (const auto longitude = ParseDouble(CardText(header, "SITELONG").value_or(std::string())); longitude && std::isfinite(*longitude)) {
        // A site written 0..360 east is the same place as -180..180.
        const double east = std::remainder(*longitude, 360.0);
        return SiteOffset{static_cast<std::int32_t>(std::nearbyint(east / 15.0)) * 60, OffsetSource::Longitude};
    }
    return std::nullopt;
}

std::optional<std::int32_t> SessionKeys::SiteOffsetMinutes(const FrameResult& frame) {
    const auto offset = SiteOffsetOf(frame);
    return offset ? std::optional<std::int32_t>(offset->Minutes) : std::nullopt;
}

std::optional<SessionKeys::SiteTime> SessionKeys::Time(const FrameResult& frame) {
    if (!frame.DateObs) return std::nullopt;
    constexpr Ticks kMinute = 60 * kTicksPerSecond;
    const HeaderCards& header = frame.Header.get();
    SiteTime time;
    const auto use = [&](const std::optional<SiteOffset>& offset) {
        if (!offset) return;
        time.OffsetMinutes = offset->Minutes;
        time.Source = offset->Source;
    };
    if (!GetCard(header, {"DATE-OBS"}) && GetCard(header, {"DATE-LOC"}) == frame.DateObs) {
        // The date text is DATE-LOC: local time already.
        const auto parsed = ParseDateTime(*frame.DateObs);
        if (!parsed || IsDateOnly(*frame.DateObs)) return std::nullopt;
        time.Clock = parsed->Clock;
        if (parsed->OffsetMinutes) {
            use(SiteOffset{*parsed->OffsetMinutes, OffsetSource::Header});
        } else {
            use(SiteOffsetOf(frame));
            time.UtcEstimated = time.Source == OffsetSource::Longitude;
        }
        if (time.OffsetMinutes) time.Utc = time.Clock - static_cast<Ticks>(*time.OffsetMinutes) * kMinute;
    } else {
        const auto parsed = ObservedAt(*frame.DateObs, header);
        if (!parsed) return std::nullopt;
        time.Utc = parsed->Utc();
        use(SiteOffsetOf(frame));
        time.Clock = time.OffsetMinutes ? *time.Utc + static_cast<Ticks>(*time.OffsetMinutes) * kMinute : parsed->Clock;
    }
    // A moment moved past either end of the calendar is no moment.
    if (time.Utc && (*time.Utc < kMinTicks || *time.Utc > kMaxTicks)) time.Utc.reset();
    if (!time.Utc) {
        time.OffsetMinutes.reset();
        time.Source.reset();
        time.UtcEstimated = false;
    }
    if (time.Clock < kMinTicks || time.Clock > kMaxTicks) return std::nullopt;
    return time;
}

std::string SessionKeys::Night(const FrameResult& frame) {
    if (const auto time = Time(frame)) {
        const Ticks shifted = time->Clock - 12 * kTicksPerHour;
        // A moment at the very ends of the calendar has no night to write; group it by its text.
        if (shifted >= kMinTicks && shifted <= kMaxTicks) return FormatDate(shifted);
    }
    const std::string_view text = frame.DateObs ? std::string_view(*frame.DateObs) : std::string_view();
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
