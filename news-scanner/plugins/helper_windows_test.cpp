// The helper routines on windows of the layer: combo-box histories, window places, list column
// widths, opening documents, the clipboard and message boxes.

#include "news-scanner/plugins/helper_windows.h"
#include "news-scanner/plugins/registry_key.h"
#include "platform/ini/ini_file.h"
#include "platform/registry/registry.h"
#include "platform/resources/resources.h"
#include "platform/shell/shell.h"
#include "platform/ui/application.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/list_view.h"
#include "platform/ui/message_box.h"
#include "platform/ui/test_application.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace pixhaul {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
namespace ui = platform::ui;

auto* const g_application = ::testing::AddGlobalTestEnvironment(new ui::testing::ApplicationEnvironment);

constexpr int PX = ui::TWIPS_PER_PIXEL;
constexpr const char* HISTORY_KEY = "Software\\Orvik Systems\\Pixhaul\\History";

// A private registry and folder for each test.
class HelperWindows : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = fs::temp_directory_path() / ("pixhaul_helper_windows_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root / "registry");
        ::setenv("REGISTRY_DIR", (m_root / "registry").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(m_root); }

    static std::vector<std::string> items(const ui::ComboBox& combo) {
        std::vector<std::string> list;
        for (int i = 0; i < combo.ListCount(); ++i) {
            list.push_back(combo.List(i));
        }
        return list;
    }
    static std::string storedBlock(const char* name) {
        RegistryKey key(reg::HKEY_CURRENT_USER, HISTORY_KEY);
        std::vector<BYTE> data;
        return key.QueryValueAlloc(name, data) ? std::string(data.begin(), data.end()) : std::string("<none>");
    }

    fs::path m_root;
};

class Window final : public ui::Form {
public:
    Window() : combo(*this), list(*this) { setSize(400 * PX, 300 * PX); }
    ui::ComboBox combo;
    ui::ListView list;
};

TEST_F(HelperWindows, ComboHistoriesMoveTheCurrentTextToTheTop) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::vector<std::string> before;
        int select;        // item selected first (-1: none)
        const char* typed; // text typed afterwards (nullptr: none)
        int itemLimit, byteLimit;
        std::vector<std::string> after;
        std::string block;
    };
    const Case cases[] = {
        {"typed text goes on top", {"b.jpg", "a.jpg"}, -1, "new.jpg", 0, 0,
         {"new.jpg", "b.jpg", "a.jpg"}, "new.jpg\0b.jpg\0a.jpg\0\0"s},
        {"a chosen item moves up once", {"b.jpg", "a.jpg", "c.jpg"}, 1, nullptr, 0, 0,
         {"a.jpg", "b.jpg", "c.jpg"}, "a.jpg\0b.jpg\0c.jpg\0\0"s},
        {"typed text equal to an item is not doubled", {"b.jpg", "a.jpg"}, -1, "a.jpg", 0, 0,
         {"a.jpg", "b.jpg"}, "a.jpg\0b.jpg\0\0"s},
        {"with the first item chosen the edited text counts", {"b.jpg", "a.jpg"}, 0, "b2.jpg", 0, 0,
         {"b2.jpg", "b.jpg", "a.jpg"}, "b2.jpg\0b.jpg\0a.jpg\0\0"s},
        {"the item limit cuts what is stored", {"b", "a", "c"}, -1, "d", 2, 0, {"d", "b", "a", "c"}, "d\0b\0\0"s},
        {"the byte limit stops before the item that does not fit", {"bb", "aa"}, -1, "d", 0, 8,
         {"d", "bb", "aa"}, "d\0bb\0\0"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window window;
        for (const std::string& item : c.before) {
            window.combo.AddItem(item);
        }
        window.combo.setListIndex(c.select);
        if (c.typed) {
            window.combo.setText(c.typed);
        }
        ASSERT_TRUE(SaveComboHistory(window.combo, true, c.itemLimit, c.byteLimit, HISTORY_KEY, "Files"));
        EXPECT_EQ(items(window.combo), c.after);
        EXPECT_EQ(window.combo.ListIndex(), 0);
        EXPECT_EQ(window.combo.Text(), c.after.front());
        EXPECT_EQ(storedBlock("Files"), c.block);

        // A fresh combo box reads the stored items back in order, after what it already has.
        Window next;
        next.combo.AddItem("kept");
        ASSERT_TRUE(LoadComboHistory(next.combo, HISTORY_KEY, "Files"));
        std::vector<std::string> want {"kept"};
        for (std::size_t i = 0; i + 1 < c.block.size();) {
            const std::string item(c.block.c_str() + i);
            want.push_back(item);
            i += item.size() + 1;
        }
        EXPECT_EQ(items(next.combo), want);
    }

    // Without the add flag the list is stored as it stands and left alone.
    Window plain;
    plain.combo.AddItem("x");
    plain.combo.AddItem("y");
    plain.combo.setText("typed");
    RegistryKey key(reg::HKEY_CURRENT_USER, HISTORY_KEY);
    ASSERT_EQ(key.SaveComboHistory(plain.combo, false, 0, 0, "Plain"), reg::ERROR_SUCCESS);
    EXPECT_EQ(items(plain.combo), (std::vector<std::string> {"x", "y"}));
    EXPECT_EQ(storedBlock("Plain"), "x\0y\0\0"s);
    // A missing value fails and adds nothing.
    Window empty;
    EXPECT_FALSE(LoadComboHistory(empty.combo, HISTORY_KEY, "Missing"));
    EXPECT_EQ(empty.combo.ListCount(), 0);
}

TEST_F(HelperWindows, WindowPlacesInIniFilesAndTheRegistry) {
    const std::string ini = (m_root / "view.ini").string();
    {
        Window window;
        window.Move(40 * PX, 50 * PX, 320 * PX, 240 * PX);
        window.Show();
        ASSERT_TRUE(SaveWindowPlacement(ini, "Main", window));
        ASSERT_TRUE(SaveWindowPlacementReg("Software\\Orvik Systems\\Pixhaul", "Main", window));
    }
    EXPECT_EQ(platform::ini::IniFile(ini).readString("Window", "Main", ""), "0 1 -1 -1 -1 -1 40 50 360 290");

    struct Case {
        const char* what;
        const char* value; // nullptr: the saved one
        int given;
        int returned;
        bool moved;
    };
    const Case cases[] = {
        {"the stored command by default", nullptr, SW_SHOWDEFAULT, SW_SHOWNORMAL, true},
        {"the given command replaces it", nullptr, SW_SHOWMAXIMIZED, SW_SHOWMAXIMIZED, true},
        {"an empty value only shows", "", SW_SHOWNORMAL, SW_SHOWNORMAL, false},
        {"missing fields are 0: no rectangle to apply", "0 1 -1 -1 -1 -1 40 50", SW_SHOWDEFAULT, SW_SHOWNORMAL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.value) {
            ASSERT_TRUE(platform::ini::IniFile(ini).writeString("Window", "Other", c.value).ok());
        }
        Window window;
        window.Move(5 * PX, 6 * PX, 100 * PX, 80 * PX);
        EXPECT_EQ(LoadWindowPlacement(ini, c.value ? "Other" : "Main", window, c.given), c.returned);
        EXPECT_TRUE(window.Visible());
        EXPECT_EQ(window.Left(), (c.moved ? 40 : 5) * PX);
        EXPECT_EQ(window.Top(), (c.moved ? 50 : 6) * PX);
        EXPECT_EQ(window.Width(), (c.moved ? 320 : 100) * PX);
        EXPECT_EQ(window.Height(), (c.moved ? 240 : 80) * PX);
    }

    // The registry keeps the 44-byte record; a stored minimised window comes back normal, and the
    // stored command is what the caller is told.
    Window fromRegistry;
    EXPECT_EQ(LoadWindowPlacementReg("Software\\Orvik Systems\\Pixhaul", "Main", fromRegistry, SW_SHOWDEFAULT),
              SW_SHOWNORMAL);
    EXPECT_EQ(fromRegistry.Left(), 40 * PX);
    EXPECT_EQ(fromRegistry.Width(), 320 * PX);
    RegistryKey key(reg::HKEY_CURRENT_USER, "Software\\Orvik Systems\\Pixhaul");
    WINDOWPLACEMENT minimised;
    minimised.showCmd = SW_SHOWMINIMIZED;
    minimised.left = 10;
    minimised.top = 20;
    minimised.right = 210;
    minimised.bottom = 120;
    ASSERT_EQ(key.SetBinary("Minimised", &minimised, sizeof minimised), reg::ERROR_SUCCESS);
    Window restored;
    EXPECT_EQ(LoadWindowPlacementReg("Software\\Orvik Systems\\Pixhaul", "Minimised", restored, SW_SHOWDEFAULT),
              SW_SHOWMINIMIZED);
    EXPECT_TRUE(restored.Visible());
    EXPECT_EQ(restored.Width(), 200 * PX);
    // A value of another size is no placement: the window is only shown.
    ASSERT_EQ(key.SetBinary("Short", &minimised, 20), reg::ERROR_SUCCESS);
    Window shortValue;
    shortValue.Move(1 * PX, 2 * PX, 90 * PX, 70 * PX);
    EXPECT_EQ(LoadWindowPlacementReg("Software\\Orvik Systems\\Pixhaul", "Short", shortValue, SW_SHOWNORMAL),
              SW_SHOWNORMAL);
    EXPECT_TRUE(shortValue.Visible());
    EXPECT_EQ(shortValue.Width(), 90 * PX);
}

TEST_F(HelperWindows, ColumnWidthsComeBackColumnByColumn) {
    Window window;
    window.list.InsertColumn(0, "Name", 150);
    window.list.InsertColumn(1, "Size", 60);
    window.list.InsertColumn(2, "Date", 90);
    ASSERT_TRUE(SaveColumnWidths("Pixhaul", "Files", window.list, 3));
    std::vector<BYTE> stored;
    RegistryKey key(reg::HKEY_CURRENT_USER, "Software\\Orvik Systems\\Pixhaul");
    ASSERT_TRUE(key.QueryValueAlloc("Files", stored));
    EXPECT_EQ(stored, (std::vector<BYTE> {150, 0, 60, 0, 90, 0}));

    struct Case {
        const char* what;
        const char* value;
        int columns;
        bool ok;
        std::vector<int> widths;
    };
    // Two stored widths for three columns: only those two are set.
    ASSERT_TRUE(SaveColumnWidths("Pixhaul", "Two", window.list, 2));
    const Case cases[] = {
        {"all columns", "Files", 3, true, {150, 60, 90}},
        {"fewer asked for than stored", "Files", 1, true, {150, 70, 70}},
        {"fewer stored than asked for", "Two", 3, true, {150, 60, 70}},
        {"a missing value", "Missing", 3, false, {70, 70, 70}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window other;
        for (int i = 0; i < 3; ++i) {
            // Wide enough for the heading: a column not restored keeps the program's width.
            other.list.InsertColumn(i, "Column", 70);
        }
        EXPECT_EQ(LoadColumnWidths("Pixhaul", c.value, other.list, c.columns), c.ok);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(other.list.columnWidth(i), c.widths[static_cast<std::size_t>(i)]) << "column " << i;
        }
    }
}

TEST_F(HelperWindows, DocumentsClipboardAndMessageBoxes) {
    platform::shell::RecordingOpener opener;
    platform::shell::setOpener(&opener);
    platform::resources::registerStrings({{9301, "https://example.org/help"}, {9302, "The picture is saved."},
                                          {9303, "Pixhaul"}});
    EXPECT_TRUE(OpenWithShell(nullptr, "/pictures/a b.jpg"));
    EXPECT_TRUE(OpenResStringWithShell(nullptr, 9301));
    EXPECT_FALSE(OpenResStringWithShell(nullptr, 9399)); // no such text: nothing opened
    platform::shell::setOpener(nullptr);
    EXPECT_EQ(opener.opened, (std::vector<std::string> {"/pictures/a b.jpg", "https://example.org/help"}));
    EXPECT_FALSE(ui::BusyCursor::shown());

    ASSERT_TRUE(CopyTextToClipboard("Grüße\nline two"));
    const std::vector<std::uint8_t> text = ui::GetClipboardData(ui::CF_TEXT);
    EXPECT_EQ(std::string(text.begin(), text.end()), std::string("Grüße\nline two") + '\0');
    // The clipboard is closed again: another window can open it.
    ASSERT_TRUE(ui::OpenClipboard(nullptr));
    ui::CloseClipboard();

    ui::ScriptedResponder responder;
    ui::ScopedResponder scope(responder);
    responder.answer(ui::vbNo);
    EXPECT_EQ(MessageBoxRes(9302, 9303, ui::vbYesNo | ui::vbQuestion), ui::vbNo);
    MessageBoxResText(9302, "Saving", ui::vbInformation);
    MessageBoxResCaption("Done.", 9303, ui::vbOKOnly);
    ShowErrorCode(ENOENT, "Opening", ui::vbExclamation);
    ShowErrorCode(0x10000 | ENOENT, "Opening", ui::vbExclamation); // only the low 16 bits count
    ShowErrorCodeRes(0x7FFF, 9303, ui::vbCritical);
    errno = EACCES;
    EXPECT_TRUE(ShowLastError("Saving"));
    errno = 0;
    EXPECT_FALSE(ShowLastErrorRes(9303)); // nothing failed: no box

    struct Box {
        std::string text, caption;
        ui::MsgIcon icon;
    };
    const Box want[] = {
        {"The picture is saved.", "Pixhaul", ui::MsgIcon::Question},
        {"The picture is saved.", "Saving", ui::MsgIcon::Information},
        {"Done.", "Pixhaul", ui::MsgIcon::None},
        {"No such file or directory", "Opening", ui::MsgIcon::Exclamation},
        {"No such file or directory", "Opening", ui::MsgIcon::Exclamation},
        {"An unknown error occurred", "Pixhaul", ui::MsgIcon::Critical},
        {"Permission denied", "Saving", ui::MsgIcon::Information},
    };
    ASSERT_EQ(responder.boxes().size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(responder.boxes()[i].text, want[i].text) << i;
        EXPECT_EQ(responder.boxes()[i].caption, want[i].caption) << i;
        EXPECT_EQ(responder.boxes()[i].icon, want[i].icon) << i;
    }
    std::string last;
    errno = ENOSPC;
    EXPECT_EQ(GetLastErrorText(last), ENOSPC);
    EXPECT_EQ(last, "No space left on device");
}

} // namespace
} // namespace pixhaul
