#pragma once
// Fixtures written by a Python script (astropy, fpack) into one folder per test suite, with
// the float32 pixels the oracle reads as "<name>.f32" and "<width> <height>" as "<name>.shape".
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/FrameResult.h"
#include "tests/support/TestSupport.h"

namespace qm::test {

struct ExpectedPixels {
    std::vector<float> Pixels;
    std::int32_t Width = 0, Height = 0;
};

// A suite whose fixtures `Script::kCode` makes once, in a folder passed as its first argument.
template <class Script>
class PythonFixtureSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        RunPython(Script::kCode, {dir_->Path().string()});
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string PathOf(const std::string& name) { return (*dir_ / (name + ".fits")).string(); }
    static ExpectedPixels ExpectedOf(const std::string& name) {
        ExpectedPixels e;
        const std::string raw = ReadFile(*dir_ / (name + ".f32"));
        e.Pixels.resize(raw.size() / sizeof(float));
        std::memcpy(e.Pixels.data(), raw.data(), raw.size());
        std::istringstream shape(ReadFile(*dir_ / (name + ".shape")));
        shape >> e.Width >> e.Height;
        return e;
    }
    static inline TempDir* dir_ = nullptr;
};

// Bit-exact: the same float32 values the oracle gives, with no tolerance.
inline void ExpectSamePixels(const FitsImage& image, const ExpectedPixels& expected, const std::string& name) {
    ASSERT_FALSE(expected.Pixels.empty()) << name << ": fixture missing";
    ASSERT_EQ(image.Width, expected.Width) << name;
    ASSERT_EQ(image.Height, expected.Height) << name;
    ASSERT_EQ(image.Pixels.size(), expected.Pixels.size()) << name;
    for (std::size_t i = 0; i < expected.Pixels.size(); ++i)
        ASSERT_EQ(image.Pixels[i], expected.Pixels[i]) << name << " pixel " << i;
}

}  // namespace qm::test
