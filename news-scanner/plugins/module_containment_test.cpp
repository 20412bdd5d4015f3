// Modules that misbehave beyond a fault: a file replaced while loaded, a child forked inside a
// call, information records of another layout, no probe to start new modules with, and the
// refusals a program lists on every start.

#include "plugins_test_support.h"

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

using namespace pixhaul;
using namespace pixhaul::test;

namespace {

using ContainmentTest = PlugInFolderTest;

// A manager on the plug-in folder that starts new modules with the real probe, or (an empty name)
// as a program without a probe beside it.
std::unique_ptr<PIM> startProbing(const fs::path& folder, const char* probe) {
    auto pim = std::make_unique<PIM>();
    pim->PlugInsKey().SetString("PIFolder", folder.c_str());
    if (*probe != 0) {
        pim->SetModuleProbe(probe, std::chrono::seconds(10));
    }
    pim->SetHost(PlugInHostParams {nullptr, "Orvik Systems", "Pixhaul", 1, 0});
    pim->ScanPlugInFolder(QVX_KIND_ALL);
    return pim;
}

std::vector<std::string> decoderNames(const PIM& pim) {
    std::vector<std::string> names;
    for (const auto& plugIn : *pim.List(QVX_KIND_IDP)) {
        names.push_back(plugIn->FileName());
    }
    return names;
}

// The modules refused in this run, newly or by a kept verdict, by file name with their reasons.
std::map<std::string, std::string> refusals(const PIM& pim) {
    std::map<std::string, std::string> out;
    for (const auto& list : {pim.RefusedModules(), pim.KeptRefusals()}) {
        for (const auto& [path, reason] : list) {
            out[fs::path(path).filename().string()] = reason;
        }
    }
    return out;
}

// A module file overwritten in place (cut short and rewritten) while it is loaded: the program goes
// on with the code it loaded, and neither calls nor the end of the process fault.
TEST_F(ContainmentTest, AModuleOverwrittenWhileLoadedGoesOn) {
    const fs::path file = install("dec_alpha");
    auto pim = start();
    auto decoder = decoderNamed(*pim, "dec_alpha.qvx");
    ASSERT_NE(decoder, nullptr);
    void* image = nullptr;
    RecordingRequest before("A", "a.jpg");
    ASSERT_EQ(decoder->OpenImage(&before.request, &image), 0);
    decoder->CloseImage(image);

    std::ofstream(file, std::ios::binary | std::ios::trunc) << "no longer a module";
    RecordingRequest after("A", "a.jpg");
    EXPECT_EQ(decoder->OpenImage(&after.request, &image), 0);
    decoder->CloseImage(image);
    EXPECT_FALSE(decoder->HasFaulted());
    EXPECT_EQ(after.asked, "A");
    EXPECT_EQ(takeDebug().find("failed"), std::string::npos);
}

// A module that forks inside a call: the child ends at once, before the module's code after the
// fork runs in it; the call itself goes on in the program.
TEST_F(ContainmentTest, AChildForkedInsideACallEndsAtOnce) {
    install("open_forks");
    auto pim = start();
    auto decoder = decoderNamed(*pim, "open_forks.qvx");
    ASSERT_NE(decoder, nullptr);
    const std::string picture = (m_root / "p.frk").string();
    RecordingRequest request("F", picture);
    void* image = nullptr;
    ASSERT_EQ(decoder->OpenImage(&request.request, &image), 0);
    decoder->CloseImage(image);

    int pid = 0;
    std::ifstream(picture + ".child") >> pid;
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(picture + ".child-ran"));
}

// Information records of another layout fault when read as the host reads them: the probe reads
// them so, and the module is refused instead of faulting in the program.
TEST_F(ContainmentTest, TheProbeReadsInformationRecordsAsTheHostDoes) {
    install("bad_records");
    install("dec_alpha");
    auto pim = startProbing(folder(), PIXHAUL_MODULE_PROBE);
    EXPECT_EQ(decoderNames(*pim), std::vector<std::string> {"dec_alpha.qvx"});
    const auto refused = refusals(*pim);
    ASSERT_EQ(refused.count("bad_records.qvx"), 1u);
    EXPECT_FALSE(refused.at("bad_records.qvx").empty());
    EXPECT_EQ(takeDebug().find("failed and is switched off"), std::string::npos);
}

// Without the probe beside the program, modules not known from before are refused and listed
// with the reason; modules the caches know still come from the caches.
TEST_F(ContainmentTest, WithoutTheProbeNewModulesAreRefused) {
    install("dec_alpha");
    start(); // known from now on (the helper loads without a probe)
    install("dec_gif");
    auto pim = startProbing(folder(), ""); // this test program has no probe beside it
    EXPECT_EQ(decoderNames(*pim), std::vector<std::string> {"dec_alpha.qvx"});
    const auto refused = refusals(*pim);
    ASSERT_EQ(refused.count("dec_gif.qvx"), 1u);
    EXPECT_NE(refused.at("dec_gif.qvx").find("pixhaul-module-probe"), std::string::npos) << refused.at("dec_gif.qvx");
}

// What was refused is listed on every start, not only on the one that found out: an untrusted
// module each time, a module the probe refused with the reason it had then.
TEST_F(ContainmentTest, RefusalsAreListedOnEveryStart) {
    install("dec_alpha");
    install("init_exits");
    install("dec_gif");
    fs::permissions(folder() / "dec_gif.qvx", fs::perms::others_write, fs::perm_options::add);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        auto pim = startProbing(folder(), PIXHAUL_MODULE_PROBE);
        const auto refused = refusals(*pim);
        ASSERT_EQ(refused.size(), 2u);
        EXPECT_NE(refused.at("dec_gif.qvx").find("other users"), std::string::npos) << refused.at("dec_gif.qvx");
        EXPECT_NE(refused.at("init_exits.qvx").find("called exit"), std::string::npos) << refused.at("init_exits.qvx");
    }
}

} // namespace
