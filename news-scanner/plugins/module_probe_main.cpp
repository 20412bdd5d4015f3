// pixhaul-module-probe MODULE: loads a picture plug-in module and starts each kind it serves (Init
// and GetPlugInInfo, whose records are read as the host reads them) in a process of its own, so
// that a module that crashes, aborts, exits or hangs while it starts, or whose records fault when
// read, ends this process and not the program. Exit status 0 when the module started (an Init
// that refuses is the manager's to handle); 2 when it could not be loaded; 3 when its records are
// malformed; anything else is the module's doing (4 when it called exit).

#include "news-scanner/plugins/plugin.h"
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
constexpr int MALFORMED_RECORDS = 3;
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
    int status = 0;
    for (std::uint32_t kind : {QVX_KIND_AMP, QVX_KIND_DCP, QVX_KIND_IDP, QVX_KIND_IEP, QVX_KIND_CXP, QVX_KIND_PXP}) {
        const pixhaul::KindTraits& traits = pixhaul::TraitsOf(kind);
        const std::string prefix = std::string(traits.prefix) + "_";
        auto init = reinterpret_cast<QvxInitFn>(platform::module::symbol(*module, (prefix + "Init").c_str()));
        auto info = reinterpret_cast<QvxGetInfoFn>(platform::module::symbol(*module, (prefix + "GetPlugInInfo").c_str()));
        if (init == nullptr || info == nullptr) {
            continue;
        }
        const void* record = nullptr;
        if (init(&host) == 0 && info(&record) == 0) {
            std::shared_ptr<pixhaul::PlugInInfoCopy> copy;
            if (pixhaul::CopyPlugInInfo(traits, argv[1], record, copy) != 0) {
                std::fprintf(stderr, "%s: the %s information records are malformed\n", argv[1], traits.prefix);
                status = MALFORMED_RECORDS;
            }
        }
    }
    g_started = true;
    return status;
}
