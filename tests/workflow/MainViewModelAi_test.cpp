// Score with AI on the selected frame: the scorer is kept for the model and made anew after a
// model change, scores reach the row and the cache only on the UI thread, and a file changed
// since its scan or a row removed meanwhile takes no score.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "cache/ScanCache.h"
#include "engine/CnnScorer.h"
#include "tests/workflow/MainViewModelFixture.h"

namespace fs = std::filesystem;

namespace qm::test {
namespace {

// A tiny linear model on 16-pixel patches.
constexpr const char* kMakeModel = R"PY(
import sys, numpy as np, onnx
from onnx import helper, TensorProto, numpy_helper
path, P = sys.argv[1], 16
n_in = 3 * P * P
W = (np.random.default_rng(7).normal(size=(n_in, 2)) * 6 / np.sqrt(n_in)).astype(np.float32)
x = helper.make_tensor_value_info('frames', TensorProto.FLOAT, ['N', 3, P, P])
y = helper.make_tensor_value_info('logits', TensorProto.FLOAT, ['N', 2])
nodes = [helper.make_node('Flatten', ['frames'], ['flat'], axis=1), helper.make_node('MatMul', ['flat', 'W'], ['logits'])]
g = helper.make_graph(nodes, 'g', [x], [y], [numpy_helper.from_array(W, 'W')])
onnx.save(helper.make_model(g, opset_imports=[helper.make_opsetid('', 13)]), path)
)PY";

class MainViewModelAiTest : public MainViewModelTest {
protected:
    void SetUp() override {
        MainViewModelTest::SetUp();
        for (const char* name : {"V1", "V2"}) {
            const fs::path folder = dir_ / "models" / name;
            fs::create_directories(folder);
            RunPython(kMakeModel, {(folder / "best_model.onnx").string()});
            WriteFile(folder / "model.json", R"({"patch_size": 16, "max_patches": 20})");
        }
        fs::create_directories(dir_ / "work");
        old_ = fs::current_path();
        fs::current_path(dir_ / "work");  // the models are found above the working folder
    }
    void TearDown() override {
        MainViewModelTest::TearDown();
        fs::current_path(old_);
    }
    void Scan(bool metrics) {
        Vm().SetFolderPath(QString::fromStdString((dir_ / "night").string()));
        Vm().SetCalculateMetrics(metrics);
        QFuture<void> run = Vm().AnalyseAsync();
        ASSERT_TRUE(SpinUntil([&] { return run.isFinished(); }, 60000));
        ASSERT_TRUE(WaitJudged());
    }
    void Score() {
        QFuture<void> run = Vm().ScoreSelectedWithAiAsync();
        ASSERT_TRUE(SpinUntil([&] { return run.isFinished(); }, 60000));
        EXPECT_FALSE(Vm().IsAiScoring());
    }
    fs::path old_;
};

TEST_F(MainViewModelAiTest, ScoresTheSelectedFrameAndKeepsTheScorerPerModel) {
    WriteLightFrames(dir_ / "night", 3, 200, 160);
    MainViewModel& vm = Vm();
    ASSERT_TRUE(vm.IsCnnAvailable());
    EXPECT_EQ(vm.CnnModels(), (QStringList{"V2", "V1"}));
    EXPECT_EQ(vm.SelectedCnnModel(), QStringLiteral("V2"));
    Scan(true);
    ASSERT_EQ(vm.AllRows().size(), 3u);

    const FrameRowPtr first = vm.AllRows()[0];
    vm.SetSelectedRow(first);
    ASSERT_TRUE(vm.CanScoreSelectedWithAi());
    Score();
    EXPECT_FALSE(vm.IsError()) << vm.Status().toStdString();
    ASSERT_TRUE(first->HasAiScore()) << vm.Status().toStdString();
    EXPECT_TRUE(vm.Status().startsWith(first->ShortName() + QStringLiteral(": AI score "))) << vm.Status().toStdString();
    EXPECT_TRUE(vm.Status().endsWith(QStringLiteral(" of ") + QString::number(first->Result().CnnPatches) +
                                     QStringLiteral(" patches judged bad.")));
    EXPECT_EQ(first->Result().CnnModel, "V2");
    const std::shared_ptr<CnnScorer> kept = vm.AiScorer();
    ASSERT_TRUE(kept);

    // The stored entry now carries the scores.
    ASSERT_TRUE(vm.HasScanCache());
    auto cache = ScanCache::TryOpen(dir_ / "data" / "scans.db");
    SpinUntil([&] { return cache->TryGet(first->Result().Path, true, true, std::string("V2")) != nullptr; }, 10000);
    EXPECT_NE(cache->TryGet(first->Result().Path, true, true, std::string("V2")), nullptr);

    // The next frame with the same model reuses the scorer; another model makes a new one.
    vm.SetSelectedRow(vm.AllRows()[1]);
    Score();
    EXPECT_EQ(vm.AiScorer(), kept);
    vm.SetSelectedCnnModel(QStringLiteral("V1"));
    EXPECT_FALSE(vm.AiScorer());
    EXPECT_EQ(vm.Status(), QStringLiteral("AI model V1: new scans and \"Score with AI\" use it; scores from another model are "
                                          "redone on the next scan with AI on."));
    EXPECT_EQ(AppSettings::Current().CnnModel, "V1");
    Score();
    ASSERT_TRUE(vm.AiScorer());
    EXPECT_NE(vm.AiScorer(), kept);
    EXPECT_EQ(vm.AllRows()[1]->Result().CnnModel, "V1");
}

// Scored again with a model that cuts no patch (patches wider than the frame): no score is left
// under that model's name, on the row or in the cache.
TEST_F(MainViewModelAiTest, ARescoreWithoutAnyPatchLeavesNoScore) {
    const fs::path wide = dir_ / "models" / "wide";
    fs::create_directories(wide);
    RunPython(kMakeModel, {(wide / "best_model.onnx").string()});
    WriteFile(wide / "model.json", R"({"patch_size": 1000})");
    WriteLightFrames(dir_ / "night", 3, 200, 160);
    MainViewModel& vm = Vm();
    ASSERT_EQ(vm.CnnModels(), (QStringList{"V2", "V1", "wide"}));
    Scan(true);
    const FrameRowPtr row = vm.AllRows()[0];
    vm.SetSelectedRow(row);
    Score();
    ASSERT_TRUE(row->HasAiScore()) << vm.Status().toStdString();

    vm.SetSelectedCnnModel(QStringLiteral("wide"));
    Score();
    EXPECT_FALSE(vm.IsError());
    EXPECT_EQ(vm.Status(), row->ShortName() + QStringLiteral(": no stars clear of the edges for the AI to look at."));
    EXPECT_FALSE(row->HasAiScore());
    EXPECT_EQ(row->Result().CnnPatches, 0);
    EXPECT_FALSE(row->Result().CnnBadFraction);
    EXPECT_FALSE(row->Result().CnnMeanBadProb);
    EXPECT_EQ(row->Result().CnnModel, "wide");

    auto cache = ScanCache::TryOpen(dir_ / "data" / "scans.db");
    std::shared_ptr<FrameResult> stored;
    ASSERT_TRUE(SpinUntil([&] { return (stored = cache->TryGet(row->Result().Path, true, true, std::string("wide"))) != nullptr; }, 10000));
    EXPECT_EQ(stored->CnnPatches, 0);
    EXPECT_FALSE(stored->CnnBadFraction) << "no stale fraction cached under the new model";
    EXPECT_FALSE(stored->CnnMeanBadProb);
}

TEST_F(MainViewModelAiTest, ChangedFilesRemovedRowsAndHeaderOnlyScansTakeNoScore) {
    WriteLightFrames(dir_ / "night", 3, 200, 160);
    MainViewModel& vm = Vm();
    Scan(false);
    vm.SetSelectedRow(vm.AllRows()[0]);
    Score();
    EXPECT_EQ(vm.Status(), vm.AllRows()[0]->ShortName() +
                               QStringLiteral(": the AI scores the stars the scan found - scan it with Metrics on first."));
    EXPECT_TRUE(vm.IsError());

    vm.ClearScan();
    Scan(true);
    ASSERT_EQ(vm.AllRows().size(), 3u);

    // Rewritten since the scan (longer, or the same size with a new time): refused, and nothing
    // reaches the row or the cache.
    const FrameRowPtr longer = vm.AllRows()[0];
    std::ofstream(longer->Result().Path, std::ios::app) << std::string(2880, ' ');
    const FrameRowPtr touched = vm.AllRows()[1];
    const struct timespec later[2] = {{2'000'000'000, 0}, {2'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, touched->Result().Path.c_str(), later, 0), 0);
    for (const FrameRowPtr& changed : {longer, touched}) {
        vm.SetSelectedRow(changed);
        Score();
        EXPECT_TRUE(vm.IsError());
        EXPECT_EQ(vm.Status(), changed->ShortName() + QStringLiteral(": the AI could not score it - the file has changed since "
                                                                     "it was scanned - scan it again first"));
        EXPECT_FALSE(changed->HasAiScore());
    }

    // Removed while it was scored: the score goes nowhere.
    const FrameRowPtr removed = vm.AllRows()[2];
    vm.SetSelectedRow(removed);
    QFuture<void> run = vm.ScoreSelectedWithAiAsync();
    vm.RemoveRows({removed});
    ASSERT_TRUE(SpinUntil([&] { return run.isFinished(); }, 60000));
    EXPECT_FALSE(removed->HasAiScore());
    EXPECT_TRUE(vm.Status().endsWith(QStringLiteral("the score was dropped."))) << vm.Status().toStdString();
}

}  // namespace
}  // namespace qm::test
