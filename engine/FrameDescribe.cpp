// Header facts of a frame: what a FrameResult can say without looking at the pixels.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <system_error>
#include <tuple>
#include <vector>

#include "engine/DateTime.h"
#include "engine/EngineError.h"
#include "engine/FrameAnalyzer.h"
#include "engine/Numbers.h"
#include "engine/FitsReader.h"
#include "engine/SessionKeys.h"
#include "engine/SkyGeometry.h"

namespace qm {

namespace {

// A header number that is usable in arithmetic; "NaN" and "Infinity" parse but say nothing.
std::optional<double> FiniteCard(const FitsImage& image, std::initializer_list<std::string_view> keys) {
    // Absent and non-finite values both come back as none, so a caller that must tell them apart
    // has to ask GetDouble itself, as PixelScale does.
    auto v = image.GetDouble(keys);
    if (v && !std::isfinite(*v)) return std::nullopt;
    return v;
}

// The text fields of a FrameResult use an empty string for a missing card, not none.
std::string TextOrEmpty(const FitsImage& image, std::initializer_list<std::string_view> keys) {
    return image.Get(keys).value_or(std::string());
}

// Lower-case pieces of a name, cut at underscore, hyphen, blank and dot. Runs of separators yield
// no empty tokens: "Dark__300s" gives "dark", "300s".
std::vector<std::string> Tokens(std::string_view name) {
    std::vector<std::string> tokens;
    std::string current;
    for (char c : ToLowerAscii(name)) {
        if (c == '_' || c == '-' || c == ' ' || c == '.') {
            // The move leaves the string in an unspecified state; the clear that follows makes it
            // reusable.
            if (!current.empty()) tokens.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) tokens.push_back(std::move(current));
    return tokens;
}

// Matches whole lower-case tokens only, so "flatness" is no flat. The result is one of the four
// upper-case type names.
std::optional<std::string> FrameTypeWord(std::string_view token) {
    static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
        {"bias", "BIAS"},         {"biases", "BIAS"},        {"offset", "BIAS"},   {"offsets", "BIAS"},
        {"dark", "DARK"},         {"darks", "DARK"},         {"flat", "FLAT"},     {"flats", "FLAT"},
        {"darkflat", "DARKFLAT"}, {"darkflats", "DARKFLAT"}, {"flatdark", "DARKFLAT"}, {"flatdarks", "DARKFLAT"},
    };
    for (const auto& [word, type] : kWords)
        if (token == word) return std::string(type);
    return std::nullopt;
}

// The error-code overload lets each failure be mapped to the engine's own exception. A directory
// or a broken parent path counts as a file not found.
std::int64_t FileLength(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec) return static_cast<std::int64_t>(size);
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
        ec == std::errc::is_a_directory)
        throw FileNotFoundException("Could not find file '" + path + "'.");
    if (ec == std::errc::permission_denied) throw UnauthorizedAccessException("Access to the path '" + path + "' is denied.");
    throw IOException(ec.message() + " : '" + path + "'");
}

}  // namespace

FrameResult FrameAnalyzer::Describe(const FitsImage& image, const std::string& path) {
    FrameResult result;
    result.Path = path;
    result.FileSize = FileLength(path);
    result.Header = image.Header;
    result.Width = image.Width;
    result.Height = image.Height;
    if (auto bitpix = image.Get({"BITPIX"})) result.BitDepth = ParseInt32(*bitpix);
    // Must come after Path is set, because the frame-type guess reads it.
    ReadHeaderInfo(image, result);
    return result;
}

void FrameAnalyzer::ReadHeaderInfo(const FitsImage& image, FrameResult& result) {
    result.Instrument = TextOrEmpty(image, {"INSTRUME"});
    result.Object = TextOrEmpty(image, {"OBJECT"});
    result.Filter = TextOrEmpty(image, {"FILTER"});
    result.ExpTime = TextOrEmpty(image, {"EXPTIME", "EXPOSURE"});
    result.DateObs = TextOrEmpty(image, {"DATE-OBS", "DATE-LOC"});
    result.PierSide = TextOrEmpty(image, {"PIERSIDE"});
    auto type = image.Get({"IMAGETYP", "FRAMETYP"});
    // The path is consulted only when neither header card gives a value; a header type wins over
    // any folder name.
    if (!type) type = ImageTypeFromPath(result.Path);
    result.ImageType = type.value_or(std::string());
    std::tie(result.Altitude, result.Airmass) = Altitude(image);
    result.PixelScale = PixelScale(image);
    result.AnalysisBin = FitsReader::AnalysisBin(image);
}

std::optional<std::string> FrameAnalyzer::ImageTypeFromPath(const std::string& path) {
    if (path.empty()) return std::nullopt;
    std::filesystem::path current(path);

    // The file name speaks only in the form "<type>_<capture parameter>...", so a light frame
    // named after its target is not mistaken for a calibration frame.
    const auto fileTokens = Tokens(current.stem().string());
    // Both tokens must fit: "dark_300s" is a DARK, while "dark_nebula" falls through to the
    // folders.
    if (fileTokens.size() >= 2 && IsCaptureParameter(fileTokens[1]))
        if (auto type = FrameTypeWord(fileTokens[0])) return type;

    // Folders speak only when their whole name is one word ("Flats", not "Flat Darks").
    for (int level = 0; level < 3; ++level) {
        // Stops at the root, whose parent is itself, and at the empty path left once a relative
        // path is used up. Otherwise the three nearest folders are tried, nearest first.
        if (!current.has_relative_path()) break;
        current = current.parent_path();
        const auto folderTokens = Tokens(current.filename().string());
        if (folderTokens.size() == 1)
            if (auto type = FrameTypeWord(folderTokens[0])) return type;
    }
    return std::nullopt;
}

bool FrameAnalyzer::IsCaptureParameter(std::string_view token) {
    if (token.empty()) return false;
    // A leading digit is enough, so "300s" and "2x2" both pass.
    if (token.front() >= '0' && token.front() <= '9') return true;
    return token == "exp" || token == "exposure" || token == "gain" || token == "bin" || token == "stack" ||
           token == "master";
}

std::optional<double> FrameAnalyzer::PixelScale(const FitsImage& image) {
    const auto focal = FiniteCard(image, {"FOCALLEN"});
    auto pixel = FiniteCard(image, {"XPIXSZ"});
    // PIXSIZE1 steps in only when XPIXSZ gives no number at all. An XPIXSZ of NaN leaves the pixel
    // size, and so the scale, unknown.
    if (!image.GetDouble({"XPIXSZ"})) pixel = FiniteCard(image, {"PIXSIZE1"});
    if (!focal || !pixel || !(*focal > 0) || !(*pixel > 0)) return std::nullopt;
    const auto xbin = FiniteCard(image, {"XBINNING"});
    // A missing, zero or negative XBINNING counts as unbinned.
    const double binning = xbin && *xbin > 0 ? *xbin : 1.0;
    // 206.265 converts microns over millimetres to arc-seconds. A 3.76 micron pixel at 1000 mm,
    // with both binnings 1, gives 0.7756.
    return RoundTo(FitsReader::AnalysisBin(image) * (*pixel * 206.265 * binning / *focal), 4);
}

std::pair<std::optional<double>, std::optional<double>> FrameAnalyzer::Altitude(const FitsImage& image) {
    std::optional<double> altitude = FiniteCard(image, {"CENTALT", "OBJCTALT", "ALTITUDE", "ALT-OBJ"});
    std::optional<double> airmass = FiniteCard(image, {"AIRMASS"});

    if (!altitude) {
        const auto ra = FiniteCard(image, {"RA"});
        const auto dec = FiniteCard(image, {"DEC"});
        const auto lat = FiniteCard(image, {"SITELAT"});
        const auto lon = FiniteCard(image, {"SITELONG"});
        // DATE-OBS only (its time in TIME-OBS when it is a date alone): DATE-LOC is local time
        // and would put the sky hours off, and a date without a time is no moment at all.
        const auto when = image.Get({"DATE-OBS"});
        const auto parsed = when ? SessionKeys::ObservedAt(*when, image.Header.get()) : std::nullopt;
        // All four coordinates and the moment are needed; with one missing the altitude stays
        // none, and no airmass is derived.
        if (ra && dec && lat && lon && parsed)
            altitude = RoundTo(Sky::Altitude(parsed->Utc(), *ra, *dec, *lat, *lon), 1);
    }
    // The plane-parallel estimate 1/sin(altitude): 30 degrees gives 2.0. It grows without bound
    // towards the horizon and turns negative below it, hence the limit of 3 degrees. A finite
    // header airmass is kept as it stands.
    if (altitude && !airmass && *altitude > 3) airmass = RoundTo(1.0 / std::sin(*altitude * (std::numbers::pi / 180.0)), 3);
    // A header altitude is rounded only here, after the airmass was derived from its full
    // precision.
    return {RoundTo(altitude, 1), airmass};
}

}  // namespace qm
