// Program entry: one instance per user; a later start only forwards its sign-in callback.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "shell/SingleInstance.h"
#include "shell/SyncPaths.h"
#include "app/App.h"
#include "app/Startup.h"
#include "sync/AuthCallbackRouter.h"

int main(int argc, char** argv) {
    // A write to a closed socket or pipe must fail with an error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    const std::vector<std::string> args(argv + 1, argv + argc);
    qm::SingleInstance guard([](const std::string& line) { qm::AuthCallbackRouter::Dispatch(line); });
    qm::StartupHooks hooks;
    hooks.MigrateLegacyFolders = [] { qm::SyncPaths::MigrateLegacyFolders(); };
    hooks.Dispatch = [](const std::string& arg) { qm::AuthCallbackRouter::Dispatch(arg); };
    hooks.Forward = [](const std::string& url) { qm::SingleInstance::Forward(url); };
    hooks.RunUi = [&] { qm::App::Run(argc, argv); };
    return qm::Startup::Run(args, guard, hooks, std::cerr);
}
