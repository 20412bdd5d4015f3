/*
 * Gives preview tests their surroundings at two levels. PreviewEnvironment prepares what the whole
 * test process shares, above all the loaded module, while PreviewTest gives each test its own
 * folder, an empty clipboard and fresh desktop settings. Tests write input with Save, run a
 * command, and then read its effect back through ReadBmp or BackgroundKey.
 */
#pragma once
// Test support of the preview and its picture commands: one application and the program's plug-in
// manager over the built standard module, a private registry, folder and desktop settings per
// test, a 6 × 4 picture of known pixels, and readers of what the commands leave behind.

#include "news-scanner/plugins/pim.h"
#include "news-scanner/stdmodule/fixtures/fixture_writer.h"
#include "news-scanner/windows/picture_commands.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/shell/shell_test_support.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/form.h"
#include "platform/ui/test_application.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <unistd.h>

namespace pixhaul::test {

namespace fs = std::filesystem;

using platform::shell::testing::ScopedEnv;

// The application, a private registry for the whole program and the program's plug-in manager
// over the standard module.
class PreviewEnvironment final : public ::testing::Environment {
public:
    // The folder and the environment variables come before the application and the plug-in scan,
    // so that code started from here on finds the private places.
    void SetUp() override {
        // The process id keeps test programs running at the same time apart; the removal below
        // clears what an earlier process with the same id may have left.
        m_folder = fs::temp_directory_path() / ("pixhaul_preview_" + std::to_string(::getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder / "registry");
        // Replaces the permissions given at creation, leaving access to the owner alone, as the
        // XDG rules ask of a runtime folder.
        fs::permissions(m_folder, fs::perms::owner_all);
        ::setenv("REGISTRY_DIR", (m_folder / "registry").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", m_folder.c_str(), 1);
        m_application.SetUp();
        PlugInHostParams params;
        params.companyName = "Orvik Systems";
        params.productName = "Pixhaul";
        ThePIM().SetModuleProbe({}); // loaded here without a probe
        ThePIM().SetHost(params);
        ThePIM().ScanFolder(QVX_KIND_ALL, PIXHAUL_BIN_DIR);
        ASSERT_FALSE(ThePIM().List(QVX_KIND_IDP)->empty()) << "the standard module did not load";
        RegisterPictureCommandTexts();
    }
    void TearDown() override {
        m_application.TearDown();
        fs::remove_all(m_folder);
    }

private:
    fs::path m_folder;
    platform::ui::testing::ApplicationEnvironment m_application;
};

// A bitmap file as the wallpaper command writes it (24 bits, bottom-up).
struct BmpFile {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;
    std::size_t offset = 0;
    // Blue, green, red of a pixel counted from the top.
    std::array<int, 3> Pixel(int x, int y) const {
        // Rows are padded to a multiple of 4 bytes: a width of 6 needs 18 bytes and takes (144 +
        // 31) / 32 * 4 = 20.
        const std::size_t stride = static_cast<std::size_t>((width * 24 + 31) / 32 * 4);
        // Row 0 from the top is the last one stored. There is no range check, so x and y must lie
        // inside the picture.
        const std::uint8_t* p =
            bytes.data() + offset + static_cast<std::size_t>(height - 1 - y) * stride + static_cast<std::size_t>(x) * 3;
        return {p[0], p[1], p[2]};
    }
};

// Trouble is recorded as a test failure and an empty BmpFile comes back, so a caller should check
// the size before asking for pixels.
inline BmpFile ReadBmp(const std::string& path) {
    BmpFile bmp;
    std::ifstream in(path, std::ios::binary);
    bmp.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // 54 bytes are the file header and the info header together; the fields copied below all lie
    // within them.
    if (bmp.bytes.size() < 54 || bmp.bytes[0] != 'B' || bmp.bytes[1] != 'M') {
        ADD_FAILURE() << path << " is no bitmap file";
        return {};
    }
    std::uint32_t offset = 0;
    std::int32_t width = 0, height = 0;
    std::uint16_t bits = 0;
    // Copied with memcpy because these header fields are not aligned for their types.
    std::memcpy(&offset, bmp.bytes.data() + 10, 4);
    std::memcpy(&width, bmp.bytes.data() + 18, 4);
    std::memcpy(&height, bmp.bytes.data() + 22, 4);
    std::memcpy(&bits, bmp.bytes.data() + 28, 2);
    EXPECT_EQ(bits, 24);
    bmp.offset = offset;
    bmp.width = width;
    bmp.height = height;
    const std::size_t stride = static_cast<std::size_t>((width * 24 + 31) / 32 * 4);
    // A height of 0 or less is refused too: a negative one means rows stored from the top, which
    // Pixel does not expect.
    if (bits != 24 || height <= 0 || bmp.bytes.size() < offset + stride * static_cast<std::size_t>(height)) {
        ADD_FAILURE() << path << " is cut short";
        return {};
    }
    return bmp;
}

class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = fs::temp_directory_path() / ("pixhaul_preview_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        m_data.emplace("XDG_DATA_HOME", (m_root / "data").string());
        (void)platform::registry::deleteTree(platform::registry::HKEY_CURRENT_USER, DESKTOP_KEY);
        platform::ui::OpenClipboard(nullptr);
        platform::ui::EmptyClipboard();
        platform::ui::CloseClipboard();
        m_pattern = fixtures::Pattern(6, 4, 3);
    }
    void TearDown() override {
        // The variables are released in the reverse order of their setting, before the folder they
        // point into is deleted.
        m_config.reset();
        m_backend.reset();
        m_data.reset();
        fs::remove_all(m_root);
    }

    // A failed write is reported without ending the test, and the path is returned all the same.
    std::string Save(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = (m_root / name).string();
        EXPECT_TRUE(fixtures::SaveFile(path, bytes));
        return path;
    }

    // The desktop's settings go to a private key file for the rest of the test.
    void UseGsettingsKeyFile() {
        m_backend.emplace("GSETTINGS_BACKEND", "keyfile");
        m_config.emplace("XDG_CONFIG_HOME", (m_root / "config").string());
    }

    // ASSERT leaves just this helper; the calling test runs on unless it checks for a fatal
    // failure.
    void RunGsettings(const std::vector<std::string>& arguments) {
        auto status = platform::shell::runProgramAndWait("gsettings", arguments);
        ASSERT_TRUE(status.ok()) << status.error().message;
        ASSERT_EQ(status.value(), 0);
    }

    // Returns the output as the program printed it, with nothing trimmed, so expected values need
    // the line end too. EXPECT is used because ASSERT cannot stand in a function that returns a
    // value.
    std::string BackgroundKey(const std::string& key) {
        platform::shell::RunOptions options;
        options.standardOutputFile = (m_root / "gsettings.txt").string();
        auto status =
            platform::shell::runProgramAndWait("gsettings", {"get", "org.gnome.desktop.background", key}, options);
        EXPECT_TRUE(status.ok() && status.value() == 0) << key;
        std::ifstream in(options.standardOutputFile);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path m_root;
    fixtures::Picture m_pattern;
    platform::ui::Form m_owner;
    // Empty until emplaced: m_data is set for each test, the other two when UseGsettingsKeyFile is
    // called.
    std::optional<ScopedEnv> m_data, m_backend, m_config;
};

} // namespace pixhaul::test
