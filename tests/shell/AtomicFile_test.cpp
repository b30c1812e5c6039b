// Reading a whole file never waits and never grows without bound, whatever lies at the path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "shell/AtomicFile.h"
#include "tests/support/TestSupport.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Small enough that the cases on both sides of the limit stay cheap to write.
constexpr std::size_t kCap = 4096;

struct ReadCase {
    const char* Name;
    // Puts the thing to be read at the given path; the missing case leaves it empty.
    std::function<void(const fs::path&)> Make;
    ReadOutcome Expected;
    std::size_t Bytes;  // when read
};

TEST(ReadRegularFile, OnlyRegularFilesUpToTheCapAreRead) {
    // Opening a pipe for reading normally waits for a writer, and /dev/zero never ends, so both
    // must be turned away by type. Links are followed: one to a device is refused, one to a file
    // gives its 2 bytes. The cap itself is still allowed, so 4096 bytes are read and 4097 are not.
    const ReadCase cases[] = {
        {"missing", [](const fs::path&) {}, ReadOutcome::Missing, 0},
        {"pipe-without-writer", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, ReadOutcome::NotAFile, 0},
        {"link-to-dev-zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, ReadOutcome::NotAFile, 0},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, ReadOutcome::NotAFile, 0},
        {"empty", [](const fs::path& p) { test::WriteFile(p, {}); }, ReadOutcome::Read, 0},
        {"exactly-the-cap", [](const fs::path& p) { test::WriteFile(p, std::string(kCap, 'a')); }, ReadOutcome::Read, kCap},
        {"one-past-the-cap", [](const fs::path& p) { test::WriteFile(p, std::string(kCap + 1, 'a')); }, ReadOutcome::TooLarge, 0},
        {"sparse-100-MB", [](const fs::path& p) { test::WriteFile(p, "x"); fs::resize_file(p, 100u << 20); },
         ReadOutcome::TooLarge, 0},
        {"link-to-a-file", [](const fs::path& p) {
             test::WriteFile(p.string() + ".real", "{}");
             fs::create_symlink(p.string() + ".real", p);
         }, ReadOutcome::Read, 2},
    };
    test::TempDir dir;
    for (const ReadCase& c : cases) {
        const fs::path path = dir / c.Name;
        c.Make(path);
        // The marker tells the two outcomes apart: a refused read must leave it alone, while
        // reading an empty file must replace it with nothing.
        std::string bytes = "untouched";
        const ReadOutcome got = ReadRegularFile(path.string(), kCap, bytes);
        EXPECT_EQ(got, c.Expected) << c.Name;
        if (c.Expected == ReadOutcome::Read) EXPECT_EQ(bytes.size(), c.Bytes) << c.Name;
        else EXPECT_EQ(bytes, "untouched") << c.Name << ": bytes given back from a refused read";
    }
}

}  // namespace
}  // namespace qm
