/*
 * Gives the tests scratch folders, child processes with captured output, whole-file reading and
 * writing, and number parsing. RunPython builds on RunProcess, and text it captures can go to
 * ParseNumber. Both RunPython and ParseNumber record a gtest failure and still return, so the
 * calling test runs on with what it got, while TempDir throws when its folder cannot be made.
 */
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

// Defined only by AddressSanitizer's runtime.
extern "C" void __asan_init() __attribute__((weak));

namespace qm::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ProcessResult RunProcess(const std::vector<std::string>& argv) {
    ProcessResult result;
    int fds[2];
    if (pipe(fds) != 0) return result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips the exit handlers and stream buffers copied
        // from the parent, which would otherwise run or be flushed twice.
        _exit(127);
    }
    // While the parent holds a write end, read never reports end of file. The pipe is drained
    // before waitpid, since a child with much output would block on a full pipe and never exit.
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) result.Output.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, the same as when no pipe could be made.
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

ProcessResult RunPython(const std::string& code, const std::vector<std::string>& args) {
    std::vector<std::string> argv{kPython, "-c", code};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = RunProcess(argv);
    EXPECT_EQ(result.ExitCode, 0) << "python failed:\n" << result.Output;
    return result;
}

std::filesystem::path SourceDir() {
    if (const char* dir = std::getenv("QM_SOURCE_DIR")) return dir;
    return QM_SOURCE_DIR_FALLBACK;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

double ParseNumber(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "0.25\n" passes once trimmed; "0.25 3" stops at the inner space and fails, as does "1e999",
    // which is out of range.
    if (error != std::errc() || end != text.data() + text.size()) {
        ADD_FAILURE() << "not a number: '" << text << "'";
        return std::numeric_limits<double>::quiet_NaN();
    }
    return value;
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Without the sanitizer runtime the weak symbol stays undefined and its address is null.
double SanitizerSlowdown() { return &__asan_init != nullptr ? 5.0 : 1.0; }

}  // namespace qm::test
