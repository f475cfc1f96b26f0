// VTRLSETP: Vantrel's setup program. It loads every module of the
// installation it belongs to and prints each module's version; with --hold it
// keeps them loaded until it is stopped, the way a running Vantrel holds its
// modules while an update is applied.
#include <csignal>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "modules.h"

namespace {

// The stop signals are blocked before the announcement, so one that arrives
// at once is kept pending for sigwait instead of ending the process while
// the modules are still being reported.
void HoldUntilStopped() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    std::cout << "holding modules; stop with Ctrl+C" << std::endl;
    int signal = 0;
    sigwait(&stop, &signal);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const bool hold = args.size() == 1 && args[0] == "--hold";
    if (!args.empty() && !hold) {
        std::cerr << "usage: VTRLSETP.EXE [--hold]\n";
        return 2;
    }
    std::cout << "Vantrel setup " << VTRL_RELEASE << '\n';

    std::string error;
    const auto dir = vantrel::ProgramDirectory(error);
    if (!dir) {
        std::cerr << "VTRLSETP: " << error << '\n';
        return 1;
    }
    const auto paths = vantrel::FindModules(*dir);
    if (paths.empty()) {
        std::cerr << "VTRLSETP: no Vantrel modules in " << dir->string() << '\n';
        return 1;
    }
    std::vector<vantrel::LoadedModule> modules;
    for (const auto& path : paths) {
        auto loaded = vantrel::LoadModule(path, error);
        if (!loaded) {
            std::cerr << "VTRLSETP: " << error << '\n';
            return 1;
        }
        std::cout << loaded->version << '\n';
        modules.push_back(std::move(*loaded));
    }
#if VTRL_RELEASE_CODE >= 151
    std::cout << modules.size() << " modules loaded\n";
#endif
    std::cout.flush();
    if (hold) HoldUntilStopped();
    return 0;
}
