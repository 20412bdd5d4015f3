#pragma once
// A private plug-in folder and registry for the manager's tests, with the debug lines captured.

#include "news-scanner/plugins/helpers.h"
#include "news-scanner/plugins/pim.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>

namespace pixhaul::test {

namespace fs = std::filesystem;

class PlugInFolderTest : public testing::Test {
protected:
    void SetUp() override {
        m_root = fs::temp_directory_path() / ("pixhaul_plugins_" + std::to_string(::getpid()) + "_" +
                                              testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root / "registry");
        fs::create_directories(m_root / "plugins");
        fs::permissions(m_root, fs::perms::owner_all);
        fs::permissions(m_root / "plugins", fs::perms::owner_all);
        ::setenv("REGISTRY_DIR", (m_root / "registry").c_str(), 1);
        SetDebugSink([this](std::string_view line) {
            std::lock_guard lock(m_debugLock);
            m_debug += line;
        });
    }
    void TearDown() override {
        SetDebugSink(nullptr);
        fs::remove_all(m_root);
    }

    // Copies a test module into the plug-in folder (optionally under another name).
    fs::path install(const std::string& module, std::string as = {}) {
        fs::path target = folder() / (as.empty() ? module + ".qvx" : as);
        fs::copy_file(fs::path(PIXHAUL_TEST_MODULES) / (module + ".qvx"), target, fs::copy_options::overwrite_existing);
        fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        return target;
    }

    fs::path folder() const { return m_root / "plugins"; }

    // A manager on the plug-in folder, as the program starts it, loading new modules without a
    // probe (this test program has none beside it).
    std::unique_ptr<PIM> start(std::uint32_t kinds = QVX_KIND_ALL) {
        auto pim = std::make_unique<PIM>();
        pim->SetModuleProbe({});
        pim->PlugInsKey().SetString("PIFolder", folder().c_str());
        PlugInHostParams params;
        params.companyName = "Orvik Systems";
        params.productName = "Pixhaul";
        pim->SetHost(params);
        pim->ScanPlugInFolder(kinds);
        return pim;
    }

    std::string takeDebug() {
        std::lock_guard lock(m_debugLock);
        std::string text;
        text.swap(m_debug);
        return text;
    }

    static std::size_t count(const std::string& text, const std::string& piece) {
        std::size_t n = 0;
        for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
            ++n;
        }
        return n;
    }

    fs::path m_root;
    std::mutex m_debugLock;
    std::string m_debug;
};

// The decoder of a file name in a manager's list, or null.
inline std::shared_ptr<DecoderPlugIn> decoderNamed(PIM& pim, const std::string& fileName) {
    for (const auto& plugIn : *pim.List(QVX_KIND_IDP)) {
        if (plugIn->FileName() == fileName) {
            return std::static_pointer_cast<DecoderPlugIn>(plugIn);
        }
    }
    return nullptr;
}

// An open request over a few bytes whose require callback records which decoder asked (each test
// decoder passes its magic letter as the count).
struct RecordingRequest {
    std::string data;
    std::string name;
    std::string asked;
    QvxImageOpenRequest request {};

    RecordingRequest(std::string bytes, std::string fileName) : data(std::move(bytes)), name(std::move(fileName)) {
        request.fileName = name.empty() ? nullptr : name.c_str();
        request.data = reinterpret_cast<const std::uint8_t*>(data.data());
        request.size = static_cast<std::uint32_t>(data.size());
        request.require = [](void* source, std::uint32_t n, std::uint32_t*) -> std::int32_t {
            static_cast<RecordingRequest*>(source)->asked.push_back(static_cast<char>(n));
            return 1;
        };
        request.source = this;
    }
    RecordingRequest(const RecordingRequest&) = delete;
};

} // namespace pixhaul::test
