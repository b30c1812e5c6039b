#pragma once
// The main view model's tests: a settings and data folder of their own, a pinned culture, and
// results made in memory to drain into the view model as a scan would.
#include <gtest/gtest.h>

#include <QLocale>
#include <cstdlib>
#include <ostream>
#include <memory>
#include <string>

#include "shell/AppSettings.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ScanTestSupport.h"
#include "workflow/MainViewModel.h"

QT_BEGIN_NAMESPACE
// Readable failures for texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace qm::test {

class MainViewModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        App();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        AppSettings::Current() = AppSettings{};
    }
    void TearDown() override {
        vm_.reset();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    MainViewModel& Vm() {
        if (!vm_) vm_ = std::make_unique<MainViewModel>(nullptr, (dir_ / "data" / "scans.db").string());
        return *vm_;
    }

    static std::shared_ptr<FrameResult> Light(const std::string& path) {
        auto r = std::make_shared<FrameResult>();
        r->Path = path;
        r->ImageType = "Light";
        r->Object = "M31";
        r->Filter = "L";
        r->ExpTime = "120";
        r->Instrument = "Cam";
        r->DateObs = "2024-01-10T22:00:00";
        r->Measured = true;
        r->NStars = 100;
        r->MedianFwhm = 3;
        r->CoherentEllip = 0.05;
        r->PixelScale = 1.0;
        r->Altitude = 60;
        return r;
    }
    static std::shared_ptr<FrameResult> Dark(const std::string& path) {
        auto r = std::make_shared<FrameResult>();
        r->Path = path;
        r->ImageType = "Dark";
        return r;
    }

    // Drains `results` tagged with the view model's generation (or `generation`) in one tick.
    int Drain(const std::vector<std::shared_ptr<FrameResult>>& results, std::optional<int> generation = {}) {
        std::size_t next = 0;
        const int tag = generation.value_or(Vm().ScanGeneration());
        return Vm().DrainFrom([&](ScanItem& item) {
            if (next >= results.size()) return false;
            item = ScanItem{results[next++], tag, {}};
            return true;
        });
    }

    // Waits until every judging pass has ended and been shown.
    bool WaitJudged(int timeoutMs = 30000) {
        return SpinUntil([&] { return Vm().IsJudgeIdle() && !Vm().IsRejudging(); }, timeoutMs);
    }

    static std::vector<std::string> ShownPaths(const MainViewModel& vm) {
        std::vector<std::string> paths;
        for (const auto& row : vm.Rows()) paths.push_back(row->Result().Path);
        return paths;
    }

    TempDir dir_;
    std::unique_ptr<MainViewModel> vm_;
};

}  // namespace qm::test
