// pixhaul-imaging: the scanner's picture library from the command line.
//   pixhaul-imaging [--plugins DIR] plugins
//   pixhaul-imaging [--plugins DIR] info FILE...
//   pixhaul-imaging [--plugins DIR] decode FILE --out X.bmp [--size WxH] [--stepwise]
//   pixhaul-imaging [--plugins DIR] thumbs DIR --size N --out DIR
//   pixhaul-imaging [--plugins DIR] view FILE [--fit WxH] [-platform NAME]
// Exit status 0 when everything asked for worked, 1 when something failed (a plug-in that faulted,
// hung or ended the program included), 2 for a usage error. Pictures are decoded on a worker
// thread, as the scanner does: a plug-in call that does not return within the call time-out (60 s;
// PIXHAUL_CALL_TIMEOUT=SECONDS sets another) is given up and its picture fails.

#include "news-scanner/documents/image_document.h"
#include "news-scanner/documents/image_encoding.h"
#include "news-scanner/imageview/view_command.h"
#include "platform/core/command_line.h"
#include "platform/core/text.h"
#include "platform/module/module.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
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

// Whether a worker was left inside a plug-in that did not return: the program then ends without
// running the destructors that thread may still be using.
bool g_leftWorkers = false;

// Runs `work` on a worker thread and waits for it; when a plug-in call the worker makes is given up
// (the manager's call time-out switched the plug-in off and reported it), the worker is left where
// it is and the result is false.
bool RunOnWorker(pixhaul::PIM& pim, const std::string& file, std::function<bool()> work) {
    struct Outcome {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        bool ok = false;
    };
    auto outcome = std::make_shared<Outcome>();
    std::thread worker;
    try {
        worker = std::thread([outcome, work = std::move(work)] {
            const bool ok = work();
            std::lock_guard lock(outcome->lock);
            outcome->ok = ok;
            outcome->finished = true;
            outcome->done.notify_all();
        });
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "%s: cannot start a thread to decode it: %s\n", file.c_str(), e.what());
        return false;
    }
    const std::thread::id id = worker.get_id();
    std::unique_lock lock(outcome->lock);
    // Each turn ends when the work does, or after a short while to look for a call given up.
    while (!outcome->done.wait_for(lock, std::chrono::milliseconds(100), [&] { return outcome->finished; })) {
        if (pim.HasGivenUpCall(id)) {
            lock.unlock();
            worker.detach();
            g_leftWorkers = true;
            std::fprintf(stderr, "%s: not decoded: its plug-in did not return\n", file.c_str());
            return false;
        }
    }
    lock.unlock();
    worker.join();
    return outcome->ok;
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
        if (!RunOnWorker(pim, file.string(), [&pim, file, target, size] {
                return DecodeTo(pim, file.string(), target, size, size, false);
            })) {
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
    // Plug-in faults are reported as the program's windows would show them.
    pim.SetExceptionReporter([](pixhaul::PlugIn& plugIn, const std::string& what) {
        std::fprintf(stderr, "pixhaul-imaging: the plug-in %s failed and is switched off: %s\n", plugIn.FileName().c_str(),
                     platform::cleanLine(what).c_str());
    });
    if (const char* seconds = std::getenv("PIXHAUL_CALL_TIMEOUT"); seconds != nullptr && std::atoi(seconds) > 0) {
        pim.SetCallTimeout(std::chrono::seconds(std::atoi(seconds)));
    }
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
    for (const auto& list : {pim.RefusedModules(), pim.KeptRefusals()}) {
        for (const auto& [module, reason] : list) {
            std::fprintf(stderr, "%s: not loaded: %s\n", module.c_str(), reason.c_str());
        }
    }

    if (command == "plugins") {
        return ListPlugIns(pim);
    }
    if (command == "info") {
        return Info(pim, rest);
    }
    if (command == "decode" || command == "thumbs") {
        int status = 0;
        if (command == "decode") {
            const std::string file = rest[0];
            const std::string target = args.options["--out"];
            const bool stepwise = args.stepwise;
            status = RunOnWorker(pim, file, [&pim, file, target, width, height, stepwise] {
                         return DecodeTo(pim, file, target, width, height, stepwise);
                     })
                         ? 0
                         : 1;
        } else {
            status = Thumbs(pim, rest[0], width, args.options["--out"]);
        }
        if (g_leftWorkers) {
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(status);
        }
        return status;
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
