// Finding the network models: their order, the walk up from the starting folders, and folders
// that another user could have planted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/TestSupport.h"
#include "workflow/ModelDiscovery.h"

namespace fs = std::filesystem;

namespace qm::test {
namespace {

std::vector<std::string> Names(const std::vector<ModelEntry>& models) {
    std::vector<std::string> out;
    for (const auto& m : models) out.push_back(m.Name);
    return out;
}

TEST(ModelDiscovery, VersionsAndOrder) {
    struct Case {
        const char* name;
        long long version;
    } cases[] = {{"V2", 2}, {"v10", 10}, {"vV3", 3}, {"base", -1}, {"V-1", -1}, {"V 7 ", 7}, {"V+4", 4},
                 {"V1.5", -1}, {"V99999999999", -1}, {"", -1}, {"V", -1}};
    for (const Case& c : cases) EXPECT_EQ(ModelDiscovery::VersionOf(c.name), c.version) << c.name;

    std::vector<ModelEntry> models;
    for (const char* n : {"V2", "v10", "V3", "base", "x1", "V-1"}) models.push_back({n, n});
    ModelDiscovery::Order(models);
    EXPECT_EQ(Names(models), (std::vector<std::string>{"v10", "V3", "V2", "x1", "base", "V-1"}));
}

TEST(ModelDiscovery, WalksUpAndSkipsFoldersOthersCouldWrite) {
    TempDir dir;
    const uid_t me = ::getuid();
    auto model = [](const fs::path& folder) {
        fs::create_directories(folder);
        WriteFile(folder / ModelDiscovery::ModelFileName, "onnx");
    };
    const fs::path work = dir / "home" / "proj" / "run";
    fs::create_directories(work);
    // Nearest "models" holds only a folder without a model file: the walk goes on up.
    fs::create_directories(dir / "home" / "proj" / "models" / "empty");
    model(dir / "home" / "models" / "V1");
    model(dir / "home" / "models" / "V2");
    model(dir / "exe" / "models" / "mine");

    EXPECT_EQ(Names(ModelDiscovery::Find({work.string()}, me)), (std::vector<std::string>{"V2", "V1"}));
    // The program's folder comes first and wins.
    EXPECT_EQ(Names(ModelDiscovery::Find({(dir / "exe").string(), work.string()}, me)), (std::vector<std::string>{"mine"}));

    // A "models" folder anyone may write to, or one of another user, is not trusted.
    fs::permissions(dir / "home" / "models", fs::perms::others_write | fs::perms::group_write, fs::perm_options::add);
    EXPECT_TRUE(ModelDiscovery::Find({work.string()}, me).empty());
    fs::permissions(dir / "home" / "models", fs::perms::others_write | fs::perms::group_write, fs::perm_options::remove);
    fs::permissions(dir / "home" / "models" / "V2" / ModelDiscovery::ModelFileName, fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(Names(ModelDiscovery::Find({work.string()}, me)), (std::vector<std::string>{"V1"}));
    if (me == 0) {
        ASSERT_EQ(::chown((dir / "home" / "models" / "V1").c_str(), 4242, 4242), 0);
        EXPECT_TRUE(ModelDiscovery::Find({work.string()}, me).empty());
    }
}

// A "models" folder of our own below a folder that is not: each folder above it follows the
// rule the folder itself and the model files follow (ours or root's, no one else may write),
// or anyone who may could put another folder in its place. A folder others may write to passes
// with the sticky bit, which keeps their hands off entries not theirs (as on /tmp).
TEST(ModelDiscovery, EveryFolderAboveTheModelsFollowsTheSameRuleOfTrust) {
    TempDir dir;
    const uid_t me = ::getuid();
    const fs::path shared = dir / "shared";
    fs::create_directories(shared / "deep" / "models" / "V1");
    WriteFile(shared / "deep" / "models" / "V1" / ModelDiscovery::ModelFileName, "onnx");
    fs::create_directories(dir / "linked");
    fs::create_directory_symlink(shared / "deep", dir / "linked" / "deep");
    constexpr uid_t kOther = 4242;
    struct Case {
        const char* name;
        fs::perms mode;  // of `shared`
        uid_t owner;     // of `shared`
        fs::path start;
        bool found;
    } cases[] = {
        {"private-parent", fs::perms(0755), me, shared / "deep", true},
        {"world-writable-parent", fs::perms(0777), me, shared / "deep", false},
        {"world-writable-parent-through-a-link", fs::perms(0777), me, dir / "linked" / "deep", false},
        {"world-writable-sticky-parent", fs::perms(01777), me, shared / "deep", true},
        {"group-writable-parent", fs::perms(0775), me, shared / "deep", false},
        {"group-writable-parent-through-a-link", fs::perms(0775), me, dir / "linked" / "deep", false},
        {"group-writable-sticky-parent", fs::perms(01775), me, shared / "deep", true},
        {"parent-of-another-user", fs::perms(0755), kOther, shared / "deep", false},
        {"sticky-parent-of-another-user", fs::perms(01777), kOther, shared / "deep", false},
        {"parent-of-another-user-through-a-link", fs::perms(0755), kOther, dir / "linked" / "deep", false},
    };
    for (const Case& c : cases) {
        // Giving a folder away takes root; CI runs as root.
        if (c.owner != me && me != 0) continue;
        ASSERT_EQ(::chown(shared.c_str(), c.owner, static_cast<gid_t>(-1)), 0) << c.name;
        fs::permissions(shared, c.mode, fs::perm_options::replace);
        EXPECT_EQ(!ModelDiscovery::Find({c.start.string()}, me).empty(), c.found) << c.name;
    }
    ASSERT_EQ(::chown(shared.c_str(), me, static_cast<gid_t>(-1)), 0);
    fs::permissions(shared, fs::perms(0755), fs::perm_options::replace);
}

}  // namespace
}  // namespace qm::test
