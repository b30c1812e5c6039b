#pragma once
// Turns one decoded frame into a FrameResult: header facts (FrameDescribe.cpp) and the
// measurement pipeline (FrameAnalyzer.cpp).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/FitsReader.h"
#include "engine/FrameResult.h"

namespace qm {

class CnnScorer;
struct AnalysisWorkspace;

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
    // Measures a light frame: background map, sky, noise, stars, halo, FWHM, HFR, network score
    // (when a scorer is given) and weighted shapes. Errors of the scorer reach the caller.
    static FrameResult Analyze(const FitsImage& image, const std::string& path, CnnScorer* scorer);
    // Same, reusing a worker's scratch buffers.
    static FrameResult Analyze(const FitsImage& image, const std::string& path, CnnScorer* scorer,
                               AnalysisWorkspace& work);

    // One star's Gaussian-weighted shape vector.
    struct Shape {
        double E1 = 0;
        double E2 = 0;
    };
    // Weighted shapes of the n brightest unsaturated stars (fwhm in pixels sets the weight); writes
    // Star::Ellipticity, Star::Angle and Star::AdaptiveFwhm. Stars far larger than the median keep
    // NaN shapes and are left out of the list.
    static std::vector<Shape> MeasureWeightedShapes(const FitsImage& image, std::vector<Star>& stars, int n,
                                                    double fwhm);
    static std::vector<Shape> MeasureWeightedShapes(const FitsImage& image, std::vector<Star>& stars, int n,
                                                    double fwhm, AnalysisWorkspace& work);
    // Adaptive-moment FWHM in pixels of a square cut-out (edge x edge, row-major) whose centre pixel is
    // (halfEdge, halfEdge); dx, dy: centroid offset from it; firstMoment: per-axis variance measured
    // under a Gaussian weight of sigma pixels. NaN when it does not converge.
    static double AdaptiveFwhm(std::span<const double> cutOut, int edge, int halfEdge, double dx, double dy,
                               double background, double firstMoment, double sigma);

    // Frames to measure at once: the processors less keepFree, limited so that ten bytes per
    // pixel of the first frame per worker fit into half of the available memory.
    static int PlanWorkers(const std::string& firstPath, int keepFree);
    static int PlanWorkerCount(int processors, int keepFree, std::int64_t pixels, std::int64_t availableBytes);
    // Bytes measuring a frame of this footprint holds at its peak: ten per analysed pixel, and
    // four per decoded value beyond those.
    static std::int64_t FrameMemoryBytes(const FitsReader::Footprint& footprint);
    // Half of the available memory: what frames in flight may hold together (0 when unknown).
    static std::int64_t FrameMemoryBudget();
    // Processors this process may run on.
    static int ProcessorCount();
    // Physical memory, or the control group's limit when lower; 0 when unknown.
    static std::int64_t AvailableMemoryBytes();
};

}  // namespace qm
