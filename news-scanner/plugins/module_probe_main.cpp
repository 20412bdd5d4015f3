// pixhaul-module-probe MODULE: loads a picture plug-in module and starts each kind it serves (Init
// and GetPlugInInfo) in a process of its own, so that a module that crashes, aborts, exits or hangs
// while it starts ends this process and not the program. Exit status 0 when the module started
// (an Init that refuses is the manager's to handle); 2 when it could not be loaded; anything else
// is the module's doing (4 when it called exit).

#include "news-scanner/plugins/qvx_abi.h"
#include "news-scanner/plugins/string_hash.h"
#include "platform/module/module.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

// Set when every kind has started: an exit before that (a module calling exit) is a failure,
// whatever status the module chose.
bool g_started = false;
constexpr int EXITED_WHILE_STARTING = 4;

void OnExit() {
    if (!g_started) {
        _exit(EXITED_WHILE_STARTING);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::atexit(OnExit);
    std::at_quick_exit(OnExit);
    if (argc != 2) {
        std::fprintf(stderr, "usage: pixhaul-module-probe MODULE\n");
        return 2;
    }
    auto module = platform::module::load(argv[1], platform::module::Unloading::AtExitOnly,
                                         platform::module::Trust::OwnerOnly);
    if (!module) {
        std::fprintf(stderr, "%s: %s\n", argv[1], module.error().message.c_str());
        return 2;
    }
    QvxHostBlock host {};
    std::strncpy(host.companyName, "probe", sizeof host.companyName - 5);
    std::strncpy(host.productName, "probe", sizeof host.productName - 1);
    host.hashText = &pixhaul::HostStringHash;
    host.handleExceptions = 0;
    host.debugOutput = 1;
    for (const char* prefix : {"AMP_", "DCP_", "IDP_", "IEP_", "CXP_", "PXP_"}) {
        const std::string kind = prefix;
        auto init = reinterpret_cast<QvxInitFn>(platform::module::symbol(*module, (kind + "Init").c_str()));
        auto info = reinterpret_cast<QvxGetInfoFn>(platform::module::symbol(*module, (kind + "GetPlugInInfo").c_str()));
        if (init == nullptr || info == nullptr) {
            continue;
        }
        const void* record = nullptr;
        if (init(&host) == 0) {
            (void)info(&record);
        }
    }
    g_started = true;
    return 0;
}
