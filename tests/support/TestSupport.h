#pragma once
// Small helpers shared by the tests: scratch folders and running the Python oracles.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qm::test {

// A fresh folder under the system temp folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct ProcessResult {
    int ExitCode = -1;
    std::string Output;  // standard output and standard error together
};

// Runs a program with an argument list (no shell) and waits for it.
ProcessResult RunProcess(const std::vector<std::string>& argv);

// Debian's interpreter: the one that sees numpy, astropy, sep and onnx.
inline constexpr const char* kPython = "/usr/bin/python3";

// Runs a Python snippet with extra arguments (sys.argv[1:]); fails the current test on a non-zero exit.
ProcessResult RunPython(const std::string& code, const std::vector<std::string>& args = {});

// The source tree (for committed fixtures and scripts).
std::filesystem::path SourceDir();

std::string ReadFile(const std::filesystem::path& path);
// A number as an oracle prints it ("0.25", "1e-05", "nan"), read the same under any locale:
// std::stod follows the C locale, which the Qt application object takes from the environment.
// Fails the current test and gives NaN when the whole text is not one number.
double ParseNumber(std::string_view text);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// How many times slower the code under test runs in this process: 1, or 5 in the sanitizer copy
// of a test (the test's own code is the same in both copies, so it asks at run time). Bounds on
// processor time are multiplied by it.
double SanitizerSlowdown();

}  // namespace qm::test
