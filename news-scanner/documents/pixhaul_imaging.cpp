// pixhaul-imaging: the scanner's picture library from the command line.
//   pixhaul-imaging [--plugins DIR] plugins
//   pixhaul-imaging [--plugins DIR] info FILE...
//   pixhaul-imaging [--plugins DIR] decode FILE --out X.bmp [--size WxH] [--stepwise]
//   pixhaul-imaging [--plugins DIR] thumbs DIR --size N --out DIR
//   pixhaul-imaging [--plugins DIR] view FILE [--fit WxH] [-platform NAME]
// Exit status 0 when everything asked for worked, 1 when something failed (a plug-in that faulted,
// hung or ended the program included), 2 for a usage error. Pictures are decoded on a worker
// thread, as the scanner does: a plug-in call that does not return within the call time-out (60 s;
// PIXHAUL_CALL_TIMEOUT=SECONDS sets another) is given up and its picture fails. Thumbnails are
// made by a pool of such workers, one per core, as many pictures at once as memory allows; files
// are taken and reported in name order, as one after the other would.
// The window system's libraries are loaded only for `view`, whose window lives in a build of this
// file beside the program (pixhaul-imaging-view, PIXHAUL_IMAGING_VIEW): the other commands start
// without them.

#include "news-scanner/documents/image_document.h"
#include "news-scanner/documents/image_encoding.h"
#ifdef PIXHAUL_IMAGING_VIEW
#include "news-scanner/imageview/view_command.h"
#endif
#include "news-scanner/plugins/picture_memory.h"
#include "platform/core/command_line.h"
#include "platform/core/text.h"
#include "platform/module/module.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace imaging;

namespace {

// Rows a stepwise decode asks for at a time (as a picture view does).
constexpr int ROWS_PER_STEP = 100;
#ifndef PIXHAUL_IMAGING_VIEW
// The build with the view command's window, beside this program.
constexpr const char* VIEW_PROGRAM = "pixhaul-imaging-view";
#endif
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

// Where the messages about one picture go: standard error, or the text a thumbnail worker keeps
// for its picture until the pictures before it have been reported.
thread_local std::string* t_messages = nullptr;

[[gnu::format(printf, 1, 2)]] void Report(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string line(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    std::vsnprintf(line.data(), line.size() + 1, format, again);
    va_end(again);
    if (t_messages != nullptr) {
        *t_messages += line;
    } else {
        std::fputs(line.c_str(), stderr);
    }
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
        Report("%s: %s\n", file.c_str(), Error(doc).c_str());
        return false;
    }
    if (int rc = EncodeBitmap(pim, *bitmap, FORMAT_ID_BMP, nullptr, out, nullptr, nullptr); rc != 0) {
        Report("%s: cannot write %s (%d)\n", file.c_str(), out.c_str(), rc);
        return false;
    }
    return true;
}

// Bytes a picture of this size is counted for while it is decoded: the most any one allocation of
// the standard module asks the memory rule for (the rows of a PNG of 16-bit colour and alpha; a
// progressive JPEG's coefficients and a GIF's two screens take less), so that a picture let in
// beside others still passes the rule the module applies.
std::uint64_t DecodeBytes(int width, int height) {
    const std::uint64_t bytes = pixhaul::PictureBytes(width, height, 32);
    return bytes > UINT64_MAX / 2 ? UINT64_MAX : bytes * 2;
}

// The thumbnails of a folder, made by a pool of workers. Each worker takes the next file, waits
// until the file fits in memory beside what the others hold (the memory rule's room when the run
// began, shared out; what fits only alone waits until it is alone), reads the picture's size, waits
// in the same way until the file and the decoded picture fit and decodes it as `decode` does. Its
// messages are kept and printed when the files before it have been printed. The main thread
// watches the workers: one whose plug-in call was given up (the call time-out) is left where it
// is, its picture fails as with `decode`, and a new worker takes its place.
class ThumbnailPool {
public:
    ThumbnailPool(pixhaul::PIM& pim, std::vector<fs::path> files, const std::string& out, int size)
        : m_pim(pim), m_state(std::make_shared<State>()) {
        for (fs::path& file : files) {
            Job job;
            job.target = (fs::path(out) / file.filename()).replace_extension(".bmp").string();
            job.file = std::move(file);
            m_state->jobs.push_back(std::move(job));
        }
        m_state->size = size;
        m_state->room = pixhaul::PictureMemoryRoom(pixhaul::AvailableMemory());
    }

    // Makes every thumbnail; 0 when all were made, else 1.
    int Run() {
        State& state = *m_state;
        const std::size_t count = state.jobs.size();
        const std::size_t workers = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), count);
        std::unique_lock lock(state.lock);
        for (std::size_t i = 0; i < workers; ++i) {
            startWorker(lock);
        }
        int status = 0;
        std::size_t reported = 0;
        while (reported < count) {
            if (m_workers.empty()) {
                // Not even one thread could be started: the pictures left fail, as with `decode`.
                Job& job = state.jobs[state.next++];
                job.messages = job.file.string() + ": cannot start a thread to decode it: " + m_startError + "\n";
                job.done = true;
            }
            // Each turn ends when a picture is done, or after a short while to look for calls given up.
            state.changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return state.jobs[reported].done; });
            for (; reported < count && state.jobs[reported].done; ++reported) {
                std::fputs(state.jobs[reported].messages.c_str(), stderr);
                status = state.jobs[reported].ok ? status : 1;
            }
            abandonGivenUp(lock);
        }
        lock.unlock();
        for (Running& running : m_workers) {
            running.thread.join();
        }
        return status;
    }

private:
    struct Job {
        fs::path file;
        std::string target;
        bool done = false;
        bool ok = false;
        std::string messages; // what to print for this picture
    };
    struct Worker {
        std::thread::id id;
        std::size_t job = SIZE_MAX; // the job in hand
        std::uint64_t bytes = 0;    // counted for it while it holds memory
        bool holding = false;
        bool abandoned = false;
    };
    struct State {
        std::mutex lock;
        std::condition_variable changed; // a job done, memory given back, a worker abandoned
        std::vector<Job> jobs;
        std::size_t next = 0;
        int size = 0;
        std::uint64_t room = 0;  // the memory rule's room at the start
        std::uint64_t taken = 0; // counted for the workers holding memory (and those left hanging)
        int holding = 0;         // workers not abandoned that hold memory
    };
    struct Running {
        std::shared_ptr<Worker> worker;
        std::thread thread;
    };

    // The lock is held.
    void startWorker(std::unique_lock<std::mutex>&) {
        auto worker = std::make_shared<Worker>();
        try {
            std::thread thread([&pim = m_pim, state = m_state, worker] { work(pim, *state, *worker); });
            worker->id = thread.get_id();
            m_workers.push_back({worker, std::move(thread)});
        } catch (const std::system_error& e) {
            m_startError = e.what();
        }
    }

    // The lock is held.
    void abandonGivenUp(std::unique_lock<std::mutex>& lock) {
        State& state = *m_state;
        for (std::size_t i = 0; i < m_workers.size();) {
            Worker& worker = *m_workers[i].worker;
            if (worker.job == SIZE_MAX || !m_pim.HasGivenUpCall(worker.id)) {
                ++i;
                continue;
            }
            worker.abandoned = true;
            if (worker.holding) {
                --state.holding; // its bytes stay counted: they may still be in use
            }
            Job& job = state.jobs[worker.job];
            job.messages += job.file.string() + ": not decoded: its plug-in did not return\n";
            job.done = true;
            m_workers[i].thread.detach();
            m_workers.erase(m_workers.begin() + static_cast<std::ptrdiff_t>(i));
            g_leftWorkers = true;
            state.changed.notify_all();
            if (state.next < state.jobs.size()) {
                startWorker(lock);
            }
        }
    }

    // A worker's loop. `state` and `worker` are shared with the pool, which may leave this thread
    // inside a plug-in; it then does nothing more.
    static void work(pixhaul::PIM& pim, State& state, Worker& worker) {
        std::unique_lock lock(state.lock);
        while (!worker.abandoned && state.next < state.jobs.size()) {
            const std::size_t index = state.next++;
            worker.job = index;
            const std::string file = state.jobs[index].file.string();
            const std::string target = state.jobs[index].target;
            lock.unlock();
            std::string messages;
            t_messages = &messages;
            bool ok = false;
            std::error_code error;
            const std::uintmax_t size = fs::file_size(file, error);
            const std::uint64_t fileBytes = error ? 0 : static_cast<std::uint64_t>(size);
            if (admit(state, worker, fileBytes)) {
                // The picture's size (the document reads the whole file, then drops it).
                ImageDocument probe(file);
                probe.SetPlugInManager(&pim);
                const bool probed = probe.Probe();
                std::uint64_t pictureBytes = 0;
                if (probed) {
                    pictureBytes = DecodeBytes(probe.GetNativeWidth(), probe.GetNativeHeight());
                } else {
                    Report("%s: %s\n", file.c_str(), Error(probe).c_str());
                }
                release(state, worker);
                if (probed && admit(state, worker, pictureBytes > UINT64_MAX - fileBytes ? UINT64_MAX
                                                                                        : fileBytes + pictureBytes)) {
                    ok = DecodeTo(pim, file, target, state.size, state.size, false);
                }
                release(state, worker);
            }
            t_messages = nullptr;
            lock.lock();
            if (worker.abandoned) {
                return;
            }
            Job& job = state.jobs[index];
            job.messages = std::move(messages);
            job.ok = ok;
            job.done = true;
            worker.job = SIZE_MAX;
            state.changed.notify_all();
        }
    }

    // Waits until `bytes` fit beside what the other workers hold, or nothing else is held, and
    // counts them for this worker; false when the worker was abandoned meanwhile. The wait ends:
    // every worker holding memory ends its picture or is given up by the call time-out.
    static bool admit(State& state, Worker& worker, std::uint64_t bytes) {
        std::unique_lock lock(state.lock);
        state.changed.wait(lock, [&] {
            return worker.abandoned || state.holding == 0 ||
                   (state.taken <= state.room && bytes <= state.room - state.taken);
        });
        if (worker.abandoned) {
            return false;
        }
        state.taken = bytes > UINT64_MAX - state.taken ? UINT64_MAX : state.taken + bytes;
        ++state.holding;
        worker.bytes = bytes;
        worker.holding = true;
        return true;
    }

    // Gives back what admit counted for this worker (an abandoned worker's stays counted).
    static void release(State& state, Worker& worker) {
        std::lock_guard lock(state.lock);
        if (worker.abandoned || !worker.holding) {
            return;
        }
        state.taken -= std::min(state.taken, worker.bytes);
        --state.holding;
        worker.holding = false;
        state.changed.notify_all();
    }

    pixhaul::PIM& m_pim;
    std::shared_ptr<State> m_state;
    std::vector<Running> m_workers; // the main thread's
    std::string m_startError;
};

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
    const std::size_t count = files.size();
    const int status = count == 0 ? 0 : ThumbnailPool(pim, std::move(files), out, size).Run();
    std::printf("%zu thumbnails\n", count);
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

#ifndef PIXHAUL_IMAGING_VIEW
    if (command == "view") {
        // The same command line, handed to the build with the window (same process, same streams).
        const std::string viewer = (fs::path(platform::module::programFileName()).parent_path() / VIEW_PROGRAM).string();
        ::execv(viewer.c_str(), argv);
        std::fprintf(stderr, "pixhaul-imaging: cannot start %s: %s\n", viewer.c_str(), std::strerror(errno));
        return 1;
    }
#endif
    pixhaul::PIM pim;
    pixhaul::PlugInHostParams params;
    params.companyName = "Orvik Systems";
    params.productName = "Pixhaul";
    pim.SetHost(params);
    // Plug-in faults are reported as the program's windows would show them.
    pim.SetExceptionReporter([](pixhaul::PlugIn& plugIn, const std::string& what) {
        Report("pixhaul-imaging: the plug-in %s failed and is switched off: %s\n", plugIn.FileName().c_str(),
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
#ifdef PIXHAUL_IMAGING_VIEW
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
#else
    return 1; // view was handed over above
#endif
}
