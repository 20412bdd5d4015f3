#include "plugins_test_support.h"

#include "news-scanner/plugins/string_hash.h"
#include "platform/registry/registry.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace reg = platform::registry;
using namespace pixhaul;
using namespace pixhaul::test;

namespace {

using PimTest = PlugInFolderTest;

std::vector<std::string> fileNames(const PIM& pim, std::uint32_t kind) {
    std::vector<std::string> names;
    for (const auto& plugIn : *pim.List(kind)) {
        names.push_back(plugIn->FileName());
    }
    return names;
}

TEST_F(PimTest, EmptyFolderAddsNothing) {
    auto pim = start();
    EXPECT_TRUE(pim->All().empty());
    EXPECT_EQ(pim->GetPlugInFolder(), folder().string() + "/");
    EXPECT_EQ(pim->LoadNamedPlugIn("nothing.qvx"), -1);
}

TEST_F(PimTest, IdentifiesKindsAndSkipsUnchangedModulesAtTheNextStart) {
    install("dec_alpha");
    install("codec_both", "Codec_Both.QVX"); // the extension in any case
    install("only_required_two");
    install("init_fails");
    install("other_kinds");
    std::ofstream(folder() / "readme.txt") << "not a module";
    {
        auto pim = std::make_unique<PIM>();
        pim->SetModuleProbe({});
        pim->PlugInsKey().SetString("PIFolder", folder().c_str());
        pim->SetHost(PlugInHostParams{nullptr, "Orvik Systems", "Pixhaul", 1, 0});
        // alpha 1, codec 2 (decoder and encoder), other kinds 4.
        EXPECT_EQ(pim->ScanPlugInFolder(static_cast<std::uint32_t>(-1)), 7);
        EXPECT_EQ(fileNames(*pim, QVX_KIND_IDP), (std::vector<std::string>{"Codec_Both.QVX", "dec_alpha.qvx"}));
        EXPECT_EQ(fileNames(*pim, QVX_KIND_IEP), std::vector<std::string>{"Codec_Both.QVX"});
        for (std::uint32_t kind : {QVX_KIND_AMP, QVX_KIND_DCP, QVX_KIND_CXP, QVX_KIND_PXP}) {
            EXPECT_EQ(fileNames(*pim, kind), std::vector<std::string>{"other_kinds.qvx"});
        }
        // After the scan every module is unloaded again; the information stays.
        for (const auto& plugIn : pim->All()) {
            EXPECT_FALSE(plugIn->IsLoaded()) << plugIn->FileName();
            EXPECT_NE(plugIn->Info(), nullptr) << plugIn->FileName();
        }
        EXPECT_EQ(pim->List(QVX_KIND_IDP)->at(0)->Info()->Name(), "Bitmap codec");
        EXPECT_EQ((*pim->List(QVX_KIND_IDP))[0]->Priority(), 0);
        EXPECT_EQ((*pim->List(QVX_KIND_IDP))[1]->Priority(), 1);
        EXPECT_EQ((*pim->List(QVX_KIND_PXP))[0]->Priority(), NO_PRIORITY);
        std::string debug = takeDebug();
        EXPECT_NE(debug.find("PIM: Loading only_required_two.qvx\n"), std::string::npos);
        EXPECT_NE(debug.find("PIM: Unloading dec_alpha.qvx\n"), std::string::npos);
        EXPECT_EQ(debug.find("readme.txt"), std::string::npos);
        // A module that is no plug-in of a kind is remembered as such; a failed Init is not.
        EXPECT_TRUE(reg::readBinary(reg::HKEY_LOCAL_MACHINE, std::string(PLUGINS_KEY) + "\\InfoCache\\IDP",
                                    (folder() / "only_required_two.qvx").string()));
        EXPECT_FALSE(reg::readBinary(reg::HKEY_LOCAL_MACHINE, std::string(PLUGINS_KEY) + "\\InfoCache\\IDP",
                                     (folder() / "init_fails.qvx").string()));
    }
    // The next start knows every unchanged module from the cache and loads only the one whose
    // Init failed.
    auto again = start(static_cast<std::uint32_t>(-1));
    std::string debug = takeDebug();
    EXPECT_EQ(count(debug, "PIM: Loading"), 1u) << debug;
    EXPECT_NE(debug.find("PIM: Loading init_fails.qvx"), std::string::npos);
    EXPECT_EQ(again->All().size(), 7u);
    auto codec = (*again->List(QVX_KIND_IDP))[0];
    ASSERT_NE(codec->Info(), nullptr);
    EXPECT_EQ(codec->Info()->Extensions(0), (std::vector<std::string>{"bmp", "dib"}));
    EXPECT_EQ(codec->Info()->ShortName(0), "BMP");
    EXPECT_EQ(codec->Info()->Color(0), 0x00FF8000u | 'C');

    // Every kind's records come back from the cache as the module gave them.
    auto commands = (*again->List(QVX_KIND_CXP))[0]->Info();
    ASSERT_EQ(commands->records.size(), 2u);
    EXPECT_EQ(commands->records[0].bytes[275], 0x5A);
    EXPECT_EQ(commands->records[1].bytes[235], 0x5A);
    EXPECT_EQ(commands->records[1].bytes[236], 0); // only 236 bytes of a short command count
    auto pane = (*again->List(QVX_KIND_PXP))[0]->Info();
    ASSERT_EQ(pane->records.size(), 1u);
    EXPECT_EQ(pane->records[0].bytes.size(), 10u);
    EXPECT_EQ(pane->IconIndex(), 7);
    EXPECT_EQ((*again->List(QVX_KIND_DCP))[0]->Info()->CameraName(1), "Garden");

    // A file touched without a change of size is loaded once more.
    fs::last_write_time(folder() / "dec_alpha.qvx", fs::last_write_time(folder() / "dec_alpha.qvx") + std::chrono::seconds(5));
    auto third = start(static_cast<std::uint32_t>(-1));
    debug = takeDebug();
    // Once per kind whose cache value is stale, and the module with the failing Init again.
    EXPECT_EQ(count(debug, "PIM: Loading dec_alpha.qvx"), 6u) << debug;
    EXPECT_EQ(count(debug, "PIM: Loading"), 7u) << debug;
}

TEST_F(PimTest, LoadResultsForIncompleteAndFailingModules) {
    install("only_required_two");
    install("init_fails");
    install("dec_alpha");
    auto pim = start(0); // nothing scanned: the objects are made by hand below
    struct Case {
        const char* file;
        int result;
    } cases[] = {{"only_required_two.qvx", LOAD_NOT_THIS_KIND}, {"init_fails.qvx", LOAD_INIT_FAILED},
                 {"dec_alpha.qvx", LOAD_READY}, {"missing.qvx", LOAD_LIBRARY_FAILED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        DecoderPlugIn plugIn(*pim);
        plugIn.SetFile((folder() / c.file).string(), 0, {});
        EXPECT_EQ(plugIn.Load(), c.result);
        EXPECT_EQ(plugIn.IsLoaded(), c.result == LOAD_READY);
        EXPECT_EQ(plugIn.HasRequiredEntryPoints(), c.result == LOAD_READY);
    }
    EXPECT_NE(takeDebug().find("PIM: LoadLibrary failed on missing.qvx : "), std::string::npos);
}

TEST_F(PimTest, StaleOrHostileCacheValuesMeanLoadingAgain) {
    install("dec_alpha");
    start();
    std::string cachePath = std::string(PLUGINS_KEY) + "\\InfoCache\\IDP";
    std::string valueName = (folder() / "dec_alpha.qvx").string();
    auto value = reg::readBinary(reg::HKEY_LOCAL_MACHINE, cachePath, valueName);
    ASSERT_TRUE(value);
    std::string good = *value;

    auto variant = [&](auto change) {
        std::string bytes = good;
        change(bytes);
        EXPECT_TRUE(reg::writeBinary(reg::HKEY_LOCAL_MACHINE, cachePath, valueName, bytes));
        takeDebug();
        return start();
    };
    // An older version: loaded again, its stored priority taken over all the same.
    auto pim = variant([](std::string& b) {
        b[2] = 9;      // priority 9
        b[18] = 99;    // version 99
        b[19] = 0;
    });
    EXPECT_NE(takeDebug().find("PIM: Loading dec_alpha.qvx"), std::string::npos);
    ASSERT_EQ(pim->List(QVX_KIND_IDP)->size(), 1u);

    // A negative or huge record count is refused.
    for (std::int32_t records : {-1, 0x7FFFFFFF}) {
        SCOPED_TRACE(records);
        pim = variant([&](std::string& b) {
            std::size_t at = 2 + 18 + 2 + offsetof(QvxPlugInInfo, recordCount);
            std::memcpy(b.data() + at, &records, 4);
        });
        EXPECT_NE(takeDebug().find("PIM: Loading dec_alpha.qvx"), std::string::npos);
        ASSERT_EQ(pim->List(QVX_KIND_IDP)->size(), 1u);
        EXPECT_EQ((*pim->List(QVX_KIND_IDP))[0]->Info()->records.size(), 1u);
    }
    // A value cut inside a record.
    pim = variant([](std::string& b) { b.resize(b.size() - 30); });
    EXPECT_NE(takeDebug().find("PIM: Loading dec_alpha.qvx"), std::string::npos);
    EXPECT_EQ((*pim->List(QVX_KIND_IDP))[0]->Info()->Extensions(0), (std::vector<std::string>{"jpg", "jpeg"}));
}

TEST_F(PimTest, PrioritiesFromTheCacheOrderTheListAndMovesSwapThem) {
    install("dec_alpha", "A.qvx");
    install("dec_beta", "B.qvx");
    install("dec_gif", "C.qvx");
    auto pim = start();
    EXPECT_EQ(fileNames(*pim, QVX_KIND_IDP), (std::vector<std::string>{"A.qvx", "B.qvx", "C.qvx"}));
    // C first, then A, then B, and the new order kept in the caches.
    auto list = pim->List(QVX_KIND_IDP);
    (*list)[2]->SetPriority(0);
    (*list)[0]->SetPriority(1);
    (*list)[1]->SetPriority(2);
    pim->WriteInfoCaches(QVX_KIND_ALL);
    pim = start();
    EXPECT_EQ(fileNames(*pim, QVX_KIND_IDP), (std::vector<std::string>{"C.qvx", "A.qvx", "B.qvx"}));

    EXPECT_FALSE(pim->MovePlugIn(QVX_KIND_IDP, 0, -1));
    EXPECT_TRUE(pim->MovePlugIn(QVX_KIND_IDP, 2, -1));
    EXPECT_EQ(fileNames(*pim, QVX_KIND_IDP), (std::vector<std::string>{"C.qvx", "B.qvx", "A.qvx"}));
    std::vector<std::uint16_t> priorities;
    for (const auto& plugIn : *pim->List(QVX_KIND_IDP)) {
        priorities.push_back(plugIn->Priority());
    }
    EXPECT_EQ(priorities, (std::vector<std::uint16_t>{0, 1, 2}));
}

TEST_F(PimTest, DisabledPanesSurviveARestartThroughTheCache) {
    install("other_kinds");
    auto pim = start();
    auto pane = (*pim->List(QVX_KIND_PXP))[0];
    pane->SetEnabled(false);
    pim->WriteInfoCaches(QVX_KIND_PXP);
    pim = start();
    EXPECT_FALSE((*pim->List(QVX_KIND_PXP))[0]->IsEnabled());
    EXPECT_EQ(FindPlugInByFileName(*pim, "other_kinds.qvx"), nullptr);
    EXPECT_TRUE((*pim->List(QVX_KIND_CXP))[0]->IsEnabled());
}

TEST_F(PimTest, RemovesPlugInsByFileNameOrPath) {
    install("codec_both");
    auto pim = start();
    EXPECT_EQ(pim->RemovePlugIn(QVX_KIND_IEP, "CODEC_BOTH.QVX"), 1);
    EXPECT_TRUE(pim->List(QVX_KIND_IEP)->empty());
    EXPECT_EQ(pim->List(QVX_KIND_IDP)->size(), 1u);
    EXPECT_EQ(pim->All().size(), 1u);
    EXPECT_EQ(pim->RemovePlugIn(QVX_KIND_ALL, (folder() / "codec_both.qvx").string()), 1);
    EXPECT_TRUE(pim->All().empty());
    EXPECT_EQ(pim->RemovePlugIn(QVX_KIND_ALL, "codec_both.qvx"), 0);
}

TEST_F(PimTest, RefusesModulesOthersCouldHavePlanted) {
    install("dec_alpha");
    install("dec_gif");
    fs::permissions(folder() / "dec_gif.qvx", fs::perms::others_write, fs::perm_options::add);
    auto pim = start();
    EXPECT_EQ(fileNames(*pim, QVX_KIND_IDP), std::vector<std::string>{"dec_alpha.qvx"});
    std::string debug = takeDebug();
    EXPECT_NE(debug.find("PIM: Refusing dec_gif.qvx"), std::string::npos) << debug;

    // A plug-in folder that others may write is not scanned at all.
    fs::permissions(folder(), fs::perms::group_write, fs::perm_options::add);
    pim = start();
    EXPECT_TRUE(pim->All().empty());
    EXPECT_NE(takeDebug().find("PIM: Not scanning"), std::string::npos);
    fs::permissions(folder(), fs::perms::group_write, fs::perm_options::remove);

    // Nor is one inside the download folder; a module already known is not loaded from there.
    pim = start();
    ASSERT_EQ(pim->List(QVX_KIND_IDP)->size(), 1u);
    pim->SetDownloadFolder(m_root.string());
    EXPECT_NE((*pim->List(QVX_KIND_IDP))[0]->Load(), LOAD_READY);
    EXPECT_NE(takeDebug().find("download folder"), std::string::npos);
    pim->SetDownloadFolder((m_root / "downloads").string());
    EXPECT_EQ((*pim->List(QVX_KIND_IDP))[0]->Load(), LOAD_READY);

    EXPECT_TRUE(IsPlugInFileName("picture.QvX"));
    EXPECT_FALSE(IsPlugInFileName("picture.qvx.jpg"));
    EXPECT_FALSE(IsPlugInFileName("qvx"));
}

TEST_F(PimTest, HostBlockCarriesNamesFlagsAndTheHash) {
    ASSERT_TRUE(reg::writeBinary(reg::HKEY_CURRENT_USER, PLUGINS_KEY, "HandleExceptions", std::string(1, '\0')));
    PIM pim;
    EXPECT_EQ(pim.HostBlock().handleExceptions, 0);
    pim.SetHost(PlugInHostParams{nullptr, "A company name longer than thirty-five characters", "Pixhaul", 7, 0x100});
    const QvxHostBlock& host = pim.HostBlock();
    EXPECT_EQ(host.hostFlag, 1u);
    EXPECT_EQ(host.debugOutput, 0); // only the low byte counts
    EXPECT_EQ(std::string(host.companyName), std::string("A company name longer than thirty-five characters", 35));
    EXPECT_STREQ(host.productName, "Pixhaul");
    EXPECT_EQ(host.companyName[39], 0);
    EXPECT_EQ(host.hashText("text"), HostStringHash("text"));
    // Without a PIFolder value the folder is the program's own.
    EXPECT_EQ(pim.GetPlugInFolder(), GetModuleFolder(nullptr));

    ASSERT_TRUE(reg::writeDword(reg::HKEY_CURRENT_USER, PLUGINS_KEY, "HandleExceptions", 0x100));
    PIM dword;
    EXPECT_EQ(dword.HostBlock().handleExceptions, 1);
}

} // namespace

namespace {

TEST_F(PimTest, StartLoadsTheStandardDecoderAhead) {
    install("dec_alpha");
    PlugInHostParams params{nullptr, "Orvik Systems", "Pixhaul", 0, 0};
    {
        PIM pim;
        pim.SetModuleProbe({});
        pim.PlugInsKey().SetString("PIFolder", folder().c_str());
        EXPECT_EQ(StartPlugInManager(pim, params), -1);
    }
    install("codec_both", STANDARD_DECODER);
    PIM pim;
    pim.SetModuleProbe({});
    pim.PlugInsKey().SetString("PIFolder", folder().c_str());
    EXPECT_EQ(StartPlugInManager(pim, params), 0);
    // "dec_alpha.qvx" sorts first by name; only the standard decoder stays loaded.
    auto list = pim.List(QVX_KIND_IDP);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[1]->FileName(), STANDARD_DECODER);
    EXPECT_TRUE((*list)[1]->HasRequiredEntryPoints());
    EXPECT_FALSE((*list)[0]->IsLoaded());
}

} // namespace

namespace {

// Modules that crash while the loader maps them, abort, exit or hang in Init are started by the
// probe in a process of their own and never loaded; the verdict holds until the file changes.
TEST_F(PimTest, ModulesThatEndOrFreezeTheirStarterAreNotLoaded) {
    const char* bad[] = {"load_crashes", "init_aborts", "init_exits", "init_hangs"};
    install("dec_alpha");
    for (const char* module : bad) {
        install(module);
    }
    auto scan = [&](const std::string& probe) {
        auto pim = std::make_unique<PIM>();
        pim->PlugInsKey().SetString("PIFolder", folder().c_str());
        pim->SetModuleProbe(probe, std::chrono::seconds(3));
        pim->SetHost(PlugInHostParams {nullptr, "Orvik Systems", "Pixhaul", 1, 0});
        pim->ScanPlugInFolder(QVX_KIND_ALL);
        return pim;
    };
    {
        auto pim = scan(PIXHAUL_MODULE_PROBE);
        EXPECT_EQ(fileNames(*pim, QVX_KIND_IDP), std::vector<std::string> {"dec_alpha.qvx"});
        std::vector<std::string> refused;
        for (const auto& [path, reason] : pim->RefusedModules()) {
            refused.push_back(fs::path(path).stem().string());
            EXPECT_FALSE(reason.empty());
        }
        std::sort(refused.begin(), refused.end());
        EXPECT_EQ(refused, (std::vector<std::string> {"init_aborts", "init_exits", "init_hangs", "load_crashes"}));
        const std::string debug = takeDebug();
        for (const char* module : bad) {
            EXPECT_NE(debug.find(std::string("PIM: Refusing ") + module + ".qvx"), std::string::npos) << debug;
        }
    }
    // The next start keeps the verdicts without starting the modules again (a probe that would
    // refuse everything changes nothing), and lists them apart with the reasons found then; the
    // good module comes from its cache.
    {
        auto pim = scan("/bin/false");
        EXPECT_EQ(fileNames(*pim, QVX_KIND_IDP), std::vector<std::string> {"dec_alpha.qvx"});
        EXPECT_TRUE(pim->RefusedModules().empty());
        EXPECT_EQ(pim->KeptRefusals().size(), 4u);
        for (const auto& [path, reason] : pim->KeptRefusals()) {
            EXPECT_EQ(reason.rfind("it failed when it was started before (it ", 0), 0u) << reason;
        }
        EXPECT_EQ(count(takeDebug(), "it failed when it was started before"), 4u);
    }
    // A changed file is started again: a good module under a refused name is loaded.
    fs::remove(folder() / "init_hangs.qvx");
    install("dec_gif", "init_hangs.qvx");
    {
        auto pim = scan(PIXHAUL_MODULE_PROBE);
        auto names = fileNames(*pim, QVX_KIND_IDP);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string> {"dec_alpha.qvx", "init_hangs.qvx"}));
    }
}

} // namespace
