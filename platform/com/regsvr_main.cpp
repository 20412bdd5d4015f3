// regsvr [/u] [/s] MODULE.so: registers (or with /u unregisters) an in-process server by calling
// its DllRegisterServer (DllUnregisterServer). Exit status 0 on success, 1 on failure with the
// reason on standard error; /s keeps the success line quiet.

#include "platform/com/runtime.h"
#include "platform/core/text.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    using platform::com::Registration;
    Registration what = Registration::Register;
    bool silent = false;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (platform::equalsIgnoreCase(argument, "/u") || argument == "-u") {
            what = Registration::Unregister;
        } else if (platform::equalsIgnoreCase(argument, "/s") || argument == "-s") {
            silent = true;
        } else if (path.empty()) {
            path = argument;
        } else {
            path.clear();
            break;
        }
    }
    if (path.empty()) {
        std::fprintf(stderr, "usage: regsvr [/u] [/s] MODULE.so\n");
        return 1;
    }
    // A bare name would be looked up in the library path: it means the file in this folder.
    if (path.find('/') == std::string::npos) {
        path = "./" + path;
    }
    const auto status = platform::com::runSelfRegistration(path, what);
    if (!status.ok()) {
        std::fprintf(stderr, "regsvr: %s\n", status.error().message.c_str());
        return 1;
    }
    if (!silent) {
        std::printf("regsvr: %s %s\n", what == Registration::Register ? "registered" : "unregistered", path.c_str());
    }
    return 0;
}
