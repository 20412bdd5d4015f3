// Times the settings converter on hourly day records: YEARS years of one section an hour (two
// keys each, as the statistics program writes them) in details.ini, converted into month files in
// a private folder and registry. Prints the wall-clock and CPU seconds of the conversion and of
// reading details.ini alone; nothing passes or fails.
//
//   bench-convert [YEARS]      (default 2)

#include "platform/ini/ini_file.h"
#include "settings-converter/settings_conversion.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

double cpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

int main(int argc, char** argv) {
    const int years = argc > 1 ? std::atoi(argv[1]) : 2;
    const fs::path folder = fs::temp_directory_path() / ("bench-convert-" + std::to_string(::getpid()));
    fs::create_directories(folder / "registry");
    ::setenv("REGISTRY_DIR", (folder / "registry").c_str(), 1);

    // 1 January 2000 is day 36526; one section per hour.
    const int hours = years * 365 * 24;
    {
        std::ofstream details(folder / "details.ini", std::ios::binary);
        for (int h = 0; h < hours; ++h) {
            const int day = 36526 + h / 24;
            const int hour = h % 24;
            char name[32];
            std::snprintf(name, sizeof name, "%d.%06d", day, hour * 1000000 / 24);
            details << '[' << name << "]\r\nIn=" << (h * 37 % 100000) << "\r\nOut=" << (h * 11 % 50000) << "\r\n";
        }
    }
    std::printf("details.ini: %d sections, %lld bytes\n", hours,
                static_cast<long long>(fs::file_size(folder / "details.ini")));

    std::ifstream in(folder / "details.ini", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    double cpu = cpuSeconds();
    double wall = wallSeconds();
    const auto text = platform::ini::IniText::parse(bytes);
    std::size_t keys = 0;
    for (const std::string& section : text.sections()) {
        keys += text.entries(section).size();
    }
    std::printf("read alone: %zu keys, %.3f s CPU, %.3f s wall\n", keys, cpuSeconds() - cpu, wallSeconds() - wall);

    cpu = cpuSeconds();
    wall = wallSeconds();
    const platform::Status done = convert::convertSettings(folder.string());
    std::printf("conversion: %s, %.3f s CPU, %.3f s wall\n", done.ok() ? "done" : done.error().message.c_str(),
                cpuSeconds() - cpu, wallSeconds() - wall);
    fs::remove_all(folder);
    return done.ok() ? 0 : 1;
}
