// The news benchmark's helper:
//   bench-news-host seed DATA PORT GROUP
//       settings of a pixhaul data folder: one server 127.0.0.1:PORT and GROUP subscribed
//   bench-news-host thumbs PLUGINS FOLDER [WIDTH HEIGHT]
//       the scanner's thumbnails of every file in FOLDER, as the decode worker makes them after a
//       scan (picture documents through the modules of PLUGINS, fitted to the cell), kept in
//       memory only; prints "pictures N failed M"

#include "news-scanner/documents/document_picture_reader.h"
#include "news-scanner/plugins/pim.h"
#include "news-scanner/scanner/newsgroup_list.h"
#include "news-scanner/scanner/testdata/local_server.h"
#include "news-scanner/scanner/thumbnail_maker.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

int seed(const std::string& data, int port, const std::string& group) {
    scanner::test::SaveLocalServerSettings(data, port, 60);
    scanner::CNewsgroupList list(data, nullptr);
    if (!list.AddFromListLine(group + " 0 0 y") || list.SetSubscribed(group, true) == nullptr) {
        std::fprintf(stderr, "bench-news-host: cannot subscribe %s\n", group.c_str());
        return 1;
    }
    list.Save("127.0.0.1");
    return 0;
}

int thumbs(const std::string& plugins, const std::string& folder, int width, int height) {
    pixhaul::PIM pim;
    pixhaul::PlugInHostParams params;
    params.companyName = "Orvik Systems";
    params.productName = "Pixhaul";
    pim.SetHost(params);
    // New modules are started first by the probe built beside them.
    pim.SetModuleProbe(plugins + "/pixhaul-module-probe");
    pim.ScanFolder(QVX_KIND_ALL, plugins);
    if (pim.List(QVX_KIND_IDP)->empty()) {
        std::fprintf(stderr, "bench-news-host: no picture module in %s\n", plugins.c_str());
        return 1;
    }
    imaging::DocumentPictureReader reader(&pim, 24);
    scanner::ScanProgress progress;
    std::vector<std::unique_ptr<scanner::ThumbnailItem>> kept;
    scanner::CThumbnailMaker maker([&](std::unique_ptr<scanner::ThumbnailItem> item) { kept.push_back(std::move(item)); },
                                   reader, progress, {width, height});
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            maker.MakeThumbnail(entry.path().string(), "", "", "");
        }
    }
    const int made = progress.nImages;
    const int failed = progress.nNonImages;
    std::printf("pictures %d failed %d\n", made, failed);
    return failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "seed") {
        return seed(args[1], std::atoi(args[2].c_str()), args[3]);
    }
    if ((args.size() == 3 || args.size() == 5) && args[0] == "thumbs") {
        const int width = args.size() == 5 ? std::atoi(args[3].c_str()) : 70;
        const int height = args.size() == 5 ? std::atoi(args[4].c_str()) : 50;
        return thumbs(args[1], args[2], width, height);
    }
    std::fprintf(stderr, "usage: bench-news-host seed DATA PORT GROUP | thumbs PLUGINS FOLDER [WIDTH HEIGHT]\n");
    return 2;
}
