/*
 * Judges a frame by cutting patches around its stars and letting a network call each one bad or
 * good. Construction reads the model bytes once, takes the input and output names from them, hands
 * them to a pool that builds the first network, then applies model.json. ScoreFrame stretches the
 * pixels, cuts patches from the stretched copy, scores them in batches on one leased network and
 * condenses the probabilities into a verdict. The settings are only read after construction, so
 * concurrent callers meet only at the pool's mutex. Leases point back to the pool, so scoring must
 * have ended before the scorer is destroyed.
 */
#include "engine/CnnScorer.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>
#include <opencv2/dnn.hpp>

#include "engine/EngineError.h"
#include "engine/Numbers.h"
#include "engine/OnnxModelInfo.h"

namespace qm {
namespace fs = std::filesystem;

namespace {

// Percentile with linear interpolation between neighbouring ranks; reorders `values`.
float PercentileOf(std::vector<float>& values, double percent) {
    if (values.empty()) return 0;
    // Fractional rank: four values at 50 percent give x = 1.5, so the result lies halfway between
    // ranks 1 and 2. Five values give exactly 2 and need no interpolation.
    const double x = percent / 100.0 * static_cast<double>(values.size() - 1);
    const auto lo = static_cast<std::size_t>(std::floor(x));
    const auto hi = static_cast<std::size_t>(std::ceil(x));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(lo), values.end());
    // Copied before the second selection, which may move another value into position lo.
    const float v = values[lo];
    if (lo == hi) return v;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(hi), values.end());
    return static_cast<float>(v + (values[hi] - v) * (x - static_cast<double>(lo)));
}

std::vector<char> ReadBytes(const fs::path& path, const char* what) {
    std::error_code ec;
    // The error_code overload does not throw, so a folder or an unreadable path is also reported
    // as not found.
    if (!fs::is_regular_file(path, ec)) throw FileNotFoundException(std::string("The ") + what + " was not found: " + path.string());
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw IOException(std::string("The ") + what + " could not be read: " + path.string());
    return bytes;
}

// Reads one integer property of model.json; absent keeps `value`.
void ReadInteger(const nlohmann::json& root, const char* key, std::int64_t min, std::int64_t max, std::int32_t& value) {
    const auto it = root.find(key);
    if (it == root.end()) return;
    // A value written as 128.0 is held as a float and is refused too.
    if (!it->is_number_integer())
        throw InvalidDataException(std::string("\"") + key + "\" in model.json must be a whole number.");
    // Positive JSON integers are held unsigned, negative ones signed; compare each in its own type.
    const bool inRange = it->is_number_unsigned()
                             ? it->get<std::uint64_t>() >= static_cast<std::uint64_t>(std::max<std::int64_t>(min, 0)) &&
                                   it->get<std::uint64_t>() <= static_cast<std::uint64_t>(max)
                             : it->get<std::int64_t>() >= min && it->get<std::int64_t>() <= max;
    if (!inRange)
        throw InvalidDataException(std::string("\"") + key + "\" in model.json must be between " + std::to_string(min) +
                                   " and " + std::to_string(max) + ".");
    // Reached only after every check, so a refused property leaves the default in place. The cast
    // loses nothing as long as callers pass bounds within 32 bits, as both do.
    value = static_cast<std::int32_t>(it->get<std::int64_t>());
}

// Flux descending, NaN last, so the order is a strict weak one even for damaged stars.
bool BrighterThan(double a, double b) { return !std::isnan(a) && (std::isnan(b) || a > b); }

}  // namespace

// Network instances shared by the threads of one scan. OpenCV's Net must never run
// forward() on two threads at once, and copies of a Net share their internals, so each
// caller leases a Net of its own. Nets are built lazily from the model bytes (read once)
// and kept for reuse; at most `limit` exist, bounding their memory by the worker count.
class CnnScorer::NetPool {
public:
    NetPool(std::vector<char> bytes, int limit) : bytes_(std::move(bytes)), limit_(limit) {}

    // Owns one net for the length of a scoring call and returns it on destruction, also when an
    // exception unwinds. Copying is deleted because two leases would give back the same net and
    // upset the pool's count.
    class Lease {
    public:
        Lease(NetPool* pool, cv::dnn::Net net) : pool_(pool), net_(std::move(net)) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { pool_->Release(std::move(net_), keep_); }
        cv::dnn::Net& operator*() { return net_; }
        // A net that failed mid-run is not trusted again.
        void Discard() { keep_ = false; }

    private:
        // Not owned; the pool must outlive each lease.
        NetPool* pool_;
        cv::dnn::Net net_;
        bool keep_ = true;
    };

    // Reads only the constant model bytes, so Acquire can run it without holding the mutex.
    // OpenCV's exception is turned into the engine's own kind for bad data.
    cv::dnn::Net Build() const {
        cv::dnn::Net net;
        try {
            net = cv::dnn::readNetFromONNX(bytes_.data(), bytes_.size());
        } catch (const cv::Exception& e) {
            throw InvalidDataException("The model could not be loaded: " + e.err);
        }
        if (net.empty()) throw InvalidDataException("The model could not be loaded: it holds no layers.");
        return net;
    }

    // Builds the first net at once, so a model that cannot load fails the construction.
    cv::dnn::Net& Warm() {
        // The returned reference points into idle_ and holds only until that vector changes; the
        // constructor uses it before another thread can reach the pool. The count rises after
        // Build, so a failed load leaves it unchanged.
        std::lock_guard lock(mutex_);
        idle_.push_back(Build());
        ++built_;
        return idle_.back();
    }

    // Takes an idle net if there is one, otherwise builds one while the limit allows, otherwise
    // blocks until a net or a build slot is released.
    std::unique_ptr<Lease> Acquire() {
        std::unique_lock lock(mutex_);
        for (;;) {
            // Tested on every pass, so a thread that was waiting when Dispose ran wakes up and
            // throws instead of waiting on.
            if (disposed_) throw std::logic_error("CnnScorer used after Dispose");
            if (!idle_.empty()) {
                cv::dnn::Net net = std::move(idle_.back());
                idle_.pop_back();
                return std::make_unique<Lease>(this, std::move(net));
            }
            if (built_ < limit_) {
                // The slot is claimed before unlocking, because building is slow and others may
                // arrive meanwhile. With a limit of 4 and 3 built, the first caller raises the
                // count to 4 and the second waits.
                ++built_;
                lock.unlock();
                try {
                    return std::make_unique<Lease>(this, Build());
                } catch (...) {
                    // Gives the claimed slot back and wakes one waiter, which may then try to
                    // build in its place.
                    lock.lock();
                    --built_;
                    available_.notify_one();
                    throw;
                }
            }
            available_.wait(lock);
        }
    }

    // Leased nets stay usable until their lease ends; Release then drops them because disposed_ is
    // set. The idle ones are swapped into a local vector, so they are destroyed after the mutex is
    // free. A second call finds nothing left to release.
    void Dispose() {
        std::vector<cv::dnn::Net> idle;
        {
            std::lock_guard lock(mutex_);
            disposed_ = true;
            built_ -= static_cast<int>(idle_.size());
            idle.swap(idle_);
        }
        // Every waiter has to wake, since each must see disposed_ and throw.
        available_.notify_all();
    }

private:
    // Takes the net by value, so one that is not kept is destroyed outside the locked block. Its
    // slot is freed, and a waiter can build a replacement.
    void Release(cv::dnn::Net net, bool keep) {
        {
            std::lock_guard lock(mutex_);
            if (keep && !disposed_) {
                idle_.push_back(std::move(net));
            } else {
                --built_;
            }
        }
        available_.notify_one();
    }

    const std::vector<char> bytes_;
    const int limit_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<cv::dnn::Net> idle_;
    // Counts idle nets, leased nets and those still being built; guarded by mutex_.
    int built_ = 0;
    bool disposed_ = false;
};

CnnScorer::CnnScorer(const fs::path& modelPath, int maxConcurrentRuns) {
    std::vector<char> bytes = ReadBytes(modelPath, "model file");
    // Must come before the bytes are moved into the pool.
    const OnnxModelInfo info = ReadOnnxModelInfo(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (info.InputNames.empty()) throw InvalidDataException("The model has no input: " + modelPath.string());
    inputName_ = info.InputNames.front();

    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    const int limit = maxConcurrentRuns > 0 ? maxConcurrentRuns : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    pool_ = std::make_unique<NetPool>(std::move(bytes), limit);
    cv::dnn::Net& first = pool_->Warm();
    // forward() without a name returns the last layer, which need not be the graph's first output.
    if (!info.OutputNames.empty() && first.getLayerId(info.OutputNames.front()) >= 0) outputName_ = info.OutputNames.front();

    std::error_code ec;
    // Made absolute so that a bare file name still yields its folder: "nets/v3/model.onnx" gives
    // "v3".
    const fs::path full = fs::absolute(modelPath, ec);
    modelName_ = (ec ? modelPath : full).parent_path().filename().string();

    const fs::path jsonPath = modelPath.parent_path() / "model.json";
    // Without the file the member defaults stand: 128 pixels, 200 patches, threshold 0.5.
    if (!fs::exists(jsonPath, ec)) return;
    const std::vector<char> text = ReadBytes(jsonPath, "model.json file");
    // The final false turns off parse exceptions; bad text comes back as a discarded value.
    const nlohmann::json root = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_discarded()) throw InvalidDataException("model.json is not valid JSON: " + jsonPath.string());
    if (!root.is_object()) throw InvalidDataException("model.json must hold a JSON object: " + jsonPath.string());
    ReadInteger(root, "patch_size", 1, kMaxPatchSize, patchSize_);
    ReadInteger(root, "max_patches", 0, INT32_MAX, maxPatches_);
    if (const auto it = root.find("bad_patch_threshold"); it != root.end()) {
        if (!it->is_number()) throw InvalidDataException("\"bad_patch_threshold\" in model.json must be a number.");
        badPatchThreshold_ = it->get<double>();
    }
}

// Defined here because unique_ptr needs the complete NetPool to delete it.
CnnScorer::~CnnScorer() { Dispose(); }

// The pool object itself stays, so later scoring reaches its disposed check and throws.
void CnnScorer::Dispose() {
    if (pool_) pool_->Dispose();
}

std::vector<float> CnnScorer::NormalizeFrame(const FitsImage& image, double x) {
    // Blank (NaN) pixels would make the percentiles meaningless; they take part in neither.
    std::vector<float> scratch;
    scratch.reserve(image.Pixels.size());
    for (float v : image.Pixels)
        if (std::isfinite(v)) scratch.push_back(v);
    const double lo = PercentileOf(scratch, 0.5);
    const double p999 = PercentileOf(scratch, 99.9);
    const double mid = PercentileOf(scratch, 50);
    // The white point is the larger of the 99.9th percentile and a multiple of the median's height
    // above black. With x = 0.1, lo = 100, mid = 110 and p999 = 150 it is max(200, 150) = 200, and
    // a median pixel becomes asinh(0.3) / asinh(3), about 0.16.
    const double hi = std::max(lo + (mid - lo) / x, p999);
    // The tiny term avoids dividing by zero on a constant frame, which then comes out all 0.
    const double range = hi - lo + 1e-9;
    const double norm = std::asinh(3.0);

    std::vector<float> out(image.Pixels.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float v = image.Pixels[i];
        if (!std::isfinite(v)) continue;  // stays 0, the stretch's black
        const double u = std::asinh(3.0 * (std::clamp<double>(v, lo, hi) - lo) / range) / norm;
        out[i] = static_cast<float>(std::clamp(u, 0.0, 1.0));
    }
    return out;
}

PatchSet CnnScorer::ExtractPatches(std::span<const float> stretched, std::int32_t width, std::int32_t height,
                                   std::span<const Star> stars, std::int32_t patchSize, std::int32_t most) {
    if (width < 0 || height < 0 || stretched.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        throw InvalidDataException("The image holds fewer pixels than its size says.");
    if (patchSize < 1) throw std::invalid_argument("patch size must be positive");

    // Sorts indices rather than stars, leaving the caller's list untouched; equal fluxes keep list
    // order.
    std::vector<std::size_t> order(stars.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return BrighterThan(stars[a].Flux, stars[b].Flux); });

    PatchSet set;
    set.Edge = patchSize;
    const std::size_t area = static_cast<std::size_t>(patchSize) * static_cast<std::size_t>(patchSize);
    // Integer division: edge 128 gives 64, so a star at column 64 reads columns 0 to 127.
    const double half = patchSize / 2;
    for (std::size_t index : order) {
        // Only patches actually cut count, so a star too near the edge gives its place to a
        // fainter one.
        if (set.Count >= most) break;
        const Star& s = stars[index];
        const double ix = std::nearbyint(s.X), iy = std::nearbyint(s.Y);
        // Written so that NaN positions fail too.
        if (!(ix - half >= 0 && iy - half >= 0 && ix + half < width && iy + half < height)) continue;
        const auto left = static_cast<std::size_t>(ix - half), top = static_cast<std::size_t>(iy - half);
        set.Values.resize(set.Values.size() + area);
        // Taken after the resize, which may move the buffer.
        float* dst = set.Values.data() + static_cast<std::size_t>(set.Count) * area;
        for (std::int32_t r = 0; r < patchSize; ++r) {
            const float* src = stretched.data() + (top + static_cast<std::size_t>(r)) * static_cast<std::size_t>(width) + left;
            std::copy(src, src + patchSize, dst + static_cast<std::size_t>(r) * static_cast<std::size_t>(patchSize));
        }
        ++set.Count;
    }
    return set;
}

std::vector<float> CnnScorer::Score(const PatchSet& patches, std::int32_t batchSize) const {
    std::vector<float> probabilities;
    if (patches.Count == 0) return probabilities;
    if (batchSize < 1) throw std::invalid_argument("batch size must be positive");
    probabilities.reserve(static_cast<std::size_t>(patches.Count));

    const std::int32_t p = patches.Edge;
    const std::size_t area = static_cast<std::size_t>(p) * static_cast<std::size_t>(p);
    // One net serves all batches of the call. It is leased after the empty check, so a frame
    // without patches never waits for one.
    const auto lease = pool_->Acquire();
    cv::dnn::Net& net = **lease;
    try {
        for (std::int32_t start = 0; start < patches.Count; start += batchSize) {
            // The last batch may be shorter: 200 patches in batches of 64 run as 64, 64, 64 and 8.
            const std::int32_t n = std::min(batchSize, patches.Count - start);
            // Batch, channel, row, column. The network takes three channels, so each grey patch is
            // copied into all of them.
            const int shape[4] = {n, 3, p, p};
            cv::Mat blob(4, shape, CV_32F);
            auto* dst = blob.ptr<float>();
            for (std::int32_t i = 0; i < n; ++i) {
                const auto patch = patches.Patch(start + i);
                for (int c = 0; c < 3; ++c)
                    std::copy(patch.begin(), patch.end(), dst + (static_cast<std::size_t>(i) * 3 + static_cast<std::size_t>(c)) * area);
            }
            net.setInput(blob, inputName_);
            const cv::Mat out = outputName_.empty() ? net.forward() : net.forward(outputName_);
            // Checked before reading, since the loop below indexes two floats per patch.
            if (out.type() != CV_32F || out.dims < 2 || out.size[0] != n || out.total() != static_cast<std::size_t>(n) * 2) {
                lease->Discard();
                throw InvalidDataException("The model's first output is not two class scores per patch.");
            }
            const auto* scores = out.ptr<float>();
            for (std::int32_t i = 0; i < n; ++i) {
                const double a = scores[2 * i], b = scores[2 * i + 1];
                if (!std::isfinite(a) || !std::isfinite(b)) {
                    lease->Discard();
                    throw InvalidDataException("The model returned a class score that is not a finite number.");
                }
                // Softmax with the larger score subtracted first, so exp cannot overflow. Scores
                // 1000 and 1002 become exp(-2) = 0.135 and 1, giving 0.88 for the second class,
                // the bad one.
                const double m = std::max(a, b);
                const double eb = std::exp(b - m), ea = std::exp(a - m);
                probabilities.push_back(static_cast<float>(eb / (eb + ea)));
            }
        }
    } catch (const cv::Exception& e) {
        lease->Discard();
        throw InvalidDataException("The model could not score the star patches: " + e.err);
    }
    return probabilities;
}

void CnnScorer::ScoreFrame(const CnnScorer& scorer, const FitsImage& image, FrameResult& result) {
    // result.Stars must be set beforehand, as it is dereferenced here.
    const PatchSet patches = ExtractPatches(NormalizeFrame(image, 0.1), image.Width, image.Height, *result.Stars,
                                            scorer.patchSize_, scorer.maxPatches_);
    result.CnnPatches = patches.Count;
    result.CnnModel = scorer.modelName_;
    result.CnnStretch = kStretchVersion;
    // Also the outcome when max_patches is 0; the fraction and mean are left as they were.
    if (patches.Count == 0) {
        result.CnnVerdict = "unknown";
        return;
    }
    SummarizeScores(scorer.Score(patches, 64), scorer.badPatchThreshold_, result);
}

void CnnScorer::SummarizeScores(std::span<const float> p, double badPatchThreshold, FrameResult& result) {
    if (p.empty()) return;
    // The 0.5 here is the per-patch decision, not the frame threshold below.
    const auto bad = std::count_if(p.begin(), p.end(), [](float v) { return v > 0.5f; });
    // The verdict below compares this rounded fraction, strictly: 4 bad of 8 gives 0.5, which at
    // threshold 0.5 is still "good", while 5 of 8 gives 0.625 and "bad".
    result.CnnBadFraction = RoundTo(static_cast<double>(bad) / static_cast<double>(p.size()), 3);
    const double sum = std::accumulate(p.begin(), p.end(), 0.0);
    result.CnnMeanBadProb = RoundTo(static_cast<double>(static_cast<float>(sum / static_cast<double>(p.size()))), 3);
    result.CnnVerdict = *result.CnnBadFraction > badPatchThreshold ? "bad" : "good";
}

}  // namespace qm
