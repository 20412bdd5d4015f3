/*
 * Tests how the plug-in manager finds and calls modules: which decoder or encoder is taken for a
 * file or format, what a throwing, crashing or hanging module leads to, and which names, filters
 * and error texts come out. Each test installs small test modules first and then calls start(),
 * whose manager the lookup functions work on. Decoders add a letter to the asked string of a
 * RecordingRequest, which shows who was asked and in what order. Loaded, disabled and faulted
 * states stay with a manager, so earlier steps of a test decide what later ones see.
 */
#include "plugins_test_support.h"

#include "platform/registry/registry.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace reg = platform::registry;
using namespace pixhaul;
using namespace pixhaul::test;

namespace {

using LookupTest = PlugInFolderTest;

// A step that finds no taker falls through to the next one, and the same decoder may be asked
// again there. The table gives each case the file name, the data and the decoders at hand, and
// checks both the winner and the order of asking.
TEST_F(LookupTest, ChooseDecoderTriesPreferredThenExtensionThenLoaded) {
    install("dec_alpha", "A.qvx");    // lists jpg, accepts 'A'
    install("dec_gif", "B.qvx");      // lists gif, accepts 'G'
    install("codec_both", "S.qvx");   // the "standard" decoder: bmp, accepts 'C'
    auto pim = start();

    struct Case {
        const char* name;
        const char* file;
        // First byte of the picture data, which decides who accepts it: 'A' suits A.qvx, 'G' suits
        // B.qvx, 'C' suits S.qvx, and 'Z' suits none of them.
        char first;
        // Loads S.qvx beforehand. A decoder that is neither preferred nor listed for the extension
        // gets its turn only if it is already loaded.
        bool loadStandard;
        const char* preferred;
        // Letters the asked string must begin with. With x.gif and 'A', B.qvx refuses once as the
        // preferred decoder and once for its extension, which gives "GG". With x.jpg and 'C',
        // A.qvx refuses and the loaded S.qvx accepts, which gives "AC".
        const char* asked;
        const char* chosen; // "" for none
    } cases[] = {
        {"extension decides", "x.JPG", 'A', false, nullptr, "A", "A.qvx"},
        {"refused, nothing loaded", "x.jpg", 'Z', false, nullptr, "A", ""},
        {"refused, standard loaded", "x.jpg", 'C', true, nullptr, "AC", "S.qvx"},
        {"no dot: loaded only", "picture", 'C', true, nullptr, "C", "S.qvx"},
        {"no name", "", 'A', false, nullptr, "", ""},
        {"preferred asked twice", "x.gif", 'A', false, "B.qvx", "GG", ""},
        {"preferred accepts", "x.jpg", 'G', false, "B.qvx", "G", "B.qvx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new manager for each case, because a decoder loaded by one case would otherwise be
        // asked in the loaded-decoders step of the next.
        auto pimFresh = start();
        if (c.loadStandard) {
            // The file is installed as S.qvx, so this also checks that plug-in names are matched
            // without regard to case.
            ASSERT_EQ(pimFresh->LoadNamedPlugIn("s.QVX"), 0);
        }
        RecordingRequest request(std::string(1, c.first) + "data", c.file);
        // Starts as a non-null dummy so that the check for null below proves that ChooseDecoder
        // clears the handle when nobody accepts.
        void* image = reinterpret_cast<void*>(1);
        auto preferred = c.preferred ? decoderNamed(*pimFresh, c.preferred) : nullptr;
        auto chosen = ChooseDecoder(*pimFresh, request.request, preferred, &image);
        // The loaded-decoders step tries A again when it loaded in step 3.
        std::string asked = request.asked;
        // Compares only the beginning, as letters from a repeated round may follow. An empty
        // expectation therefore checks nothing here, and the case rests on the chosen name.
        EXPECT_EQ(asked.substr(0, std::strlen(c.asked)), c.asked);
        EXPECT_EQ(chosen ? chosen->FileName() : "", c.chosen);
        if (chosen) {
            EXPECT_NE(image, nullptr);
            EXPECT_EQ(chosen->CloseImage(image), 0);
        } else {
            EXPECT_EQ(image, nullptr);
        }
    }

    // Without a handle address the picture is closed again at once.
    RecordingRequest request("Adata", "x.jpeg");
    // This also leaves A.qvx loaded in pim, which the disabled-decoder check below depends on.
    EXPECT_NE(ChooseDecoder(*pim, request.request, nullptr, nullptr), nullptr);

    // A disabled decoder is passed over though it is loaded.
    auto standard = decoderNamed(*pim, "S.qvx");
    // Loaded first and disabled afterwards, so that being switched off is the only reason left for
    // passing over S.qvx, which lists bmp and accepts 'C'.
    ASSERT_EQ(standard->Load(), LOAD_READY);
    standard->SetEnabled(false);
    RecordingRequest bitmap("Cdata", "x.bmp");
    EXPECT_EQ(ChooseDecoder(*pim, bitmap.request, nullptr, nullptr), nullptr);
    EXPECT_EQ(bitmap.asked, "A"); // only the loaded alpha decoder was asked
}

TEST_F(LookupTest, HostileModulesGiveErrorsAndTheProgramGoesOn) {
    install("open_throws");
    install("open_crashes");
    install("dec_alpha");
    auto pim = start();
    void* image = nullptr;

    // An exception: the failure code, one report, and the module may be called again.
    auto thrower = decoderNamed(*pim, "open_throws.qvx");
    ASSERT_NE(thrower, nullptr);
    RecordingRequest throwing("T", "picture.tif");
    EXPECT_EQ(thrower->OpenImage(&throwing.request, &image), -14);
    // The second call reaches the module and throws again, yet the debug output below must hold a
    // single report for both.
    EXPECT_EQ(thrower->OpenImage(&throwing.request, &image), -14);
    EXPECT_FALSE(thrower->HasFaulted());
    RecordingRequest other("other", "picture.tif");
    EXPECT_EQ(thrower->OpenImage(&other.request, &image), -6); // the module's own answer
    std::string debug = takeDebug();
    EXPECT_EQ(count(debug, "the plug-in open_throws.qvx failed"), 1u) << debug;
    EXPECT_NE(debug.find("raised: the module threw"), std::string::npos) << debug;

    // A processor fault: the failure code, and the module is not called again in this run.
    auto crasher = decoderNamed(*pim, "open_crashes.qvx");
    ASSERT_NE(crasher, nullptr);
    RecordingRequest crashing("X", "picture.tif");
    EXPECT_EQ(crasher->OpenImage(&crashing.request, &image), -14);
    EXPECT_TRUE(crasher->HasFaulted());
    EXPECT_FALSE(crasher->IsEnabled());
    // Emptied so that a letter added by the next call would show. The string stays empty because
    // the call returns -14 without entering the module.
    crashing.asked.clear();
    EXPECT_EQ(crasher->OpenImage(&crashing.request, &image), -14);
    EXPECT_EQ(crashing.asked, "");
    EXPECT_NE(takeDebug().find("the plug-in open_crashes.qvx failed"), std::string::npos);

    // The others still work, also for a file whose extension a faulting decoder lists.
    ASSERT_EQ(pim->LoadNamedPlugIn("dec_alpha.qvx"), 0);
    RecordingRequest request("Adata", "picture.tif");
    auto chosen = ChooseDecoder(*pim, request.request, nullptr, nullptr);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->FileName(), "dec_alpha.qvx");
    EXPECT_EQ(request.asked, "TA"); // the thrower is still asked, the crasher no more
}

TEST_F(LookupTest, AReporterHearsOfTheFaultOnTheFaultingThread) {
    install("open_crashes");
    auto pim = start();
    std::string heard;
    std::thread::id where;
    pim->SetExceptionReporter([&](PlugIn& plugIn, const std::string& what) {
        heard = plugIn.FileName() + ": " + what;
        where = std::this_thread::get_id();
    });
    auto hostile = decoderNamed(*pim, "open_crashes.qvx");
    std::thread decodeThread([&] {
        RecordingRequest request("X", "a.tif");
        void* image = nullptr;
        EXPECT_EQ(hostile->OpenImage(&request.request, &image), -14);
    });
    // Taken before join(), since a joined thread object no longer has the id of the thread it ran.
    std::thread::id decodeId = decodeThread.get_id();
    // The join also makes heard and where readable here without a lock, as the thread that wrote
    // them has ended.
    decodeThread.join();
    EXPECT_EQ(heard, "open_crashes.qvx: access violation (SIGSEGV)");
    EXPECT_EQ(where, decodeId);
}

// A call that does not return is given up after the time-out: the plug-in is switched off and
// reported, and the next pictures go to the other decoders at once. (The thread inside the module
// stays there; it is left behind.)
TEST_F(LookupTest, ACallThatDoesNotReturnSwitchesThePlugInOff) {
    install("open_hangs");
    install("dec_alpha");
    auto pim = start();
    // Kept short for the test; the same value appears in the expected report text below.
    pim->SetCallTimeout(std::chrono::seconds(1));
    std::mutex lock;
    std::string heard;
    pim->SetExceptionReporter([&](PlugIn& plugIn, const std::string& what) {
        // The thread that made the call is stuck inside the module, so the report comes from
        // another thread and heard needs the lock.
        std::lock_guard guard(lock);
        heard = plugIn.FileName() + ": " + what;
    });
    std::shared_ptr<DecoderPlugIn> hung = decoderNamed(*pim, "open_hangs.qvx");
    ASSERT_NE(hung, nullptr);
    // The detached thread never gets out of the call, so it may not refer to locals of the test.
    // It holds its own shared pointer, which keeps the plug-in alive, and its own request and
    // image.
    std::thread([hung] {
        RecordingRequest request("H", "a.xyz");
        void* image = nullptr;
        hung->OpenImage(&request.request, &image);
    }).detach();
    // Upper bound for a slow machine. The loop normally ends soon after the one-second time-out,
    // and if the bound is reached the assertion below fails instead of the test waiting forever.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!hung->HasFaulted() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(hung->HasFaulted());
    EXPECT_FALSE(hung->IsEnabled());
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(heard, "open_hangs.qvx: the plug-in did not return within 1 s");
    }
    // The hung decoder claims the extension but is no longer asked; the loaded one is.
    ASSERT_EQ(pim->LoadNamedPlugIn("dec_alpha.qvx"), 0);
    RecordingRequest request("A", "b.xyz");
    void* image = nullptr;
    auto chosen = ChooseDecoder(*pim, request.request, nullptr, &image);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->FileName(), "dec_alpha.qvx");
    EXPECT_EQ(request.asked, "A");
    chosen->CloseImage(image);
    // The reporter refers to lock and heard, which are destroyed before pim because they were
    // declared after it. Clearing it keeps the manager from calling into dead locals.
    pim->SetExceptionReporter({});
}

TEST_F(LookupTest, WithoutTheGuardAModuleExceptionIsNotCaught) {
    install("open_throws");
    // Written before start(), because the host block must already carry the 0 when the manager is
    // ready.
    ASSERT_TRUE(reg::writeDword(reg::HKEY_CURRENT_USER, PLUGINS_KEY, "HandleExceptions", 0));
    auto pim = start();
    ASSERT_EQ(pim->HostBlock().handleExceptions, 0);
    auto hostile = decoderNamed(*pim, "open_throws.qvx");
    ASSERT_NE(hostile, nullptr);
    RecordingRequest request("T", "a.tif");
    void* image = nullptr;
    // The exception passes through OpenImage with its own type, where the guarded call would have
    // turned it into -14.
    EXPECT_THROW(hostile->OpenImage(&request.request, &image), std::runtime_error);
    EXPECT_FALSE(hostile->HasFaulted());
}

TEST_F(LookupTest, FormatsExtensionsAndNames) {
    install("dec_alpha");
    install("dec_gif");
    install("codec_both");
    auto pim = start();
    EXPECT_TRUE(IsImageExtension(*pim, "JPEG"));
    EXPECT_FALSE(IsImageExtension(*pim, "png"));
    // The dot belongs to the folder, so it must not count as the extension of the file.
    EXPECT_FALSE(IsImagePath(*pim, "/folder.gif/noextension"));
    EXPECT_TRUE(IsImagePath(*pim, "/pictures/a.Gif"));
    // A format id packs the letters with the first in the lowest byte: 'G' is 0x47, 'I' is 0x49
    // and 'F' is 0x46, which gives 0x464947. An unknown or absent extension gives 1, not 0.
    EXPECT_EQ(FormatIdFromExtension(*pim, "gif"), 0x464947u);
    EXPECT_EQ(FormatIdFromExtension(*pim, "png"), 1u);
    EXPECT_EQ(FormatIdFromPath(*pim, "noextension"), 1u);
    EXPECT_EQ(GetFormatColor(*pim, 0x464947u), 0x00FF8000 | 'G');
    EXPECT_EQ(GetFormatColor(*pim, 0x12345u), -1);
    std::string name;
    // The last argument selects the short name (false) or the descriptive one (true).
    EXPECT_TRUE(GetFormatName(*pim, name, 0x504D42u, false));
    EXPECT_EQ(name, "BMP");
    EXPECT_TRUE(GetFormatName(*pim, name, 0x504D42u, true));
    EXPECT_EQ(name, "Bitmap codec pictures");
    EXPECT_FALSE(GetFormatName(*pim, name, 0x12345u, true));
    // Starts at a value neither lookup yields, so that 0 for a hit and -1 for a miss are both seen
    // to be written.
    int index = 7;
    EXPECT_EQ(FindDecoderByExtension(*pim, "dib", &index)->FileName(), "codec_both.qvx");
    EXPECT_EQ(index, 0);
    EXPECT_EQ(FindDecoderByExtension(*pim, "png", &index), nullptr);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(FindDecoderByFormatId(*pim, 0x47504Au)->FileName(), "dec_alpha.qvx");

    std::string filter = BuildOpenFilter(*pim, false);
    // The length is passed because a plain literal would end at the first NUL. It is 12 + 1 for
    // the label and 30 + 1 for the patterns, 44 in all.
    EXPECT_EQ(filter, std::string("All pictures\0*.bmp;*.dib;*.gif;*.jpg;*.jpeg\0", 44));
    std::string perFormat = BuildOpenFilter(*pim, true);
    // The 48 bytes cover the label of 39 characters, its NUL and the first 8 characters of the
    // patterns.
    EXPECT_EQ(perFormat.substr(0, 48), std::string("BMP Bitmap codec pictures (*.bmp;*.dib)\0*.bmp;*.d", 48));

    // The columns of the settings list.
    auto alpha = (*pim->List(QVX_KIND_IDP))[1];
    EXPECT_EQ(alpha->GetInfoText(0, 260), "dec_alpha.qvx");
    EXPECT_EQ(alpha->GetInfoText(1, 260), "Alpha decoder");
    EXPECT_EQ(alpha->GetInfoText(2, 260, "x"), "XJPEG");
    EXPECT_EQ(alpha->GetInfoText(3, 260), folder().string());
    // The limit includes the place for the terminator, so 4 leaves three characters.
    EXPECT_EQ(alpha->GetInfoText(1, 4), "Alp");
}

TEST_F(LookupTest, EncodersPassTheirAnswersThrough) {
    install("codec_both");
    install("enc_unknown_format");
    auto pim = start();
    int index = -1;
    auto encoder = FindEncoder(*pim, 0x474E50u, &index);
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(encoder->FileName(), "enc_unknown_format.qvx");
    // FindEncoder has loaded the module itself; the test never calls Load.
    EXPECT_TRUE(encoder->IsLoaded());
    std::uint32_t formats[20] = {};
    // Goes in as the room in formats and comes back as the number of entries filled in.
    std::int32_t count = 20;
    EXPECT_EQ(encoder->GetValidPixelFormats(0x474E50u, nullptr, &count, formats), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(formats[1], 999u); // an unknown code reaches the caller, which refuses it
    EXPECT_EQ(encoder->OpenImage(0, 0, 0, 0, 0), -4);
    EXPECT_EQ(FindEncoder(*pim, 0x12345u, &index), nullptr);
    std::string extension;
    EXPECT_TRUE(GetEncoderExtension(*pim, 0x504D42u, extension));
    EXPECT_EQ(extension, "out");
    int selected = -1;
    std::string filter = BuildSaveFilter(*pim, 0x474E50u, &selected);
    // The lengths are 25 + 1, 5 + 1, 24 + 1 and 5 + 1, and one more NUL closes the list, which
    // makes 64. The PNG entry asked for is the second, hence selected is 1 counted from zero.
    EXPECT_EQ(filter, std::string("BMP - Bitmap codec output\0*.out\0PNG - Odd encoder output\0*.out\0\0", 64));
    EXPECT_EQ(selected, 1);
}

TEST_F(LookupTest, ArchivesCamerasCommandsAndPanes) {
    // A single module file serves all the kinds looked up here: archive, camera, command and pane.
    install("other_kinds");
    auto pim = start();
    EXPECT_TRUE(IsArchiveExtension(*pim, "ZIP"));
    EXPECT_EQ(GetArchiveColor(*pim, "/x/a.zip"), 0x123456);
    EXPECT_EQ(GetArchiveColor(*pim, "/x/a"), -1);
    int dummy = 0;
    auto archive = FindArchivePlugIn(*pim, "a.zip", &dummy);
    ASSERT_NE(archive, nullptr);
    EXPECT_TRUE(archive->IsLoaded());
    EXPECT_EQ(FindArchivePlugIn(*pim, "a.rar", &dummy), nullptr);
    EXPECT_NE(FindArchivePlugIn(*pim, "noextension", &dummy), nullptr); // asked with OpenArchive
    EXPECT_EQ(archive->FileDecodeStart(0, 0, 0, 0), -7);

    int record = -1;
    auto camera = FindCameraByName(*pim, "GARDEN", &record);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(record, 1);
    EXPECT_EQ(camera->ShowDialog(nullptr), -1); // the module gets -1 after the parent
    EXPECT_EQ(camera->TakePicture(0, 0), -2);

    // The list holds base pointers and the cast is unchecked. It is right only because the list
    // was asked for the command kind.
    auto command = std::static_pointer_cast<CommandPlugIn>((*pim->List(QVX_KIND_CXP))[0]);
    // 40 and 2 add up to 42 only if both arguments reach the module.
    EXPECT_EQ(command->InvokeCommand(40, 2), 42);
    EXPECT_EQ(command->ShowDialog(nullptr), -4);
    auto pane = FindPlugInByFileName(*pim, "OTHER_KINDS.qvx");
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->StartPane(5), 5);
}

TEST_F(LookupTest, ErrorTextsFromTheTablesOrTheModule) {
    install("dec_alpha");
    auto pim = start();
    auto alpha = decoderNamed(*pim, "dec_alpha.qvx");
    struct Case {
        std::int32_t code;
        int id;
    } cases[] = {{0, 2500}, {-1, 2501}, {-11, 2603}, {-14, 2501}, {-9, 2509}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::string text;
        EXPECT_EQ(GetErrorText(nullptr, c.code, text), 0);
        EXPECT_EQ(text, FormatResString(c.id));
    }
    std::string text;
    EXPECT_EQ(GetErrorText(alpha.get(), -1001, text), 0);
    EXPECT_EQ(text, "Alpha decoder says no");
    // The module has a text for -1001 but none for -1002, so the general text 2501 is used and the
    // call still succeeds.
    EXPECT_EQ(GetErrorText(alpha.get(), -1002, text), 0);
    EXPECT_EQ(text, FormatResString(2501));
    // Archives, cameras and panes have tables of their own, so a code must go to the function for
    // its kind.
    EXPECT_EQ(GetArchiveErrorText(nullptr, -4, text), 0);
    EXPECT_EQ(text, FormatResString(2600));
    EXPECT_EQ(GetCameraErrorText(nullptr, -6, text), 0);
    EXPECT_EQ(text, FormatResString(2700));
    EXPECT_EQ(GetPaneErrorText(-5, text), 0);
    EXPECT_EQ(text, FormatResString(2605));
}

} // namespace

namespace {

// Decode threads choosing decoders at once while the modules are still unloaded: loading is
// serialised per plug-in, and every thread sees a whole plug-in.
TEST_F(LookupTest, DecodeThreadsChooseDecodersTogether) {
    install("dec_alpha");
    install("dec_gif");
    install("codec_both");
    auto pim = start();
    // Takes out what start() wrote, so that the count at the end covers only the loading done by
    // the threads.
    takeDebug();
    std::atomic<int> chosen{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            static const char* names[] = {"a.jpg", "b.gif", "c.bmp", "d.jpeg"};
            // Matches names by position, so each picture is accepted by the decoder listing its
            // extension. Threads 0 and 3 both need dec_alpha and compete to load it.
            static const char magic[] = {'A', 'G', 'C', 'A'};
            for (int i = 0; i < 50; ++i) {
                RecordingRequest request(std::string(1, magic[t]) + "data", names[t]);
                void* image = nullptr;
                auto decoder = ChooseDecoder(*pim, request.request, nullptr, &image);
                if (decoder && image) {
                    QvxImageInfo info {};
                    // A decoder seen half loaded would fail here or give another width, and the
                    // success would be missing from the total.
                    if (decoder->GetImageInfo(image, &info) == 0 && info.width == 1) {
                        ++chosen;
                    }
                    decoder->CloseImage(image);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // 4 threads times 50 pictures, so a single failed choice shows.
    EXPECT_EQ(chosen.load(), 200);
    // One loading line although two threads wanted this module at once: the later one waited and
    // used the loaded module.
    EXPECT_EQ(count(takeDebug(), "PIM: Loading dec_alpha.qvx"), 1u);
}

} // namespace
