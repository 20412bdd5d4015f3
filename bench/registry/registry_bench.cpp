// Times registry writes in a private registry folder: N values into a key that already holds M,
// each write on its own (one rewrite per value) and all in one WriteBatch (one rewrite), and the
// reads of them all. Prints seconds; nothing passes or fails.
//
//   bench-registry [N [M]]      (defaults 3000 and 1000)

#include "platform/registry/registry.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

double seconds(const std::chrono::steady_clock::time_point& since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool fill(const char* key, int from, int count) {
    for (int i = from; i < from + count; ++i) {
        if (!reg::writeString(reg::HKEY_CURRENT_USER, key, "value" + std::to_string(i), "data " + std::to_string(i)).ok()) {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const int added = argc > 1 ? std::atoi(argv[1]) : 3000;
    const int existing = argc > 2 ? std::atoi(argv[2]) : 1000;
    const fs::path folder = fs::temp_directory_path() / ("bench-registry-" + std::to_string(::getpid()));
    ::setenv("REGISTRY_DIR", folder.c_str(), 1);
    bool ok = true;
    {
        reg::WriteBatch batch;
        ok = fill("Software\\Bench\\Single", 0, existing) && fill("Software\\Bench\\Batched", 0, existing);
        ok = ok && batch.commit().ok();
    }
    auto start = std::chrono::steady_clock::now();
    ok = ok && fill("Software\\Bench\\Single", existing, added);
    const double single = seconds(start);
    start = std::chrono::steady_clock::now();
    {
        reg::WriteBatch batch;
        ok = ok && fill("Software\\Bench\\Batched", existing, added);
        ok = ok && batch.commit().ok();
    }
    const double batched = seconds(start);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < existing + added && ok; ++i) {
        ok = reg::readString(reg::HKEY_CURRENT_USER, "Software\\Bench\\Batched", "value" + std::to_string(i)).ok();
    }
    const double reads = seconds(start);
    fs::remove_all(folder);
    if (!ok) {
        std::fprintf(stderr, "a registry call failed\n");
        return 1;
    }
    std::printf("%d values into a key of %d: one by one %.3f s, in one batch %.3f s; %d reads %.3f s\n", added,
                existing, single, batched, existing + added, reads);
    return 0;
}
