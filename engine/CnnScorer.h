#pragma once
// Scores star patches of a frame with a small classification network (ONNX) and fills
// the network members of FrameResult. One scorer serves every worker of a scan at once.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/FrameResult.h"

namespace qm {

// Square grey patches, one after the other, each Edge * Edge floats row by row.
struct PatchSet {
    std::int32_t Edge = 0;
    std::int32_t Count = 0;
    std::vector<float> Values;

    std::span<const float> Patch(std::int32_t i) const {
        const std::size_t n = static_cast<std::size_t>(Edge) * static_cast<std::size_t>(Edge);
        return std::span<const float>(Values).subspan(static_cast<std::size_t>(i) * n, n);
    }
};

class CnnScorer {
public:
    // Loads the model and the optional "model.json" beside it. At most `maxConcurrentRuns`
    // network instances are ever built (one per thread scoring at the same moment);
    // 0 means one per hardware thread. Raises EngineError kinds on a missing or bad model.
    explicit CnnScorer(const std::filesystem::path& modelPath, int maxConcurrentRuns = 0);
    ~CnnScorer();
    CnnScorer(const CnnScorer&) = delete;
    CnnScorer& operator=(const CnnScorer&) = delete;

    const std::string& InputName() const { return inputName_; }
    const std::string& ModelName() const { return modelName_; }  // folder holding the model; "" when none
    std::int32_t PatchSize() const { return patchSize_; }        // patch edge, pixels
    std::int32_t MaxPatches() const { return maxPatches_; }
    double BadPatchThreshold() const { return badPatchThreshold_; }

    // Fills CnnPatches, CnnModel, CnnStretch, CnnVerdict and, when a patch was scored,
    // CnnBadFraction and CnnMeanBadProb. Safe to call from many threads at once.
    static void ScoreFrame(const CnnScorer& scorer, const FitsImage& image, FrameResult& result);
    void ScoreFrame(const FitsImage& image, FrameResult& result) const { ScoreFrame(*this, image, result); }

    // Releases the network instances. Scoring afterwards is a programming error.
    void Dispose();

    // Asinh stretch of the frame's pixels to 0..1 (the network's input normalisation).
    static std::vector<float> NormalizeFrame(const FitsImage& image, double x);
    // Patches around the brightest stars that fit whole into the frame, brightest first.
    static PatchSet ExtractPatches(std::span<const float> stretched, std::int32_t width, std::int32_t height,
                                   std::span<const Star> stars, std::int32_t patchSize, std::int32_t most);
    // Bad-class probability of each patch, running the network on runs of `batchSize` patches.
    std::vector<float> Score(const PatchSet& patches, std::int32_t batchSize) const;
    // Fills CnnBadFraction, CnnMeanBadProb and CnnVerdict from at least one bad probability.
    static void SummarizeScores(std::span<const float> probabilities, double badPatchThreshold, FrameResult& result);

    // Version of NormalizeFrame stored with scored results.
    static constexpr std::int32_t kStretchVersion = 2;
    // Largest "patch_size" accepted from model.json.
    static constexpr std::int32_t kMaxPatchSize = 1024;

private:
    class NetPool;
    std::unique_ptr<NetPool> pool_;
    std::string inputName_;
    std::string outputName_;
    std::string modelName_;
    std::int32_t patchSize_ = 128;
    std::int32_t maxPatches_ = 200;
    double badPatchThreshold_ = 0.5;
};

}  // namespace qm
