#pragma once
// Carries "quillmarch://" sign-in callbacks from where they enter the process (the command line,
// the single-instance socket) to the sign-in panel; one held until the panel registers.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

class AuthCallbackRouter {
public:
    using Handler = std::function<void(const std::string&)>;

    static bool IsAuthCallback(std::string_view text);
    // Any thread. Blank text and non-callbacks are ignored; the text is passed on unchanged.
    static void Dispatch(const std::string& text);
    // Registers the one handler and hands it the pending callback, if any (outside the lock).
    static void SetHandler(Handler handler);

    // For tests: forget the handler and the pending callback.
    static void ResetForTests();

private:
    static std::mutex mutex_;
    static Handler handler_;
    static std::optional<std::string> pending_;
};

}  // namespace qm
