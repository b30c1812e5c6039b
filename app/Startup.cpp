#include "app/Startup.h"

#include <exception>
#include <ostream>

#include "sync/AuthCallbackRouter.h"

namespace qm {

std::optional<std::string> Startup::CallbackToForward(const std::vector<std::string>& args) {
    for (const auto& arg : args)
        if (AuthCallbackRouter::IsAuthCallback(arg)) return arg;
    return std::nullopt;
}

int Startup::Run(const std::vector<std::string>& args, SingleInstance& guard, const StartupHooks& hooks,
                 std::ostream& err) {
    hooks.MigrateLegacyFolders();

    bool first = false;
    try {
        first = guard.Start();
    } catch (const std::exception& e) {
        // Without the lock we cannot tell whether another instance runs; going on could put two
        // writers on the same cache.
        err << "Quillmarch cannot start: " << e.what() << "\n"
            << "Check that the data folder exists and that you may write to it.\n";
        guard.Dispose();
        return 1;
    }

    if (!first) {
        if (auto callback = CallbackToForward(args)) hooks.Forward(*callback);
        guard.Dispose();
        return 0;
    }

    // No sign-in handler exists yet: the router keeps the last callback for the sign-in panel.
    for (const auto& arg : args) hooks.Dispatch(arg);

    try {
        hooks.RunUi();
    } catch (...) {
        guard.Dispose();
        throw;
    }
    guard.Dispose();
    return 0;
}

}  // namespace qm
