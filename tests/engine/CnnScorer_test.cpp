/*
 * Checks the ONNX header reader and the CNN scorer against small models that Python builds during
 * each test and against expected numbers worked out separately in numpy. A frame passes through
 * NormalizeFrame, ExtractPatches, Score and SummarizeScores; these stages are tested one by one,
 * then together through ScoreFrame. The model must be built first, because the numpy reference
 * loads the weight matrix saved beside it. Settings from model.json are read when a scorer is
 * constructed, so that file has to be in place before then.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "engine/CnnScorer.h"
#include "engine/EngineError.h"
#include "engine/OnnxModelInfo.h"
#include "tests/support/TestSupport.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::RunPython;
using test::TempDir;

// Builds a tiny classifier whose outputs numpy can predict: flatten, then a weight matrix.
// Input "frames" [N, 3, P, P] with a dynamic batch; outputs "logits" [N, 2] and, after it,
// "aux" = -logits, so a backend that reads the last layer instead of the first output shows.
// Kinds: "select" (a = pixel 0, b = pixel 1 of channel 0), "random" (seeded weights),
// "batchsoftmax" (random weights, then a softmax across the batch: every score depends on
// which patches share its run), "three" (three scores per patch), "weights-first" (random,
// the weights also listed as the first graph input, as older exporters did), "noinput".
constexpr const char* kMakeModel = R"PY(
import sys, numpy as np, onnx
from onnx import helper, TensorProto, numpy_helper
path, P, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
n_in = 3 * P * P
cols = 3 if kind == 'three' else 2
if kind == 'select':
    W = np.zeros((n_in, 2), np.float32); W[0, 0] = 1; W[1, 1] = 1
else:
    W = (np.random.default_rng(7).normal(size=(n_in, cols)) * 6 / np.sqrt(n_in)).astype(np.float32)
np.save(path + '.W.npy', W)
x = helper.make_tensor_value_info('frames', TensorProto.FLOAT, ['N', 3, P, P])
y = helper.make_tensor_value_info('logits', TensorProto.FLOAT, ['N', cols])
z = helper.make_tensor_value_info('aux', TensorProto.FLOAT, ['N', cols])
if kind == 'noinput':
    nodes = [helper.make_node('Constant', [], ['logits'], value=numpy_helper.from_array(np.zeros((1, 2), np.float32))),
             helper.make_node('Neg', ['logits'], ['aux'])]
    g = helper.make_graph(nodes, 'g', [], [y, z])
else:
    nodes = [helper.make_node('Flatten', ['frames'], ['flat'], axis=1), helper.make_node('MatMul', ['flat', 'W'], ['s'])]
    if kind == 'batchsoftmax':
        nodes.append(helper.make_node('Softmax', ['s'], ['logits'], axis=0))
    else:
        nodes.append(helper.make_node('Identity', ['s'], ['logits']))
    nodes.append(helper.make_node('Neg', ['logits'], ['aux']))
    inputs = [x]
    if kind == 'weights-first':
        inputs = [helper.make_tensor_value_info('W', TensorProto.FLOAT, list(W.shape)), x]
    g = helper.make_graph(nodes, 'g', inputs, [y, z], [numpy_helper.from_array(W, 'W')])
onnx.save(helper.make_model(g, opset_imports=[helper.make_opsetid('', 13)]), path)
)PY";

// Writes a model into `folder` (created) as best_model.onnx and returns its path.
fs::path MakeModel(const fs::path& folder, int patchSize, const std::string& kind) {
    // Each model gets a folder of its own: the scorer reports the folder's name as the model name
    // and looks for model.json beside the model.
    fs::create_directories(folder);
    const fs::path path = folder / "best_model.onnx";
    // The script bakes patchSize into the model's input shape and also saves the weights as path +
    // ".W.npy". LoadOracle builds the same file name, so the two must change together.
    RunPython(kMakeModel, {path.string(), std::to_string(patchSize), kind});
    return path;
}

// Converting char to uint8_t works modulo 256, so bytes of 0x80 and above keep their value even
// where char is signed: -1 becomes 255.
std::vector<std::uint8_t> Bytes(const fs::path& path) {
    const std::string s = test::ReadFile(path);
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

TEST(OnnxModelInfo, ReadsInputAndOutputNames) {
    TempDir dir;
    const auto plain = ReadOnnxModelInfo(Bytes(MakeModel(dir / "plain", 4, "random")));
    EXPECT_EQ(plain.InputNames, std::vector<std::string>({"frames"}));
    // Order counts here, because scoring uses the first output. Reading aux instead would negate
    // both scores and turn a probability p into 1 - p.
    EXPECT_EQ(plain.OutputNames, std::vector<std::string>({"logits", "aux"}));
    // Weights listed among the inputs are not inputs the caller feeds.
    const auto old = ReadOnnxModelInfo(Bytes(MakeModel(dir / "old", 4, "weights-first")));
    EXPECT_EQ(old.InputNames, std::vector<std::string>({"frames"}));
    // To the reader, a graph with no inputs is valid and gives an empty list. Refusing such a
    // model is left to the CnnScorer constructor, as BadModelFilesFailConstruction checks.
    EXPECT_TRUE(ReadOnnxModelInfo(Bytes(MakeModel(dir / "none", 4, "noinput"))).InputNames.empty());
}

TEST(OnnxModelInfo, MalformedBytesAreRejectedWithoutReadingPastTheEnd) {
    TempDir dir;
    const auto good = Bytes(MakeModel(dir / "m", 4, "random"));
    struct Case { const char* name; std::vector<std::uint8_t> bytes; };
    // A protobuf key is the field number times 8 plus the wire type: 0x3A is 7 * 8 + 2, a
    // length-prefixed field 7, and 0x0B is 1 * 8 + 3, the start of a group. A 64-bit varint takes
    // at most ten bytes, so an eleventh must be refused even though the buffer does not run out.
    const Case cases[] = {
        {"truncated-model", std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2))},
        {"length-past-end", {0x3A, 0x7F, 0x01}},                 // graph (7) claims 127 bytes
        {"unterminated-varint", {0x3A, 0xFF, 0xFF, 0xFF}},
        {"eleven-byte-varint", {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
        {"group-wire-type", {0x0B}},
        {"field-zero", {0x00, 0x00}},
        {"text-file", {'h', 'e', 'l', 'l', 'o'}},
    };
    for (const auto& c : cases) EXPECT_THROW(ReadOnnxModelInfo(c.bytes), InvalidDataException) << c.name;
}

TEST(CnnScorer, ConstructionReadsModelAndDefaults) {
    TempDir dir;
    const CnnScorer scorer(MakeModel(dir / "v7", 4, "random"));
    EXPECT_EQ(scorer.InputName(), "frames");
    EXPECT_EQ(scorer.ModelName(), "v7");
    // The model was built for 4-pixel patches, yet 128 is reported: without a model.json the
    // default applies, and construction does not compare it with the network's input shape. A
    // mismatch shows up only when patches are scored.
    EXPECT_EQ(scorer.PatchSize(), 128);
    EXPECT_EQ(scorer.MaxPatches(), 200);
    EXPECT_EQ(scorer.BadPatchThreshold(), 0.5);
    EXPECT_EQ(CnnScorer(MakeModel(dir / "old", 4, "weights-first")).InputName(), "frames");
}

TEST(CnnScorer, ModelJsonSettings) {
    TempDir dir;
    const fs::path model = MakeModel(dir / "m", 4, "random");
    struct Case { const char* name; std::string json; bool ok; int patch; int most; double threshold; };
    // In rows with ok = false the last three numbers are placeholders that are not compared.
    // Integer settings need an integer token, so 96.0 fails although it is whole, while the
    // threshold accepts the integer 1. Zero is allowed for max_patches but not for patch_size. The
    // beyond-int64 value is 2^64 - 1, too large for a signed 64-bit integer.
    const Case cases[] = {
        {"patch-only", R"({"patch_size": 96})", true, 96, 200, 0.5},
        {"all-three", R"({"patch_size": 64, "max_patches": 10, "bad_patch_threshold": 0.25, "other": [1]})", true, 64, 10, 0.25},
        {"integer-threshold", R"({"bad_patch_threshold": 1})", true, 128, 200, 1.0},
        {"names-match-case", R"({"PATCH_SIZE": 96})", true, 128, 200, 0.5},
        {"empty-object", "{}", true, 128, 200, 0.5},
        {"zero-patches", R"({"max_patches": 0})", true, 128, 0, 0.5},
        {"fractional-patch", R"({"patch_size": 96.5})", false, 0, 0, 0},
        {"whole-float-patch", R"({"patch_size": 96.0})", false, 0, 0, 0},
        {"text-patch", R"({"patch_size": "96"})", false, 0, 0, 0},
        {"zero-patch", R"({"patch_size": 0})", false, 0, 0, 0},
        {"huge-patch", R"({"patch_size": 100000})", false, 0, 0, 0},
        {"beyond-int64", R"({"max_patches": 18446744073709551615})", false, 0, 0, 0},
        {"negative-most", R"({"max_patches": -1})", false, 0, 0, 0},
        {"text-threshold", R"({"bad_patch_threshold": "0.3"})", false, 0, 0, 0},
        {"root-array", "[1, 2]", false, 0, 0, 0},
        {"not-json", "{patch_size: 96", false, 0, 0, 0},
        {"empty-file", "", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // The same file is overwritten for each case, which works because every case constructs a
        // new scorer afterwards.
        test::WriteFile(model.parent_path() / "model.json", c.json);
        if (!c.ok) {
            // The braces are needed: as a statement, CnnScorer(model); would declare a new
            // variable named model instead of constructing a scorer from the path.
            EXPECT_THROW(CnnScorer{model}, InvalidDataException) << c.name;
            continue;
        }
        // Each setting falls back on its own, so a file that gives only patch_size still leaves
        // 200 patches and a threshold of 0.5.
        const CnnScorer scorer(model);
        EXPECT_EQ(scorer.PatchSize(), c.patch) << c.name;
        EXPECT_EQ(scorer.MaxPatches(), c.most) << c.name;
        EXPECT_EQ(scorer.BadPatchThreshold(), c.threshold) << c.name;
    }
}

TEST(CnnScorer, BadModelFilesFailConstruction) {
    TempDir dir;
    // A missing file has its own exception type, distinct from the one for a file that exists but
    // cannot be used.
    EXPECT_THROW(CnnScorer(dir / "missing" / "best_model.onnx"), FileNotFoundException);
    test::WriteFile(dir / "junk.onnx", "this is not a network");
    EXPECT_THROW(CnnScorer(dir / "junk.onnx"), InvalidDataException);
    EXPECT_THROW(CnnScorer(MakeModel(dir / "none", 4, "noinput")), InvalidDataException);
}

// Pixels are row by row, with pixel (x, y) at index y * width + x. The helper does not check that
// the vector holds width * height values; callers must pass matching sizes.
FitsImage MakeImage(std::int32_t width, std::int32_t height, std::vector<float> pixels) {
    FitsImage image;
    image.Width = width;
    image.Height = height;
    image.Pixels = std::move(pixels);
    return image;
}

Star MakeStar(double x, double y, double flux) {
    Star s;
    s.X = x;
    s.Y = y;
    s.Flux = flux;
    return s;
}

TEST(CnnScorer, PatchesFollowFluxOrderAndStayInsideTheFrame) {
    // Pixel value = its index, so a patch names where it was cut.
    const std::int32_t w = 40, h = 30, p = 8, half = 4;
    // The 1200 indices are far below 2^24, so each is exact as a float and the patches can be
    // compared with ==.
    std::vector<float> pixels(static_cast<std::size_t>(w * h));
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<float>(i);
    // A star is kept when its rounded centre satisfies ix - half >= 0 and ix + half < width, and
    // likewise for rows. A patch covers ix - 4 to ix + 3, so column 36 would still fit in 40
    // columns, but the rule skips it. The numpy reference applies the same rule, so the two have
    // to stay in step.
    const std::vector<Star> stars = {
        MakeStar(10, 10, 5),          // kept, third
        MakeStar(4, 4, 9),            // touches the top-left corner: kept, first
        MakeStar(35, 25, 7),          // ix + half = 39 = width - 1: kept, second
        MakeStar(36, 10, 100),        // ix + half = width: skipped
        MakeStar(3, 10, 100),         // ix - half < 0: skipped
        MakeStar(10, 26, 100),        // iy + half = height: skipped
        MakeStar(12.5, 10, 5),        // ties to even: column 12; equal flux keeps list order, fourth
        MakeStar(13.5, 11.5, 5),      // column 14, row 12; fifth
        MakeStar(std::nan(""), 10, 200),  // no position: skipped
        MakeStar(20, 20, std::nan("")),   // no flux sorts last: sixth
    };
    // The limit of 100 is well above the six usable stars, so this call tests selection and order
    // alone; the limit itself is tested after the loop.
    const PatchSet set = CnnScorer::ExtractPatches(pixels, w, h, stars, p, 100);
    ASSERT_EQ(set.Count, 6);
    // These are the patch centres as (column, row), in expected output order: flux 9, flux 7, the
    // three fluxes of 5 in list order, then the NaN flux.
    const std::pair<int, int> corners[] = {{4, 4}, {35, 25}, {10, 10}, {12, 10}, {14, 12}, {20, 20}};
    for (int i = 0; i < set.Count; ++i) {
        const auto patch = set.Patch(i);
        // For patch 1 the centre (35, 25) gives left = 31 and top = 21, so its first value must be
        // 21 * 40 + 31 = 871.
        const int left = corners[i].first - half, top = corners[i].second - half;
        for (int r = 0; r < p; ++r)
            for (int c = 0; c < p; ++c)
                ASSERT_EQ(patch[static_cast<std::size_t>(r * p + c)], static_cast<float>((top + r) * w + left + c)) << "patch " << i;
    }
    EXPECT_EQ(CnnScorer::ExtractPatches(pixels, w, h, stars, p, 2).Count, 2);
    // A limit of zero is a valid request that yields an empty set, matching the max_patches value
    // of 0 that model.json accepts.
    EXPECT_EQ(CnnScorer::ExtractPatches(pixels, w, h, stars, p, 0).Count, 0);
}

TEST(CnnScorer, NormalizeFrameMatchesNumpy) {
    // With one blank among 2867 pixels, 2866 finite values remain. The median then sits at
    // position 1432.5 and the 0.5 percentile at 14.325, so the percentiles must interpolate
    // between neighbours as numpy does.
    const std::int32_t w = 61, h = 47;
    std::vector<float> pixels(static_cast<std::size_t>(w * h));
    // The 30 spikes make up about 1% of the pixels, so the 99.9 percentile lands among them near
    // 31000. That exceeds lo + (mid - lo) / 0.1, roughly 1360, so the percentile sets the white
    // point in this frame.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<float>(1000 + 40 * std::sin(0.37 * static_cast<double>(i)) + (i % 97 == 0 ? 30000.0 : 0.0));
    pixels[5] = std::numeric_limits<float>::quiet_NaN();  // a blank pixel
    TempDir dir;
    // The floats are written in host byte order and numpy reads them as little-endian, so the
    // comparison needs a little-endian host.
    test::WriteFile(dir / "frame.raw", std::string(reinterpret_cast<const char*>(pixels.data()), pixels.size() * 4));
    // The reference takes percentiles over finite pixels only and sets the others to 0. Its
    // divisor 0.1 must equal the second argument passed to NormalizeFrame below.
    const auto py = RunPython(R"PY(
import sys, numpy as np
px = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64)
f = px[np.isfinite(px)]
lo, p999, mid = (np.percentile(f, q) for q in (0.5, 99.9, 50))
hi = max(lo + (mid - lo) / 0.1, p999)
u = np.arcsinh(3 * (np.clip(px, lo, hi) - lo) / (hi - lo + 1e-9)) / np.arcsinh(3)
u = np.where(np.isfinite(px), np.clip(u, 0, 1), 0).astype(np.float32)
u.tofile(sys.argv[2])
)PY", {(dir / "frame.raw").string(), (dir / "expected.raw").string()});
    const std::string expected = test::ReadFile(dir / "expected.raw");
    // Must hold before the loop, which copies four bytes per pixel out of this string.
    ASSERT_EQ(expected.size(), pixels.size() * 4);
    const auto out = CnnScorer::NormalizeFrame(MakeImage(w, h, pixels), 0.1);
    ASSERT_EQ(out.size(), pixels.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        float e;
        // memcpy reads the float without assuming that the string's buffer is aligned for it or
        // breaking aliasing rules.
        std::memcpy(&e, expected.data() + 4 * i, 4);
        ASSERT_NEAR(out[i], e, 1e-6) << i;
    }
    // A constant frame stretches to black everywhere.
    for (float v : CnnScorer::NormalizeFrame(MakeImage(5, 4, std::vector<float>(20, 321.0f)), 0.1)) EXPECT_EQ(v, 0.0f);
}

TEST(CnnScorer, ScoreIsASoftmaxOfTheFirstOutput) {
    TempDir dir;
    const CnnScorer scorer(MakeModel(dir / "m", 4, "select"));
    // The "select" model scores a = pixel 0 and b = pixel 1 of each patch.
    struct Case { const char* name; float a, b; double p; };
    // p is e^b / (e^a + e^b): a = 0, b = ln 3 gives 3 / 4, and a = ln 4, b = 0 gives 1 / 5. Since
    // e^1000 overflows even a double, the last two cases pass only if the larger score is
    // subtracted before exponentiating.
    const Case cases[] = {
        {"equal", 0, 0, 0.5},
        {"three-to-one", 0, std::log(3.0f), 0.75},
        {"good-class-wins", std::log(4.0f), 0, 0.2},
        {"huge-a-no-overflow", 1000, 0, 0},
        {"huge-b-no-overflow", -1000, 1000, 1},
    };
    PatchSet set;
    set.Edge = 4;
    for (const auto& c : cases) {
        // A PatchSet stores one plane per patch, here 16 values, while the network takes three
        // channels of 4 x 4; Score bridges the difference.
        std::vector<float> patch(16, 0.25f);
        patch[0] = c.a;
        patch[1] = c.b;
        set.Values.insert(set.Values.end(), patch.begin(), patch.end());
        ++set.Count;
    }
    const auto p = scorer.Score(set, 64);
    ASSERT_EQ(p.size(), std::size(cases));
    for (std::size_t i = 0; i < p.size(); ++i) EXPECT_NEAR(p[i], cases[i].p, 1e-6) << cases[i].name;
    // Five patches in runs of two also cover a short last run of one. Equality holds because
    // "select" scores each patch by itself; it would not hold for "batchsoftmax".
    EXPECT_EQ(scorer.Score(set, 2), p);  // runs of two give the same per-patch answers
    set.Values[0] = std::numeric_limits<float>::quiet_NaN();
    // One NaN score fails the whole call instead of leaving a gap among the probabilities.
    EXPECT_THROW(scorer.Score(set, 64), InvalidDataException);
}

TEST(CnnScorer, ScoringFailuresRaiseEngineErrors) {
    TempDir dir;
    PatchSet set;
    set.Edge = 4;
    set.Count = 2;
    set.Values.assign(32, 0.5f);
    // Both models construct without complaint and fail only in Score: this one returns three
    // scores per patch where two are required, the next expects 6 x 6 patches but gets 4 x 4.
    EXPECT_THROW(CnnScorer(MakeModel(dir / "three", 4, "three")).Score(set, 64), InvalidDataException);
    EXPECT_THROW(CnnScorer(MakeModel(dir / "wide", 6, "random")).Score(set, 64), InvalidDataException);
}

TEST(CnnScorer, FractionsAndVerdict) {
    struct Case { const char* name; std::vector<float> p; double threshold; double fraction; double mean; const char* verdict; };
    // Two strict comparisons are at work. A patch counts as bad when p > 0.5, whatever the
    // threshold, and the frame is bad when that fraction exceeds the threshold. In the first row
    // two of four patches count, and 0.5 is not above 0.5, so the verdict is good; a threshold of
    // 0.4 flips it. The mean 1.75 / 4 = 0.4375 is stored as 0.438.
    const Case cases[] = {
        {"half-is-not-above-half", {0.6f, 0.4f, 0.55f, 0.2f}, 0.5, 0.5, 0.438, "good"},
        {"lower-threshold", {0.6f, 0.4f, 0.55f, 0.2f}, 0.4, 0.5, 0.438, "bad"},
        {"exactly-half-is-good-patch", {0.5f, 0.5f, 0.5f}, 0.0, 0.0, 0.5, "good"},
        {"thirds", {0.9f, 0.1f, 0.8f}, 0.5, 0.667, 0.6, "bad"},
    };
    for (const auto& c : cases) {
        FrameResult r;
        CnnScorer::SummarizeScores(c.p, c.threshold, r);
        // Exact comparison is possible because fraction and mean are rounded to three decimals: 2
        // / 3 is stored as 0.667.
        EXPECT_EQ(r.CnnBadFraction, c.fraction) << c.name;
        EXPECT_EQ(r.CnnMeanBadProb, c.mean) << c.name;
        EXPECT_EQ(r.CnnVerdict, c.verdict) << c.name;
    }
}

// A 256 x 192 frame with 250 usable and 10 edge stars, and numpy's verdict on it for a
// "batchsoftmax" model with 16-pixel patches scored in runs of 64.
constexpr const char* kOracle = R"PY(
import sys, numpy as np
out, Wpath, seed = sys.argv[1], sys.argv[2], int(sys.argv[3])
rng = np.random.default_rng(seed)
w, h, P = 256, 192, 16
yy, xx = np.mgrid[0:h, 0:w]
img = 1000 + rng.normal(0, 10, (h, w))
xs = list(rng.uniform(8, w - 9, 250)) + [2, 3, 250, 251, 100, 120, 40, 60, 1, 254]
ys = list(rng.uniform(8, h - 9, 250)) + [50, 60, 70, 80, 3, 2, 188, 189, 1, 190]
flux = rng.uniform(1000, 50000, 260)
flux[5] = flux[6] = flux[3]  # equal fluxes keep their list order
for x, y, f in zip(xs, ys, flux):
    img += f / (2 * np.pi * 2.0 ** 2) * np.exp(-((xx - x) ** 2 + (yy - y) ** 2) / (2 * 2.0 ** 2))
img[7, 9] = np.nan
img = img.astype(np.float32)
img.tofile(out + '/frame.raw')
with open(out + '/stars.txt', 'w') as s:
    for x, y, f in zip(xs, ys, flux):
        s.write(f'{x!r} {y!r} {f!r}\n')
px = img.astype(np.float64)
fin = px[np.isfinite(px)]
lo, p999, mid = (np.percentile(fin, q) for q in (0.5, 99.9, 50))
hi = max(lo + (mid - lo) / 0.1, p999)
u = np.arcsinh(3 * (np.clip(px, lo, hi) - lo) / (hi - lo + 1e-9)) / np.arcsinh(3)
u = np.where(np.isfinite(px), np.clip(u, 0, 1), 0).astype(np.float32)
patches = []
for i in np.argsort(-flux, kind='stable'):
    ix, iy, half = int(np.rint(xs[i])), int(np.rint(ys[i])), P // 2
    if ix - half < 0 or iy - half < 0 or ix + half >= w or iy + half >= h:
        continue
    patches.append(u[iy - half:iy - half + P, ix - half:ix - half + P])
    if len(patches) == 200:
        break
W = np.load(Wpath).astype(np.float64)
def score(run):
    probs = []
    for s in range(0, len(patches), run):
        x = np.stack([np.stack([p, p, p]) for p in patches[s:s + run]]).reshape(-1, 3 * P * P).astype(np.float64)
        z = x @ W
        e = np.exp(z - z.max(axis=0))
        sm = e / e.sum(axis=0)
        a, b = sm[:, 0], sm[:, 1]
        m = np.maximum(a, b)
        probs += list(np.exp(b - m) / (np.exp(b - m) + np.exp(a - m)))
    return np.array(probs)
p = score(64)
assert np.abs(p - score(len(patches))).max() > 1e-3, 'the model cannot tell runs apart'
frac = round(float(np.sum(p.astype(np.float32) > 0.5)) / len(p), 3)
mean = round(float(np.float32(np.mean(p.astype(np.float32).astype(np.float64)))), 3)
with open(out + '/expected.txt', 'w') as e:
    e.write(f'{len(p)} {frac!r} {mean!r}\n' + ' '.join(repr(float(v)) for v in p) + '\n')
)PY";

// Image and Stars are the input; the rest is numpy's answer. Probabilities are unrounded and in
// patch order, brightest star first, while Fraction and Mean are rounded to three decimals.
struct OracleFrame {
    FitsImage Image;
    std::vector<Star> Stars;
    int Patches = 0;
    double Fraction = 0, Mean = 0;
    std::vector<double> Probabilities;
};

// Builds the frame for a seed and reads the reference results back into memory. The model must be
// a 16-pixel "batchsoftmax" one made by MakeModel, since the script fixes that patch size and that
// softmax, and dir must already exist.
OracleFrame LoadOracle(const fs::path& dir, const fs::path& model, int seed) {
    RunPython(kOracle, {dir.string(), model.string() + ".W.npy", std::to_string(seed)});
    OracleFrame f;
    const std::string raw = test::ReadFile(dir / "frame.raw");
    std::vector<float> pixels(raw.size() / 4);
    std::memcpy(pixels.data(), raw.data(), pixels.size() * 4);
    f.Image = MakeImage(256, 192, std::move(pixels));
    std::istringstream stars(test::ReadFile(dir / "stars.txt"));
    double x, y, flux;
    while (stars >> x >> y >> flux) f.Stars.push_back(MakeStar(x, y, flux));
    std::istringstream expected(test::ReadFile(dir / "expected.txt"));
    // The first line holds the count and the two rounded figures, so it is read before the loop
    // takes the remaining numbers as probabilities. The script prints enough digits for Fraction
    // and Mean to parse back exactly, which the later EXPECT_EQ checks rely on.
    expected >> f.Patches >> f.Fraction >> f.Mean;
    double p;
    while (expected >> p) f.Probabilities.push_back(p);
    return f;
}

// Googletest creates a new fixture object for each test, so every test gets its own folder and a
// newly built model.
class CnnScorerFrame : public ::testing::Test {
protected:
    void SetUp() override {
        model_ = MakeModel(dir_ / "v3", 16, "batchsoftmax");
        // Without this file the patch size would be 128, which the 16-pixel network cannot take.
        // The threshold is not given, so it stays at 0.5.
        test::WriteFile(dir_ / "v3" / "model.json", R"({"patch_size": 16})");
    }
    TempDir dir_;
    fs::path model_;
};

TEST_F(CnnScorerFrame, ScoreFrameMatchesNumpyWithRunsOf64) {
    const OracleFrame f = LoadOracle(dir_.Path(), model_, 11);
    ASSERT_EQ(f.Stars.size(), 260u);
    // All 250 inner stars are placed where a 16-pixel patch fits, so 200 shows that the default
    // limit cuts the list.
    ASSERT_EQ(f.Patches, 200);
    const CnnScorer scorer(model_);

    // The 200 patches go through in runs of 64, 64, 64 and 8. Scores depend on the run here, and
    // the script asserts that one single run would move some score by more than 1e-3, ten times
    // the tolerance below.
    const auto patches = CnnScorer::ExtractPatches(CnnScorer::NormalizeFrame(f.Image, 0.1), 256, 192, f.Stars, 16, 200);
    const auto p = scorer.Score(patches, 64);
    ASSERT_EQ(p.size(), f.Probabilities.size());
    for (std::size_t i = 0; i < p.size(); ++i) ASSERT_NEAR(p[i], f.Probabilities[i], 1e-4) << i;

    FrameResult r;
    // ScoreFrame takes the stars from the result it fills, so they must be set before the call.
    r.Stars = f.Stars;
    CnnScorer::ScoreFrame(scorer, f.Image, r);
    EXPECT_EQ(r.CnnPatches, 200);
    EXPECT_EQ(r.CnnModel, "v3");
    EXPECT_EQ(r.CnnStretch, 2);
    EXPECT_EQ(r.CnnBadFraction, f.Fraction);
    EXPECT_EQ(r.CnnMeanBadProb, f.Mean);
    EXPECT_EQ(r.CnnVerdict, f.Fraction > 0.5 ? "bad" : "good");
}

TEST_F(CnnScorerFrame, StarsAtTheEdgesGiveNoPatches) {
    const OracleFrame f = LoadOracle(dir_.Path(), model_, 11);
    FrameResult r;
    // The script appends its ten edge stars last. Each is too near a border for a half-width of 8:
    // x = 2 gives 2 - 8 < 0, and x = 250 gives 258 >= 256.
    r.Stars = std::vector<Star>(f.Stars.end() - 10, f.Stars.end());
    CnnScorer::ScoreFrame(CnnScorer(model_), f.Image, r);
    EXPECT_EQ(r.CnnPatches, 0);
    // With no patches there is nothing to average, so the verdict is "unknown" and both figures
    // stay unset instead of becoming 0, which would read as a good frame. Model and stretch are
    // still recorded.
    EXPECT_EQ(r.CnnVerdict, "unknown");
    EXPECT_EQ(r.CnnModel, "v3");
    EXPECT_EQ(r.CnnStretch, 2);
    EXPECT_FALSE(r.CnnBadFraction.has_value());
    EXPECT_FALSE(r.CnnMeanBadProb.has_value());
}

// One scorer shared by many threads without a lock of the caller's: every thread must get
// exactly what a lone caller gets, with fewer networks than threads so some wait their turn.
TEST_F(CnnScorerFrame, ConcurrentScoringEqualsSingleThreaded) {
    std::vector<OracleFrame> frames;
    for (int seed = 1; seed <= 4; ++seed) {
        // This folder lasts for one pass only, which is enough because LoadOracle returns
        // everything in memory.
        TempDir d;
        frames.push_back(LoadOracle(d.Path(), model_, seed));
    }
    const CnnScorer scorer(model_, 3);
    std::vector<FrameResult> alone(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        alone[i].Stars = frames[i].Stars;
        CnnScorer::ScoreFrame(scorer, frames[i].Image, alone[i]);
        // The single-threaded baseline is itself checked against numpy, so the threads are not
        // merely compared with an equally wrong result.
        ASSERT_EQ(alone[i].CnnMeanBadProb, frames[i].Mean) << i;
    }

    constexpr int kThreads = 8, kRounds = 6;
    // Each thread writes only its own element, so the counters need no lock.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it. The other captures are
        // references, valid because all threads are joined before those objects go away.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Neighbouring threads start on different frames: thread 0 takes 0, 1, 2, 3, 0, 1
                // and thread 1 takes 1, 2, 3, 0, 1, 2. Results mixed up between concurrent calls
                // would therefore differ from the baseline.
                const std::size_t i = static_cast<std::size_t>(t + round) % frames.size();
                FrameResult r;
                r.Stars = frames[i].Stars;
                CnnScorer::ScoreFrame(scorer, frames[i].Image, r);
                if (r.CnnBadFraction != alone[i].CnnBadFraction || r.CnnMeanBadProb != alone[i].CnnMeanBadProb ||
                    r.CnnVerdict != alone[i].CnnVerdict || r.CnnPatches != alone[i].CnnPatches)
                    ++mismatches[static_cast<std::size_t>(t)];
                // Scores are also compared patch by patch, because the rounded fraction and mean
                // could hide a few wrong or swapped values.
                const auto p = CnnScorer::ExtractPatches(CnnScorer::NormalizeFrame(frames[i].Image, 0.1), 256, 192,
                                                         frames[i].Stars, 16, 200);
                const auto probs = scorer.Score(p, 64);
                for (std::size_t k = 0; k < probs.size(); ++k)
                    if (std::fabs(probs[k] - frames[i].Probabilities[k]) > 1e-4) ++mismatches[static_cast<std::size_t>(t)];
            }
        });
    }
    // Joining first also makes the threads' writes to mismatches visible to the checks that
    // follow.
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

TEST_F(CnnScorerFrame, DisposeReleasesTheNetworks) {
    CnnScorer scorer(model_);
    scorer.Dispose();
    scorer.Dispose();  // twice is harmless, as is the destructor after it
    PatchSet set;
    // One 16 x 16 patch is valid input for this model, so the exception comes from the disposed
    // scorer and not from a shape mismatch.
    set.Edge = 16;
    set.Count = 1;
    set.Values.assign(256, 0.5f);
    EXPECT_THROW(scorer.Score(set, 64), std::logic_error);
}

}  // namespace
}  // namespace qm
