// measure_frames [--threads N] [--digest] [--cache DB] [--judge] FILE...
// Measures each file as the scan does (read, describe, and analyse a light frame) and prints one
// JSON line per file: the result's scalar members, "ms" (wall time for that file) and, with
// --digest, the decoded image's size and the SHA-256 of its pixels as little-endian float32.
// A file that fails prints its error text under "Error"; the others are still measured.
// --cache DB looks each file up in the scan cache at DB first, as a scan with metrics on does,
// stores what it measures there and adds "cached" to every line. --judge judges the light frames
// with the "Balanced" profile after all are measured and adds their reasons and warnings.
#include <tbb/enumerable_thread_specific.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cache/ScanCache.h"

#include "engine/AnalysisWorkspace.h"
#include "engine/EngineError.h"
#include "engine/FitsReader.h"
#include "engine/FrameAnalyzer.h"
#include "engine/Numbers.h"
#include "engine/RuleSettings.h"
#include "engine/SessionRules.h"
#include "shell/ScreeningProfile.h"

namespace {

using nlohmann::ordered_json;

// FIPS 180-4 SHA-256, enough for a digest of the decoded pixels.
class Sha256 {
public:
    void Update(const std::uint8_t* data, std::size_t size) {
        length_ += size;
        while (size > 0) {
            const std::size_t take = std::min(size, 64 - used_);
            std::memcpy(block_.data() + used_, data, take);
            used_ += take;
            data += take;
            size -= take;
            if (used_ == 64) {
                Compress(block_.data());
                used_ = 0;
            }
        }
    }
    std::string HexDigest() {
        const std::uint64_t bits = length_ * 8;
        const std::uint8_t one = 0x80, zero = 0;
        Update(&one, 1);
        while (used_ != 56) Update(&zero, 1);
        std::uint8_t tail[8];
        for (int i = 0; i < 8; ++i) tail[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
        Update(tail, 8);
        std::string hex;
        char buf[9];
        for (std::uint32_t v : h_) {
            std::snprintf(buf, sizeof buf, "%08x", v);
            hex += buf;
        }
        return hex;
    }

private:
    static std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
    void Compress(const std::uint8_t* p) {
        static constexpr std::uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
            0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
            0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
            0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
            0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
            0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
            0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = std::uint32_t(p[4 * i]) << 24 | std::uint32_t(p[4 * i + 1]) << 16 |
                   std::uint32_t(p[4 * i + 2]) << 8 | std::uint32_t(p[4 * i + 3]);
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const std::uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h_[0] += a; h_[1] += b; h_[2] += c; h_[3] += d; h_[4] += e; h_[5] += f; h_[6] += g; h_[7] += h;
    }

    std::array<std::uint32_t, 8> h_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<std::uint8_t, 64> block_{};
    std::size_t used_ = 0;
    std::uint64_t length_ = 0;
};

std::string PixelDigest(const std::vector<float>& pixels) {
    static_assert(std::endian::native == std::endian::little, "digest assumes little-endian floats");
    Sha256 sha;
    sha.Update(reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size() * sizeof(float));
    return sha.HexDigest();
}

template <class T>
ordered_json Optional(const std::optional<T>& v) {
    return v ? ordered_json(*v) : ordered_json(nullptr);
}

// The result's scalar members in declaration order (lists, header, stars and map left out).
ordered_json ScalarMembers(const qm::FrameResult& r) {
    ordered_json j;
    j["Path"] = r.Path;
    j["NStars"] = r.NStars;
    j["UnsaturatedStars"] = r.UnsaturatedStars;
    j["MedianFwhm"] = r.MedianFwhm;
    j["PsfFwhm"] = Optional(r.PsfFwhm);
    j["AnalysisBin"] = r.AnalysisBin;
    j["Measured"] = r.Measured;
    j["MedianHfr"] = r.MedianHfr;
    j["HfrStDev"] = r.HfrStDev;
    j["HfrStars"] = r.HfrStars;
    j["CoherentEllip"] = r.CoherentEllip;
    j["PixelScale"] = Optional(r.PixelScale);
    j["FwhmArcsec"] = Optional(r.FwhmArcsec());
    j["TrailAngle"] = r.TrailAngle;
    j["WEllipMedian"] = r.WEllipMedian;
    j["NShapeStars"] = r.NShapeStars;
    j["SkyLevel"] = r.SkyLevel;
    j["Error"] = Optional(r.Error);
    j["Instrument"] = Optional(r.Instrument);
    j["Object"] = Optional(r.Object);
    j["Filter"] = Optional(r.Filter);
    j["ExpTime"] = Optional(r.ExpTime);
    j["DateObs"] = Optional(r.DateObs);
    j["PierSide"] = Optional(r.PierSide);
    j["Altitude"] = Optional(r.Altitude);
    j["Airmass"] = Optional(r.Airmass);
    j["ImageType"] = Optional(r.ImageType);
    j["Width"] = r.Width;
    j["Height"] = r.Height;
    j["BitDepth"] = Optional(r.BitDepth);
    j["Verdict"] = r.Verdict;
    j["RejectedFor"] = static_cast<std::int32_t>(r.RejectedFor);
    j["Unusable"] = r.Unusable;
    j["FileSize"] = r.FileSize;
    j["FwhmRatio"] = Optional(r.FwhmRatio);
    j["HaloSpread"] = Optional(r.HaloSpread);
    j["HaloRatio"] = Optional(r.HaloRatio);
    j["RigFwhmRatio"] = Optional(r.RigFwhmRatio);
    j["StarRatio"] = Optional(r.StarRatio);
    j["CloudGlow"] = Optional(r.CloudGlow);
    j["Transparency"] = Optional(r.Transparency);
    j["TransparencyLoss"] = Optional(r.TransparencyLoss);
    j["SkyRatio"] = Optional(r.SkyRatio);
    j["SessionSize"] = r.SessionSize;
    j["SessionUnchecked"] = r.SessionUnchecked;
    j["CloudUnchecked"] = r.CloudUnchecked;
    j["BackgroundNoise"] = r.BackgroundNoise;
    j["CnnBadFraction"] = Optional(r.CnnBadFraction);
    j["CnnMeanBadProb"] = Optional(r.CnnMeanBadProb);
    j["CnnPatches"] = r.CnnPatches;
    j["CnnVerdict"] = Optional(r.CnnVerdict);
    j["CnnModel"] = Optional(r.CnnModel);
    j["CnnStretch"] = r.CnnStretch;
    j["IsLightFrame"] = r.IsLightFrame();
    return j;
}

struct Options {
    int Threads = 1;
    bool Digest = false;
    bool Judge = false;
    std::optional<std::string> CachePath;
};

// One file's outcome; the line is written only after judging, which needs every result.
struct Outcome {
    std::string Path;
    std::shared_ptr<qm::FrameResult> Result;  // null when the file failed
    std::string Error;                        // "Kind: message" of a failed file
    std::optional<ordered_json> Digest;
    bool Cached = false;
    double Ms = 0;
};

// What one worker keeps from frame to frame, as a scan worker does: the pixel buffer and the
// analysis scratch, so a run of frames does not touch fresh memory for every frame.
struct Worker {
    qm::FitsImage Image;
    qm::AnalysisWorkspace Work;
};

Outcome MeasureOne(const std::string& path, const Options& options, qm::ScanCache* cache, Worker& worker) {
    const auto start = std::chrono::steady_clock::now();
    Outcome o;
    o.Path = path;
    try {
        // A scan with metrics on and no network model asks for a measured frame only.
        if (cache) o.Result = cache->TryGet(path, true, false, std::nullopt);
        o.Cached = o.Result != nullptr;
        qm::FitsImage& image = worker.Image;
        bool read = false;
        if (!o.Result) {
            // Taken before reading, so a file changed meanwhile is not stored under the new identity.
            const auto observed = cache ? qm::ScanCache::Identify(path) : std::nullopt;
            qm::FitsReader::Read(path, image);
            read = true;
            qm::FrameResult result = qm::FrameAnalyzer::Describe(image, path);
            if (result.IsLightFrame()) result = qm::FrameAnalyzer::Analyze(image, path, nullptr, worker.Work);
            o.Result = std::make_shared<qm::FrameResult>(std::move(result));
            if (cache && observed) cache->Put(*o.Result, false, *observed);
        }
        if (options.Digest) {
            // A cached measurement still needs the pixels for their digest.
            if (!read) qm::FitsReader::Read(path, image);
            o.Digest = ordered_json{{"Width", image.Width}, {"Height", image.Height}, {"Sha256", PixelDigest(image.Pixels)}};
        }
    } catch (const std::exception& e) {
        o.Result = nullptr;
        o.Error = qm::DescribeError(e);
    }
    o.Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return o;
}

std::string Line(const Outcome& o, const Options& options) {
    ordered_json j;
    if (o.Result) {
        j = ScalarMembers(*o.Result);
        if (options.Judge) {
            j["Reasons"] = o.Result->Reasons;
            j["Warnings"] = o.Result->Warnings;
        }
        if (o.Digest) j["Digest"] = *o.Digest;
    } else {
        j["Path"] = o.Path;
        j["Error"] = o.Error;
    }
    if (options.CachePath) j["cached"] = o.Cached;
    j["ms"] = qm::RoundTo(o.Ms, 1);
    return j.dump();
}

// The "Balanced" profile's thresholds as a judging pass takes them; every other field keeps its
// default and all four switchable reason classes reject.
qm::RuleSettings BalancedSettings() {
    const auto& builtIns = qm::ScreeningProfile::BuiltIns();
    const auto it = std::find_if(builtIns.begin(), builtIns.end(), [](const auto& p) { return p.Name == "Balanced"; });
    qm::RuleSettings s;
    if (it == builtIns.end()) return s;
    s.MaxCoherentEllip = it->Trail;
    s.GlowWarning = it->GlowWarning;
    s.MinAltitude = it->MinAltitude;
    s.RigSoftRatio = it->RigSoftRatio;
    s.SessionFwhmRatio = it->SessionFwhmRatio;
    s.HaloRatio = it->HaloRatio;
    s.DimmerFraction = it->DimmerStarsPercent / 100;
    s.MaxFwhm = it->MaxFwhm;
    s.MaxFwhmInPixels = it->MaxFwhmInPixels;
    return s;
}

// The absolute verdict of every measured light frame, then the session rules over all of them.
void Judge(const std::vector<Outcome>& outcomes) {
    const qm::RuleSettings settings = BalancedSettings();
    qm::FrameList lights;
    for (const Outcome& o : outcomes) {
        if (!o.Result || o.Result->Error || !o.Result->IsLightFrame()) continue;
        qm::SessionRules::ApplyFrameVerdict(*o.Result, settings);
        lights.push_back(o.Result);
    }
    qm::SessionRules::Apply(lights, settings);
}

int Usage() {
    std::fprintf(stderr, "usage: measure_frames [--threads N] [--digest] [--cache DB] [--judge] FILE...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--threads") {
            if (i + 1 >= argc) return Usage();
            const auto n = qm::ParseInt32(argv[++i]);
            if (!n || *n < 1) return Usage();
            options.Threads = *n;
        } else if (arg == "--digest") {
            options.Digest = true;
        } else if (arg == "--judge") {
            options.Judge = true;
        } else if (arg == "--cache") {
            if (i + 1 >= argc) return Usage();
            options.CachePath = argv[++i];
        } else if (arg.rfind("--", 0) == 0) {
            return Usage();
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) return Usage();

    std::unique_ptr<qm::ScanCache> cache;
    if (options.CachePath) {
        cache = qm::ScanCache::TryOpen(*options.CachePath);
        if (!cache) {
            std::fprintf(stderr, "measure_frames: cannot open the scan cache at %s\n", options.CachePath->c_str());
            return 2;
        }
    }

    // Limits every parallel loop, including any inside the engine, to the requested threads.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(options.Threads));
    tbb::enumerable_thread_specific<Worker> workers;
    std::vector<Outcome> outcomes(files.size());
    tbb::task_arena arena(options.Threads);
    arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, files.size(), 1), [&](const auto& range) {
            for (std::size_t i = range.begin(); i != range.end(); ++i)
                outcomes[i] = MeasureOne(files[i], options, cache.get(), workers.local());
        });
    });
    if (cache) cache->Flush();
    if (options.Judge) arena.execute([&] { Judge(outcomes); });

    bool anyFailed = false;
    for (const Outcome& o : outcomes) {
        std::printf("%s\n", Line(o, options).c_str());
        anyFailed = anyFailed || !o.Result;
    }
    return anyFailed ? 1 : 0;
}
