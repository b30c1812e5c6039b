/*
 * Checks how light frames are turned into observing sessions and how those sessions become the
 * nodes of a rail, as a folder tree or as a flat list. The tests build rows in memory and pass
 * them through the same chain: LightRows filters them, BuildSessions groups them and links the
 * rows to their groups, and BuildRail makes nodes from the groups, taking the earlier rail to
 * carry over what was open and selected. Text keys tie the steps together, so a test that renames
 * a target has to call BuildSessions again before it looks at the result. Target corrections,
 * exposure labels and the list model's signals are checked at the end.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <string>
#include <vector>

#include "tests/support/RowTestSupport.h"
#include "tests/engine/DateTestSupport.h"
#include "engine/SessionKeys.h"
#include "workflow/SessionRail.h"

namespace qm {
namespace {

// Comparisons go through std::string, so a failed expectation prints readable text.
std::string S(const QString& text) { return text.toStdString(); }

// One light frame of a session: path, target, filter, exposure text, DATE-OBS and verdict.
struct Frame {
    // The defaults describe one complete good frame, so a case names only the fields it is about.
    // Designated initializers must follow the order of declaration: moving a field here breaks the
    // cases that set several.
    std::string path;
    std::string object = "M31";
    std::optional<std::string> filter = "L";
    std::optional<std::string> exposure = "300";
    std::optional<std::string> dateObs = "2024-03-09T22:00:00";
    std::string verdict = "good";
    std::string instrument = "ASI2600";
};

// Gives one row per frame in the order given; the tests rely on this when they address rows by
// index.
std::vector<FrameRowPtr> Rows(const std::vector<Frame>& frames) {
    std::vector<FrameRowPtr> rows;
    for (const auto& f : frames) {
        auto r = test::LightFrame(f.path);
        r->Object = f.object;
        r->Filter = f.filter;
        r->ExpTime = f.exposure;
        r->DateObs = f.dateObs;
        r->Verdict = f.verdict;
        r->Instrument = f.instrument;
        // The row's zone is passed explicitly, so a test that changes the process zone does not
        // change it through the constructor's default.
        rows.push_back(std::make_shared<FrameRow>(r, TimeZone::Utc()));
    }
    return rows;
}

// "label{child,child}" of each node, joined with " | ".
std::string Outline(const std::vector<RailNodePtr>& nodes) {
    // Depth shows in the separators: nodes of the list passed in are joined with " | ", children
    // with commas inside braces. A folder x holding sessions L and R reads "x{L,R}".
    std::string out;
    for (const auto& node : nodes) {
        if (!out.empty()) out += " | ";
        out += S(node->Label());
        if (!node->Children().empty()) {
            std::string inner;
            // The recursive call gets one child at a time, so " | " cannot turn up inside braces.
            for (const auto& child : node->Children()) inner += (inner.empty() ? "" : ",") + Outline({child});
            out += "{" + inner + "}";
        }
    }
    return out;
}

// GoogleTest makes a new fixture object for each test, so the C locale member is set up anew every
// time and labels and sorting do not depend on the computer's settings.
class SessionRailTest : public ::testing::Test {
protected:
    void SetUp() override { test::App(); }
    test::ScopedLocale locale_{QLocale::c()};
};

// One DATE-OBS text and the night expected for it; an empty night means the text gives no date.
struct NightCase {
    const char* name;
    std::optional<std::string> dateObs;
    const char* night;
};

TEST_F(SessionRailTest, NightsRunFromNoonToNoonWhateverTheComputersZone) {
    // The expected night is the date twelve hours before the time as written: 01:30 on March 10
    // falls back to March 9, while 12:00 exactly becomes 00:00 and stays on March 10. Text that is
    // no valid time keeps its leading date unshifted, and "03-10" is too short to hold one.
    const NightCase cases[] = {
        {"after-midnight-belongs-to-the-evening-before", "2024-03-10T01:30:00", "2024-03-09"},
        {"afternoon-starts-a-night", "2024-03-10T13:00:00", "2024-03-10"},
        {"noon-exactly", "2024-03-10T12:00:00", "2024-03-10"},
        {"just-before-noon", "2024-03-10T11:59:59.9", "2024-03-09"},
        {"utc-designator-as-written", "2024-03-10T13:30:00Z", "2024-03-10"},
        {"utc-designator-in-the-small-hours", "2024-03-10T03:00:00Z", "2024-03-09"},
        {"offset-designator-as-written", "2024-03-10T23:30:00+01:00", "2024-03-10"},
        {"unparsed-keeps-its-date-without-a-shift", "2024-03-10 at dusk", "2024-03-10"},
        {"too-short", "03-10", ""},
        {"missing", std::nullopt, ""},
    };
    // The same answers are wanted in every zone. Converting to the computer's clock would show
    // here: 03:00Z is 12:00 in Tokyo and would move to the night of March 10, and 13:30Z is 09:30
    // in New York and would move to March 9.
    for (const char* zone : {"UTC", "America/New_York", "Asia/Tokyo"}) {
        // Set before the rows are made, so both building a row and asking for its night happen
        // under the zone being tried.
        test::ScopedTz tz(zone);
        for (const auto& c : cases) {
            auto rows = Rows({{.path = "/data/a.fits", .dateObs = c.dateObs}});
            EXPECT_EQ(S(SessionRail::NightOf(*rows[0])), c.night) << c.name << " in " << zone;
        }
    }
}

TEST_F(SessionRailTest, SessionsGroupLightRowsByCameraTargetFilterExposureAndNight) {
    test::ScopedTz tz("UTC");
    // Each row after the second differs from the first in at least one part of the key, so seven
    // rows make six sessions. Exposure counts as text here: "300" and "300.0" stay apart.
    auto rows = Rows({
        {.path = "/d/1.fits"},
        {.path = "/d/2.fits", .dateObs = "2024-03-10T03:00:00"},            // same night
        {.path = "/d/3.fits", .exposure = "300.0"},                           // other exposure text
        {.path = "/d/4.fits", .dateObs = "2024-03-10T13:00:00"},            // next night
        {.path = "/d/5.fits", .filter = std::nullopt},                       // no filter
        {.path = "/d/6.fits", .object = "M 31"},                              // another target name
        {.path = "/d/7.fits", .verdict = "bad", .instrument = "ZWO"},        // another camera
    });
    // Non-light and failed rows never join a session.
    auto dark = test::LightFrame("/d/dark.fits");
    dark->ImageType = "DARK";
    auto failed = test::LightFrame("/d/failed.fits");
    // Still a light frame by its type; the error alone has to keep it out.
    failed->Error = "IOException: gone";
    auto all = rows;
    all.push_back(std::make_shared<FrameRow>(dark));
    all.push_back(std::make_shared<FrameRow>(failed));

    const auto light = SessionRail::LightRows(all);
    ASSERT_EQ(light.size(), rows.size());
    const auto sessions = SessionRail::BuildSessions(light);
    ASSERT_EQ(sessions.size(), 6u);
    // Strictly ascending keys prove two things at once: the sessions are sorted, and no key occurs
    // twice.
    for (std::size_t i = 1; i < sessions.size(); ++i) EXPECT_LT(sessions[i - 1]->Key(), sessions[i]->Key());

    // BuildSessions also writes the group back to its rows, so comparing the pointers tells
    // whether two rows were grouped together.
    EXPECT_EQ(rows[0]->Session(), rows[1]->Session());
    EXPECT_NE(rows[0]->Session(), rows[2]->Session());
    EXPECT_NE(rows[0]->Session(), rows[3]->Session());
    // The key is camera, target, filter, exposure and night joined by U+001F. The literal is split
    // before the digits because a hex escape takes every hex digit that follows: "\x1F300" would
    // be read as one character.
    EXPECT_EQ(S(rows[0]->Session()->Key()), "ASI2600\x1FM31\x1FL\x1F""300\x1F""2024-03-09");
    EXPECT_EQ(S(rows[0]->Session()->Label()), "M31 · L · 2024-03-09");
    // A missing filter is left out of the label together with its separator.
    EXPECT_EQ(S(rows[4]->Session()->Label()), "M31 · 2024-03-09");
    EXPECT_EQ(rows[0]->Session()->Rows().size(), 2u);
    // Index 7 is the dark frame, appended after the seven light rows.
    EXPECT_EQ(all[7]->Session(), nullptr);

    // The row's target name groups, not OBJECT: a corrected name joins the two.
    rows[5]->SetTargetName(QStringLiteral("M31"));
    // A new name takes effect only when the sessions are built again. Row 5 then has the same key
    // as rows 0 and 1, so six sessions become five and that group holds three rows.
    const auto regrouped = SessionRail::BuildSessions(light);
    EXPECT_EQ(regrouped.size(), 5u);
    EXPECT_EQ(rows[0]->Session()->Rows().size(), 3u);

    // With no part to show, the label falls back to a fixed word.
    SessionGroup empty(QString(), QString(), QString(), QString(), {});
    EXPECT_EQ(S(empty.Label()), "Session");
}

// Sessions are ordered by their keys as texts (UTF-16 code units, not the order of the UTF-8
// bytes), keys whose bytes differ but read alike (bytes that are not UTF-8) make one session with
// its rows in their given order, and every key is the one the judging passes group by.
TEST_F(SessionRailTest, SessionKeysAreOrderedAndMatchedAsTexts) {
    test::ScopedTz tz("UTC");
    // The first and third cameras sort one way as bytes (EF before F0) and the other way as UTF-16
    // (D83D before FF71), so the expected order tells the two comparisons apart.
    const auto rows = Rows({
        {.path = "/d/1.fits", .instrument = "\xEF\xBD\xB1 cam"},      // U+FF71: bytes EF.., one code unit FF71
        {.path = "/d/2.fits", .instrument = "old\xFF"},
        {.path = "/d/3.fits", .instrument = "\xF0\x9F\x98\x80 cam"},  // U+1F600: bytes F0.., code units D83D DE00
        {.path = "/d/4.fits", .instrument = "old\xFE"},
        {.path = "/d/5.fits", .instrument = "old\xFF"},
    });
    const auto sessions = SessionRail::BuildSessions(rows);
    std::vector<std::string> cameras;
    for (const auto& session : sessions) {
        // The camera is the first field of the key.
        cameras.push_back(S(session->Key().section(QChar(0x1F), 0, 0)));
        EXPECT_EQ(session->Key(), QString::fromStdString(SessionKeys::SessionKey(session->Rows().front()->Result())));
    }
    // Neither FF nor FE is valid UTF-8; both decode to U+FFFD, written here as EF BF BD, which is
    // why three rows share one session.
    EXPECT_EQ(cameras, (std::vector<std::string>{"old\xEF\xBF\xBD", "\xF0\x9F\x98\x80 cam", "\xEF\xBD\xB1 cam"}));
    ASSERT_EQ(sessions.size(), 3u);
    std::vector<std::string> merged;
    for (const auto& row : sessions[0]->Rows()) {
        merged.push_back(row->Result().Path);
        EXPECT_EQ(row->Session(), sessions[0]);
    }
    // Frames 2 and 5 have identical bytes and frame 4 differs. Grouping by bytes first and merging
    // later would give 2, 5, 4 instead of the given order.
    EXPECT_EQ(merged, (std::vector<std::string>{"/d/2.fits", "/d/4.fits", "/d/5.fits"}));
}

// Frames with the outline expected from the tree and, where flat is not null, from the list.
struct TreeCase {
    const char* name;
    std::vector<Frame> frames;
    const char* tree;
    const char* flat;
};

TEST_F(SessionRailTest, TreeAndListOfSessions) {
    // The folder path common to the frames is dropped, and a chain of folders with nothing beside
    // it becomes one node: under /data/a, b/c reads "b / c". Sessions of one target and night
    // gather in a night node whose children are named by filter, with the exposure added when a
    // filter repeats or is missing; a lone session keeps its full label. Known filters come in a
    // fixed order before the others, which go by name. The root matches across case, /Data with
    // /data, yet sibling folders M31 and m31 remain two nodes.
    const TreeCase cases[] = {
        {"one-folder-one-session-sits-at-the-top",
         {{.path = "/data/M31/2024-03-09/a.fits"}},
         "M31 · L · 2024-03-09", "M31 · L · 2024-03-09"},
        {"one-folder-one-night-in-filter-order",
         {{.path = "/data/M31/n/a.fits", .filter = "Green"}, {.path = "/data/M31/n/b.fits", .filter = "Ha"},
          {.path = "/data/M31/n/c.fits", .filter = " lum "}, {.path = "/data/M31/n/d.fits", .filter = "R"},
          {.path = "/data/M31/n/e.fits", .filter = "Zeta"}, {.path = "/data/M31/n/f.fits", .filter = "ALPHA"}},
         "M31 · 2024-03-09{ lum ,R,Green,Ha,ALPHA,Zeta}",
         // The list keeps the sessions' key order (ordinal: the blank of " lum " comes first).
         "M31 ·  lum  · 2024-03-09 | M31 · ALPHA · 2024-03-09 | M31 · Green · 2024-03-09 | M31 · Ha · 2024-03-09 | "
         "M31 · R · 2024-03-09 | M31 · Zeta · 2024-03-09"},
        {"repeated-filter-names-the-exposures",
         {{.path = "/n/a.fits", .filter = "Ha", .exposure = "600"}, {.path = "/n/b.fits", .filter = "Ha", .exposure = "300"},
          {.path = "/n/c.fits", .filter = "OIII", .exposure = "300"}},
         "M31 · 2024-03-09{Ha · 300s,Ha · 600s,OIII · 300s}", nullptr},
        {"no-filter-names-the-exposure",
         {{.path = "/n/a.fits", .filter = std::nullopt, .exposure = "0.5"}, {.path = "/n/b.fits", .filter = "L", .exposure = "abc"}},
         "M31 · 2024-03-09{L,No filter · 0.5s}", nullptr},
        {"common-root-and-folder-chains",
         {{.path = "/data/a/b/c/1.fits"}, {.path = "/data/a/x/1.fits", .object = "M42"}},
         "b / c{M31 · L · 2024-03-09} | x{M42 · L · 2024-03-09}", nullptr},
        {"targets-by-name-ignoring-case-then-night",
         {{.path = "/n/1.fits", .object = "m42"}, {.path = "/n/2.fits", .object = "M31", .dateObs = "2024-03-11T22:00:00"},
          {.path = "/n/3.fits", .object = "Andromeda"}, {.path = "/n/4.fits", .object = "M31"}},
         "Andromeda · L · 2024-03-09 | M31 · L · 2024-03-09 | M31 · L · 2024-03-11 | m42 · L · 2024-03-09", nullptr},
        {"sessions-beside-sub-folders",
         {{.path = "/r/top.fits"}, {.path = "/r/sub/deeper/1.fits", .object = "M42"}, {.path = "/r/sub/other/1.fits", .object = "M45"}},
         "sub{deeper{M42 · L · 2024-03-09},other{M45 · L · 2024-03-09}} | M31 · L · 2024-03-09", nullptr},
        {"folders-differing-only-in-case-stay-apart",
         {{.path = "/data/M31/1.fits"}, {.path = "/data/m31/1.fits", .filter = "R"}, {.path = "/data/M42/1.fits", .object = "M42"}},
         "M31{M31 · L · 2024-03-09} | m31{M31 · R · 2024-03-09} | M42{M42 · L · 2024-03-09}", nullptr},
        {"root-differing-in-case-never-climbs-out",
         {{.path = "/Data/a/1.fits"}, {.path = "/data/b/1.fits", .filter = "R"}},
         "a{M31 · L · 2024-03-09} | b{M31 · R · 2024-03-09}", nullptr},
        {"relative-paths-and-bare-names",
         {{.path = "x/1.fits"}, {.path = "2.fits", .filter = "R"}},
         "x{M31 · L · 2024-03-09} | M31 · R · 2024-03-09", nullptr},
    };
    for (const auto& c : cases) {
        const auto rows = Rows(c.frames);
        const auto sessions = SessionRail::BuildSessions(rows);
        EXPECT_EQ(Outline(RailNode::Tree(sessions)), c.tree) << c.name;
        // A null pointer must not reach the comparison, since comparing a std::string with one is
        // undefined.
        if (c.flat) {
            EXPECT_EQ(Outline(RailNode::Flat(sessions)), c.flat) << c.name;
        }
    }
}

TEST_F(SessionRailTest, NodeKeysKindsCountsAndContains) {
    // Folder b/c gets one good, one rejected and one unknown frame in two sessions, L and R;
    // folder x gets a session of its own.
    auto rows = Rows({{.path = "/data/a/b/c/1.fits"}, {.path = "/data/a/b/c/2.fits", .verdict = "bad"},
                      {.path = "/data/a/b/c/3.fits", .filter = "R", .verdict = "unknown"},
                      {.path = "/data/a/x/1.fits", .object = "M42"}});
    const auto sessions = SessionRail::BuildSessions(rows);
    const auto top = RailNode::Tree(sessions);
    ASSERT_EQ(top.size(), 2u);
    const RailNode& bc = *top[0];
    // The prefix of a key tells the kind of node: d: for a folder, n: for a night, s: for a
    // session. Folder and night keys include the folder's label.
    EXPECT_EQ(S(bc.Key()), "d:/b / c");
    EXPECT_TRUE(bc.IsFolder());
    // The unknown frame counts in the total only, so good and rejected need not add up to it.
    EXPECT_EQ(S(bc.Counts()), "3 frames · 1 good · 1 rejected");
    ASSERT_EQ(bc.Children().size(), 1u);
    const RailNode& night = *bc.Children()[0];
    EXPECT_EQ(night.Kind(), RailNode::NightKind);
    EXPECT_EQ(S(night.Key()), "n:/b / c/M31\x1F""2024-03-09");
    // A session node's key holds no folder, which lets the same session be found again in a rail
    // of another shape.
    EXPECT_EQ(S(night.Children()[0]->Key()), "s:" + S(rows[0]->Session()->Key()));
    EXPECT_EQ(S(top[1]->Counts()), "1 frame · 1 good · 0 rejected");

    EXPECT_TRUE(bc.Contains(*rows[2]));
    EXPECT_FALSE(bc.Contains(*rows[3]));
    EXPECT_FALSE(night.Children()[1]->Contains(*rows[0]));
    // This row never went through BuildSessions, so it has no group, although its path lies under
    // /data.
    FrameRow loose(test::LightFrame("/data/loose.fits"));
    EXPECT_FALSE(bc.Contains(loose)) << "a row without a session is in no node";
    // The folder itself, its night node and the two sessions below it.
    EXPECT_EQ(top[0]->SelfAndDescendants().size(), 4u);
    EXPECT_EQ(bc.Frames().size(), 3u);

    int announced = 0;
    for (RailNode* node : top[0]->SelfAndDescendants())
        QObject::connect(node, &RailNode::countsChanged, [&] { ++announced; });
    // Called on the folder alone, yet four signals are expected: refreshing a node also refreshes
    // the nodes below it.
    top[0]->RefreshCounts();
    EXPECT_EQ(announced, 4);
}

TEST_F(SessionRailTest, RailKeepsExpansionAndSelectionAcrossRebuilds) {
    auto rows = Rows({{.path = "/r/a/1.fits"}, {.path = "/r/a/2.fits", .filter = "R", .verdict = "bad"},
                      {.path = "/r/b/1.fits", .object = "M42"}});
    auto sessions = SessionRail::BuildSessions(rows);

    // First build: few nodes, all open.
    auto first = SessionRail::BuildRail({}, nullptr, sessions, true, std::nullopt);
    // Plain pointers into the nodes that first.Top owns; they are good only while that rail is
    // kept.
    std::vector<RailNode*> all;
    for (const auto& node : first.Top)
        for (RailNode* n : node->SelfAndDescendants()) all.push_back(n);
    // Folder a with its night and two sessions makes four nodes, folder b with its single session
    // two.
    ASSERT_EQ(all.size(), 6u);
    for (RailNode* n : all) EXPECT_TRUE(n->IsExpanded()) << S(n->Key());
    EXPECT_EQ(first.Selected, nullptr);

    // The user closes folder "a" and picks the R session in it.
    first.Top[0]->SetIsExpanded(false);
    // Folder a, then its night node, then the second session in filter order.
    RailNode* rNode = first.Top[0]->Children()[0]->Children()[1].get();
    ASSERT_EQ(S(rNode->Label()), "R");
    auto second = SessionRail::BuildRail(first.Top, rNode, sessions, true, std::nullopt);
    ASSERT_NE(second.Selected, nullptr);
    EXPECT_EQ(second.Selected->Key(), rNode->Key());
    EXPECT_NE(second.Selected.get(), rNode) << "the rail is made of new nodes";
    EXPECT_TRUE(second.Top[0]->IsExpanded()) << "the folder above the selection is opened again";

    // The target of the selected session is renamed: its key changes, the session is found by its new key
    // only when the old node had exactly one session, which a session node has.
    rows[1]->SetTargetName(QStringLiteral("Andromeda"));
    // The rename reaches the keys only through this rebuild. Neither the old node key nor the old
    // session key exists afterwards, so nothing is selected.
    sessions = SessionRail::BuildSessions(rows);
    auto renamed = SessionRail::BuildRail(second.Top, second.Selected.get(), sessions, true, std::nullopt);
    EXPECT_EQ(renamed.Selected, nullptr) << "the old session key is gone";

    // As a flat list the same keys select the same session.
    auto flat = SessionRail::BuildRail(second.Top, second.Selected.get(), SessionRail::BuildSessions(Rows({
        {.path = "/r/a/1.fits"}, {.path = "/r/a/2.fits", .filter = "R", .verdict = "bad"}})),
                                       false, std::nullopt);
    // The rows behind this list are new objects with the same fields, so the selection is matched
    // by key text and not by pointer.
    ASSERT_NE(flat.Selected, nullptr);
    EXPECT_EQ(S(flat.Selected->Label()), "M31 · R · 2024-03-09");

    // Tree, then list, then tree again: the second tree opens as the first did, every node of a
    // small rail open, not all closed because the list had nothing open to remember.
    auto listed = SessionRail::BuildRail(first.Top, nullptr, sessions, false, std::nullopt);
    // Folder a was closed in the first rail, but the list in between has no folder nodes to carry
    // that, so the tree opens as on a first build.
    auto treeAgain = SessionRail::BuildRail(listed.Top, nullptr, sessions, true, std::nullopt);
    std::size_t nodes = 0;
    for (const auto& node : treeAgain.Top)
        for (RailNode* n : node->SelfAndDescendants()) {
            ++nodes;
            EXPECT_TRUE(n->IsExpanded()) << S(n->Key());
        }
    EXPECT_GT(nodes, treeAgain.Top.size()) << "folders with nodes below them";

    // The verdict filter "bad" keeps only sessions with a rejected frame.
    auto bad = SessionRail::BuildRail(second.Top, nullptr, SessionRail::BuildSessions(rows), false,
                                      QStringLiteral("bad"));
    // Sessions holds what passed the filter, not what was handed in: three sessions go in and only
    // the R session has a rejected frame.
    ASSERT_EQ(bad.Sessions.size(), 1u);
    EXPECT_EQ(S(bad.Sessions[0]->Filter()), "R");
    EXPECT_EQ(bad.Top.size(), 1u);
}

TEST_F(SessionRailTest, SelectedSessionFollowsARenamedTargetThroughItsSessionKey) {
    // A night node's key names its folder, target and night; a session node of the same session elsewhere
    // is found by the session's key when the night node is gone.
    auto rows = Rows({{.path = "/r/1.fits"}, {.path = "/r/2.fits", .filter = "R"}});
    const auto sessions = SessionRail::BuildSessions(rows);
    auto tree = SessionRail::BuildRail({}, nullptr, sessions, true, std::nullopt);
    // Both frames lie directly in the common folder, so the top node is the night itself and its
    // first child is the L session.
    RailNode* lNode = tree.Top[0]->Children()[0].get();
    ASSERT_EQ(S(lNode->Label()), "L");
    // The list shows the same session under another label but the same key.
    auto flat = SessionRail::BuildRail(tree.Top, lNode, sessions, false, std::nullopt);
    ASSERT_NE(flat.Selected, nullptr);
    // Sessions are sorted by key, so index 0 is L and index 1 is R.
    EXPECT_EQ(flat.Selected->Sessions().front(), sessions[0]);

    // A node with one session whose own key vanished is found by the session key.
    RailNode lone(QStringLiteral("n:/gone"), QStringLiteral("gone"), RailNode::NightKind, {sessions[1]});
    auto found = SessionRail::BuildRail(tree.Top, &lone, sessions, true, std::nullopt);
    ASSERT_NE(found.Selected, nullptr);
    // The match may be of another kind than the node that was selected: a night goes in and a
    // session comes out.
    EXPECT_EQ(found.Selected->Kind(), RailNode::SessionKind);
    EXPECT_EQ(found.Selected->Sessions().front(), sessions[1]);
}

TEST_F(SessionRailTest, FirstBuildOpensOnlyTopNodesOfALargeRail) {
    std::vector<Frame> frames;
    // Eight folders with a night and four sessions each make 48 nodes, against the six that opened
    // completely in the earlier test. The four frames of a folder share one path; only the filter
    // separates their sessions.
    for (int folder = 0; folder < 8; ++folder)
        for (const char* filter : {"L", "R", "G", "B"})
            frames.push_back({.path = "/r/f" + std::to_string(folder) + "/1.fits", .object = "T" + std::to_string(folder), .filter = filter});
    const auto rows = Rows(frames);
    auto rail = SessionRail::BuildRail({}, nullptr, SessionRail::BuildSessions(rows), true, std::nullopt);
    ASSERT_EQ(rail.Top.size(), 8u);
    for (const auto& top : rail.Top) {
        EXPECT_TRUE(top->IsExpanded());
        // Within each branch only the top node itself may be open.
        for (RailNode* n : top->SelfAndDescendants())
            EXPECT_EQ(n->IsExpanded(), n == top.get()) << S(n->Key());
    }
}

TEST_F(SessionRailTest, TargetsWithDesignationsOverridesAndCanonicalNames) {
    auto rows = Rows({{.path = "/d/1.fits", .object = "ngc 7000"}, {.path = "/d/2.fits", .object = "ngc 7000"},
                      {.path = "/d/3.fits", .object = "m013"}, {.path = "/d/4.fits", .object = "Heart"},
                      {.path = "/d/5.fits", .object = "  Rosette   Nebula "}, {.path = "/d/6.fits", .object = "IC1805"}});
    auto dark = test::LightFrame("/d/dark.fits");
    dark->ImageType = "DARK";
    // Shares its name with a light frame, so it would raise Heart's count to 2 if dark frames were
    // counted.
    dark->Object = "Heart";
    auto all = rows;
    all.push_back(std::make_shared<FrameRow>(dark));

    OrderedStringMap overrides;
    // Corrections are looked up by the name as it stands in the frames and win over the name
    // worked out from it.
    overrides.Set("Heart", "IC 1805");
    overrides.Set("IC1805", "");  // an empty correction is no correction
    int changes = 0;
    const auto targets = SessionRail::BuildTargets(SessionRail::LightRows(all), overrides, [&](TargetMapping&) { ++changes; });

    struct Expected {
        const char* name;
        int count;
        const char* canonical;
    };
    // Names sort by character code, capitals before small letters, so Rosette precedes m013. The
    // name loses its outer blanks but keeps the inner run of three; the canonical form closes that
    // run, drops the zero of m013 and spaces the designation.
    const Expected expected[] = {
        {"Heart", 1, "IC 1805"}, {"IC1805", 1, "IC 1805"}, {"Rosette   Nebula", 1, "Rosette Nebula"},
        {"m013", 1, "M13"}, {"ngc 7000", 2, "NGC 7000"},
    };
    ASSERT_EQ(targets.size(), std::size(expected));
    for (std::size_t i = 0; i < targets.size(); ++i) {
        EXPECT_EQ(S(targets[i]->Name()), expected[i].name);
        EXPECT_EQ(targets[i]->Count(), expected[i].count) << expected[i].name;
        EXPECT_EQ(S(targets[i]->Canonical()), expected[i].canonical) << expected[i].name;
    }

    // Gets the dark row too, to show that the mapping passes over it even though its name has an
    // entry.
    SessionRail::ApplyTargets(all, targets);
    EXPECT_EQ(S(rows[0]->TargetName()), "NGC 7000");
    EXPECT_EQ(S(rows[3]->TargetName()), "IC 1805");
    EXPECT_EQ(S(all.back()->TargetName()), "Heart") << "only light rows are mapped";
    // The Heart and IC1805 frames now form one session.
    const auto sessions = SessionRail::BuildSessions(SessionRail::LightRows(all));
    // One name came from a correction and the other from its own designation; both end as IC 1805,
    // so the keys agree.
    EXPECT_EQ(rows[3]->Session(), rows[5]->Session());

    int notified = 0;
    QObject::connect(targets[3].get(), &TargetMapping::canonicalChanged, [&] { ++notified; });
    // Index 3 is m013, whose canonical name is already M13. The count still being zero also shows
    // that building and applying the targets do not run the callback.
    targets[3]->SetCanonical(QStringLiteral("M13"));
    EXPECT_EQ(changes, 0) << "an unchanged name runs nothing";
    targets[3]->SetCanonical(QStringLiteral("Hercules Cluster"));
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(changes, 1);
}

TEST_F(SessionRailTest, ExposureLabels) {
    struct Case {
        std::optional<std::string> text;
        const char* label;
    };
    // Numbers are trimmed, rounded to two decimals and stripped of trailing zeros; other text is
    // shown as written, without the unit. The case 1.005 pins the rounding: the nearest double
    // lies slightly below it, so rounding the binary value would give 1s and not 1.01s.
    for (const auto& c : {Case{"300", "300s"}, Case{"300.0", "300s"}, Case{" 2.5 ", "2.5s"}, Case{"1.005", "1.01s"},
                          Case{"abc", "abc"}, Case{std::nullopt, ""}}) {
        const auto rows = Rows({{.path = "/d/1.fits", .exposure = c.text}});
        // The session's own fields are blank, so the label can come only from its rows.
        SessionGroup session(QString(), QString(), QString(), QString(), rows);
        EXPECT_EQ(S(RailNode::Exposure(session)), c.label) << c.text.value_or("none");
    }
    // Without rows there is no exposure to read, and the label is empty.
    EXPECT_EQ(S(RailNode::Exposure(SessionGroup(QString(), QString(), QString(), QString(), {}))), "");
}

TEST_F(SessionRailTest, RailListModelAnnouncesExpansionAndCounts) {
    const auto rows = Rows({{.path = "/r/1.fits"}, {.path = "/r/2.fits", .filter = "R"}});
    auto rail = SessionRail::BuildRail({}, nullptr, SessionRail::BuildSessions(rows), false, std::nullopt);
    RailNodeListModel model;
    model.Reset(rail.Top);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(1), RailNodeListModel::LabelRole).toString(), QStringLiteral("M31 · R · 2024-03-09"));
    std::vector<QList<int>> changed;
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex&, const QList<int>& roles) {
                         // L sorts before R, so row 1 is the node changed below; a signal for the
                         // other row would fail here.
                         EXPECT_EQ(from.row(), 1);
                         changed.push_back(roles);
                     });
    // A small rail starts open, so closing the node is a real change and is announced with its own
    // role.
    rail.Top[1]->SetIsExpanded(false);
    // The counts are the same as before, yet a refresh is still announced.
    rail.Top[1]->RefreshCounts();
    EXPECT_EQ(changed, (std::vector<QList<int>>{{RailNodeListModel::IsExpandedRole}, {RailNodeListModel::CountsRole}}));
    model.Clear();
    // The node was closed above, so this is a real change again and would be recorded if Clear had
    // left the model connected to it.
    rail.Top[1]->SetIsExpanded(true);
    EXPECT_EQ(changed.size(), 2u) << "nodes that left the list no longer announce";
}

}  // namespace
}  // namespace qm
