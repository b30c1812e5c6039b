#pragma once
// The order in which the program comes up, and what a later instance does instead: decided here
// without any UI so that the choices can be exercised directly.
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "shell/SingleInstance.h"

namespace qm {

// The steps of start-up that touch the outside world; main() wires the real ones.
struct StartupHooks {
    std::function<void()> MigrateLegacyFolders;
    std::function<void(const std::string&)> Dispatch;  // hands one argument to the sign-in router
    std::function<void(const std::string&)> Forward;   // sends a callback to the first instance
    std::function<void()> RunUi;                       // runs the UI until the main window closes
};

class Startup {
public:
    // The callback a later instance hands on: the first argument that is one.
    static std::optional<std::string> CallbackToForward(const std::vector<std::string>& args);

    // The entry point's body. Returns the exit status: 0 once the UI (or the forwarding) is
    // done; 1 when the instance lock cannot be opened at all, after telling `err` why.
    static int Run(const std::vector<std::string>& args, SingleInstance& guard, const StartupHooks& hooks,
                   std::ostream& err);
};

}  // namespace qm
