// pixhaul-imaging: the scanner's picture library from the command line.
//   pixhaul-imaging [--plugins DIR] plugins
//   pixhaul-imaging [--plugins DIR] info FILE...
//   pixhaul-imaging [--plugins DIR] decode FILE --out X.bmp [--size WxH] [--stepwise]
//   pixhaul-imaging [--plugins DIR] thumbs DIR --size N --out DIR
//   pixhaul-imaging [--plugins DIR] view FILE [--fit WxH] [-platform NAME]
// Exit status 0 when everything asked for worked, 1 when something failed, 2 for a usage error.

#include "news-scanner/documents/image_document.h"
#include "news-scanner/documents/image_encoding.h"
#include "news-scanner/imageview/view_command.h"
#include "platform/core/command_line.h"
#include "platform/module/module.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace imaging;

namespace {

// Rows a stepwise decode asks for at a time (as a picture view does).
constexpr int ROWS_PER_STEP = 100;
// Pictures a thumbnail run takes from one folder at most.
constexpr std::size_t MAX_THUMBNAIL_FILES = 100000;

constexpr const char* USAGE =
    "usage: pixhaul-imaging [--plugins DIR] plugins\n"
    "       pixhaul-imaging [--plugins DIR] info FILE...\n"
    "       pixhaul-imaging [--plugins DIR] decode FILE --out X.bmp [--size WxH] [--stepwise]\n"
    "       pixhaul-imaging [--plugins DIR] thumbs DIR --size N --out DIR\n"
    "       pixhaul-imaging [--plugins DIR] view FILE [--fit WxH] [-platform NAME]\n";

int Usage(const std::string& problem) { return platform::cli::usageError("pixhaul-imaging", problem, USAGE); }

struct Args {
    std::vector<std::string> words;
    std::map<std::string, std::string> options;
    bool stepwise = false;
    std::string platform;
};

// The problem with the arguments, or "" when they read well.
std::string Parse(int argc, char** argv, Args& args) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--stepwise") {
            args.stepwise = true;
        } else if (a == "-platform") {
            // The window system's own option, for the view command.
            if (i + 1 >= argc) {
                return "option -platform needs a value";
            }
            args.platform = argv[++i];
        } else if (a == "--plugins" || a == "--out" || a == "--size" || a == "--fit") {
            if (i + 1 >= argc) {
                return "option " + a + " needs a value";
            }
            args.options[a] = argv[++i];
        } else if (a.rfind("-", 0) == 0) {
            return "unknown option " + a;
        } else {
            args.words.push_back(a);
        }
    }
    return args.words.empty() ? "no command given" : "";
}

bool ParseSize(const std::string& text, int& width, int& height) {
    char* end = nullptr;
    const long w = std::strtol(text.c_str(), &end, 10);
    long h = w;
    if (*end == 'x' || *end == 'X') {
        h = std::strtol(end + 1, &end, 10);
    }
    if (*end != 0 || w <= 0 || h <= 0 || w > 32767 || h > 32767) {
        return false;
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

std::string Error(const ImageDocument& doc) {
    std::string text = doc.GetErrorText();
    return text.empty() ? "error " + std::to_string(doc.GetLastResult()) : text;
}

int ListPlugIns(pixhaul::PIM& pim) {
    for (const auto& plugIn : *pim.List(QVX_KIND_IDP)) {
        auto decoder = std::static_pointer_cast<pixhaul::DecoderPlugIn>(plugIn);
        std::printf("decoder %s\n", decoder->FileName().c_str());
    }
    for (const auto& plugIn : *pim.List(QVX_KIND_IEP)) {
        std::printf("encoder %s\n", plugIn->FileName().c_str());
    }
    return 0;
}

int Info(pixhaul::PIM& pim, const std::vector<std::string>& files) {
    int status = 0;
    for (const std::string& file : files) {
        ImageDocument doc(file);
        doc.SetPlugInManager(&pim);
        if (!doc.Probe()) {
            std::printf("%s: %s\n", file.c_str(), Error(doc).c_str());
            status = 1;
            continue;
        }
        doc.CountPages();
        std::printf("%s: %s %dx%d %s, %d page(s)%s\n", file.c_str(), doc.GetFormatName().c_str(), doc.GetNativeWidth(),
                    doc.GetNativeHeight(), doc.GetDepthName().c_str(), doc.GetPageCount(),
                    (doc.GetImageFlags() & QVX_IMAGE_MORE_PAGES) != 0 ? " (the file has more; only these are read)"
                                                                       : "");
    }
    return status;
}

bool DecodeTo(pixhaul::PIM& pim, const std::string& file, const std::string& out, int width, int height,
              bool stepwise) {
    ImageDocument doc(file);
    doc.SetPlugInManager(&pim);
    DecodeOptions options;
    options.width = width;
    options.height = height;
    bool ok = false;
    if (stepwise) {
        ok = doc.DecodeStart(options);
        while (ok && doc.IsDecoding() && doc.GetDecodeProgress() < 10000) {
            ok = doc.DecodeStep(ROWS_PER_STEP, nullptr);
        }
        if (doc.IsDecoding()) {
            doc.DecodeFinish(false);
        }
    } else {
        ok = doc.Decode(options);
    }
    BitmapPtr bitmap = doc.GetBitmap();
    if (!ok || bitmap == nullptr) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), Error(doc).c_str());
        return false;
    }
    if (int rc = EncodeBitmap(pim, *bitmap, FORMAT_ID_BMP, nullptr, out, nullptr, nullptr); rc != 0) {
        std::fprintf(stderr, "%s: cannot write %s (%d)\n", file.c_str(), out.c_str(), rc);
        return false;
    }
    return true;
}

int Thumbs(pixhaul::PIM& pim, const std::string& folder, int size, const std::string& out) {
    std::error_code ec;
    fs::create_directories(out, ec);
    std::vector<fs::path> files;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end && files.size() < MAX_THUMBNAIL_FILES;
         it.increment(ec)) {
        if (it->is_regular_file(ec) && IsImageFileName(pim, it->path().string())) {
            files.push_back(it->path());
        }
    }
    if (ec) {
        std::fprintf(stderr, "%s: %s\n", folder.c_str(), ec.message().c_str());
        return 1;
    }
    std::sort(files.begin(), files.end());
    int status = 0;
    for (const fs::path& file : files) {
        const std::string target = (fs::path(out) / file.filename()).replace_extension(".bmp").string();
        if (!DecodeTo(pim, file.string(), target, size, size, false)) {
            status = 1;
        }
    }
    std::printf("%zu thumbnails\n", files.size());
    return status;
}

} // namespace

int main(int argc, char** argv) {
    if (platform::cli::wantsHelp(platform::cli::arguments(argc, argv), {"--plugins", "--out", "--size", "--fit", "-platform"})) {
        return platform::cli::printUsage(USAGE);
    }
    Args args;
    if (const std::string problem = Parse(argc, argv, args); !problem.empty()) {
        return Usage(problem);
    }
    // The whole command line is checked before the plug-ins are looked at (which writes their
    // settings).
    const std::string command = args.words[0];
    const std::vector<std::string> rest(args.words.begin() + 1, args.words.end());
    int width = 0, height = 0;
    if (args.options.count("--size") && !ParseSize(args.options["--size"], width, height)) {
        return Usage("--size needs WxH or N, not \"" + args.options["--size"] + "\"");
    }
    int fitWidth = 0, fitHeight = 0;
    if (args.options.count("--fit") && !ParseSize(args.options["--fit"], fitWidth, fitHeight)) {
        return Usage("--fit needs WxH, not \"" + args.options["--fit"] + "\"");
    }
    const bool out = args.options.count("--out") != 0;
    const bool understood = command == "plugins" || (command == "info" && !rest.empty()) ||
                            (command == "decode" && rest.size() == 1 && out) ||
                            (command == "thumbs" && rest.size() == 1 && out && width > 0) ||
                            (command == "view" && rest.size() == 1);
    if (!understood) {
        return Usage("unknown command or missing argument: " + command);
    }

    pixhaul::PIM pim;
    pixhaul::PlugInHostParams params;
    params.companyName = "Orvik Systems";
    params.productName = "Pixhaul";
    pim.SetHost(params);
    std::string folder = fs::path(platform::module::programFileName()).parent_path().string();
    if (args.options.count("--plugins")) {
        // The plug-in manager takes absolute folders only.
        std::error_code error;
        const fs::path given = fs::absolute(args.options["--plugins"], error);
        if (error || !fs::is_directory(given, error)) {
            std::fprintf(stderr, "%s: not a folder\n", args.options["--plugins"].c_str());
            return 1;
        }
        folder = given.lexically_normal().string();
    }
    pim.ScanFolder(QVX_KIND_ALL, folder);
    for (const auto& [module, reason] : pim.RefusedModules()) {
        std::fprintf(stderr, "%s: not loaded: %s\n", module.c_str(), reason.c_str());
    }

    if (command == "plugins") {
        return ListPlugIns(pim);
    }
    if (command == "info") {
        return Info(pim, rest);
    }
    if (command == "decode") {
        return DecodeTo(pim, rest[0], args.options["--out"], width, height, args.stepwise) ? 0 : 1;
    }
    if (command == "thumbs") {
        return Thumbs(pim, rest[0], width, args.options["--out"]);
    }
    // view
    std::vector<std::string> qtArgs {argv[0]};
    if (!args.platform.empty()) {
        qtArgs.insert(qtArgs.end(), {"-platform", args.platform});
    }
    std::vector<char*> qtArgv;
    for (std::string& a : qtArgs) {
        qtArgv.push_back(a.data());
    }
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(qtArgs.size());
    return RunViewCommand(pim, rest[0], fitWidth, fitHeight, qtArgc, qtArgv.data());
}
