// settings_bench: loading and saving "app.json" with many target-name corrections, the part of
// start-up that grows with the file. Google Benchmark; arguments are the number of entries.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "shell/AppSettings.h"

namespace {

using namespace qm;

// A settings file of `count` corrections in a fresh temp folder, removed with this object.
struct SettingsFile {
    explicit SettingsFile(std::int64_t count) {
        folder = std::filesystem::temp_directory_path() / ("settings_bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        path = (folder / "app.json").string();
        std::string text = "{\n  \"Width\": 1500,\n  \"TargetOverrides\": {\n";
        for (std::int64_t i = 0; i < count; ++i)
            text += (i ? ",\n" : "") + std::string("    \"NGC ") + std::to_string(i) + "\": \"Target " + std::to_string(i) + "\"";
        text += "\n  }\n}";
        std::ofstream(path, std::ios::binary) << text;
        bytes = static_cast<std::int64_t>(text.size());
    }
    ~SettingsFile() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::filesystem::path folder;
    std::string path;
    std::int64_t bytes = 0;
};

void BM_LoadSettings(benchmark::State& state) {
    const SettingsFile file(state.range(0));
    for (auto _ : state) {
        AppSettings s = AppSettings::LoadFrom(file.path);
        if (s.TargetOverrides.Entries().size() != static_cast<std::size_t>(state.range(0)))
            state.SkipWithError("the corrections did not load");
        benchmark::DoNotOptimize(s);
    }
    state.counters["file_MB"] = double(file.bytes) / (1 << 20);
}
BENCHMARK(BM_LoadSettings)->Arg(1000)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond);

// A save after one more correction, as the target list does on every change.
void BM_SaveSettings(benchmark::State& state) {
    const SettingsFile file(state.range(0));
    AppSettings s = AppSettings::LoadFrom(file.path);
    int n = 0;
    for (auto _ : state) {
        s.TargetOverrides.Set("extra " + std::to_string(n++ % 4), "value");
        if (!s.SaveTo(file.path)) state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_SaveSettings)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
