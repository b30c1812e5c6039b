#pragma once
// Turns one decoded frame into a FrameResult: header facts (FrameDescribe.cpp) and the
// measurement pipeline (FrameAnalyzer.cpp).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/FrameResult.h"

namespace qm {

class CnnScorer;

class FrameAnalyzer {
public:
    // ---- Header facts (FrameDescribe.cpp) ----
    // New result with file and header facts filled, everything else at its defaults. The result
    // shares the image's header cards. Throws FileNotFoundException when the file has gone.
    static FrameResult Describe(const FitsImage& image, const std::string& path);
    // Texts, frame type, altitude, airmass, pixel scale and analysis binning; reads result.Path
    // for the frame-type guess.
    static void ReadHeaderInfo(const FitsImage& image, FrameResult& result);
    // "BIAS", "DARK", "FLAT", "DARKFLAT" or none, guessed from file and folder names.
    static std::optional<std::string> ImageTypeFromPath(const std::string& path);
    // A lower-case file-name token such as "300s", "gain" or "master".
    static bool IsCaptureParameter(std::string_view token);
    // Arc-seconds per analysed pixel.
    static std::optional<double> PixelScale(const FitsImage& image);
    // Altitude in degrees (1 dp) and airmass, each possibly none: from the header, else computed
    // from RA, DEC, SITELAT, SITELONG and DATE-OBS.
    static std::pair<std::optional<double>, std::optional<double>> Altitude(const FitsImage& image);

    // ---- Measurement (FrameAnalyzer.cpp) ----
    static FrameResult Analyze(const FitsImage& image, const std::string& path, CnnScorer* scorer);
};

}  // namespace qm
