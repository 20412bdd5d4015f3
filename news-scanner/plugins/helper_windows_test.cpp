// The helper routines on windows of the layer: combo-box histories, window places, list column
// widths, opening documents, the clipboard and message boxes.

#include "news-scanner/plugins/helper_texts.h"
#include "news-scanner/plugins/helper_windows.h"
#include "news-scanner/plugins/registry_key.h"
#include "platform/gfx/screen.h"
#include "platform/ini/ini_file.h"
#include "platform/registry/registry.h"
#include "platform/resources/resources.h"
#include "platform/shell/shell.h"
#include "platform/ui/application.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/controls.h"
#include "platform/ui/custom_control.h"
#include "platform/ui/ext_list_box.h"
#include "platform/ui/form.h"
#include "platform/ui/list_view.h"
#include "platform/ui/message_box.h"
#include "platform/ui/test_application.h"
#include "platform/ui/window.h"
#include "platform/ui/window_placement.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pixhaul {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
namespace ui = platform::ui;

// Registered during static initialisation, so the application environment is in place before the
// first test creates a form. GoogleTest takes ownership of the object, which is why nothing here
// deletes it.
auto* const g_application = ::testing::AddGlobalTestEnvironment(new ui::testing::ApplicationEnvironment);

// Move, setSize, Left and Width work in twips, while placements, list column widths and gfx
// rectangles are in pixels. Multiply by PX going in and divide coming out.
constexpr int PX = ui::TWIPS_PER_PIXEL;
// Shared by the helper calls and by storedBlock, so the tests look at the raw value in the same
// key the helpers write to.
constexpr const char* HISTORY_KEY = "Software\\Orvik Systems\\Pixhaul\\History";

// A private registry and folder for each test.
class HelperWindows : public ::testing::Test {
protected:
    // The registry folder is handed over through the environment, so this must run before a test
    // touches a key. The variable stays set after TearDown, and the next SetUp points it at a new
    // folder.
    void SetUp() override {
        // Process id and test name together keep tests apart when several processes run side by
        // side.
        m_root = fs::temp_directory_path() / ("pixhaul_helper_windows_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can come round again, so remains of an earlier run are cleared before the
        // folder is made.
        fs::remove_all(m_root);
        // Creates m_root on the way, which the tests also use for ini files and picture folders.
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
    // Both controls take the form as their parent. The Form base is complete before the members
    // are built, and they are destroyed before it.
    Window() : combo(*this), list(*this) { setSize(400 * PX, 300 * PX); }
    ui::ComboBox combo;
    ui::ListView list;
};

// Each case fills a combo box, saves it with the add flag, then checks three things: the list on
// screen, the stored bytes, and what a second combo box reads back.
TEST_F(HelperWindows, ComboHistoriesMoveTheCurrentTextToTheTop) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::vector<std::string> before;
        // Applied before the typed text, so a case can choose an item and then edit it.
        int select;        // item selected first (-1: none)
        const char* typed; // text typed afterwards (nullptr: none)
        // A limit of 0 means no limit. Both limits affect the stored block only: with an item
        // limit of 2 the combo box still shows all four items.
        int itemLimit, byteLimit;
        std::vector<std::string> after;
        // Each item ends with a zero byte and one more zero closes the list, so the literals need
        // the s suffix to keep their embedded zeros.
        std::string block;
    };
    // In the byte limit case "d" and "bb" take 2 + 3 bytes, and the closing zero makes 6. Adding
    // "aa" would make 9 with the closing zero, over the limit of 8, so it is left out.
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
        // Must come before setText: the edited text has to be the last change. With item 0 chosen
        // and edited to b2.jpg, the edit becomes a new entry and b.jpg stays below it.
        window.combo.setListIndex(c.select);
        if (c.typed) {
            window.combo.setText(c.typed);
        }
        ASSERT_TRUE(SaveComboHistory(window.combo, true, c.itemLimit, c.byteLimit, HISTORY_KEY, "Files"));
        // Saving also rearranges the control itself: the current text becomes item 0, is selected
        // and remains the text, and an equal item further down disappears.
        EXPECT_EQ(items(window.combo), c.after);
        EXPECT_EQ(window.combo.ListIndex(), 0);
        EXPECT_EQ(window.combo.Text(), c.after.front());
        EXPECT_EQ(storedBlock("Files"), c.block);

        // A fresh combo box reads the stored items back in order, after what it already has.
        Window next;
        // An item already present shows that loading appends and does not clear the list first.
        next.combo.AddItem("kept");
        ASSERT_TRUE(LoadComboHistory(next.combo, HISTORY_KEY, "Files"));
        std::vector<std::string> want {"kept"};
        // Walks the block item by item: c_str() + i reads up to the next zero and i steps over it.
        // For "d\0b\0\0", 5 bytes long, i goes 0, 2, 4 and stops there, at the closing zero.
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
    // This text is in no item, so it would show up in the list or in the block if it were added
    // despite the false flag.
    plain.combo.setText("typed");
    RegistryKey key(reg::HKEY_CURRENT_USER, HISTORY_KEY);
    // Calls the key's own method, which reports a registry status where the free function returns
    // a bool.
    ASSERT_EQ(key.SaveComboHistory(plain.combo, false, 0, 0, "Plain"), reg::ERROR_SUCCESS);
    EXPECT_EQ(items(plain.combo), (std::vector<std::string> {"x", "y"}));
    EXPECT_EQ(storedBlock("Plain"), "x\0y\0\0"s);
    // A missing value fails and adds nothing.
    Window empty;
    EXPECT_FALSE(LoadComboHistory(empty.combo, HISTORY_KEY, "Missing"));
    EXPECT_EQ(empty.combo.ListCount(), 0);
}

// A placement is saved once as ini text and once as a binary registry record, then loaded into new
// windows with different stored values and show commands. The two forms treat a stored minimised
// window differently.
TEST_F(HelperWindows, WindowPlacesInIniFilesAndTheRegistry) {
    const std::string ini = (m_root / "view.ini").string();
    {
        // The saving window lives in its own block, so it is gone before others load its
        // placement.
        Window window;
        window.Move(40 * PX, 50 * PX, 320 * PX, 240 * PX);
        window.Show();
        ASSERT_TRUE(SaveWindowPlacement(ini, "Main", window));
        ASSERT_TRUE(SaveWindowPlacementReg("Software\\Orvik Systems\\Pixhaul", "Main", window));
    }
    // The second field is the show command and the last four are the edges in pixels: left 40, top
    // 50, right 40 + 320 = 360, bottom 50 + 240 = 290.
    EXPECT_EQ(platform::ini::IniFile(ini).readString("Window", "Main", ""), "0 1 -1 -1 -1 -1 40 50 360 290");

    struct Case {
        const char* what;
        const char* value; // nullptr: the saved one
        // SW_SHOWDEFAULT leaves the choice to the stored command; another command given here
        // replaces it.
        int given;
        int returned;
        // False when no rectangle was applied, so the window must still be where the test put it.
        bool moved;
        ui::WindowState state;
    };
    // In the last case right and bottom are read as 0, which with left 40 and top 50 gives an
    // empty rectangle. The window is then shown without being moved.
    const Case cases[] = {
        {"the stored command by default", nullptr, SW_SHOWDEFAULT, SW_SHOWNORMAL, true, ui::WindowState::Normal},
        {"the given command replaces it", nullptr, SW_SHOWMAXIMIZED, SW_SHOWMAXIMIZED, true, ui::WindowState::Maximized},
        {"a stored maximised window", "0 3 -1 -1 -1 -1 40 50 360 290", SW_SHOWDEFAULT, SW_SHOWMAXIMIZED, true,
         ui::WindowState::Maximized},
        {"a stored minimised window", "0 2 -1 -1 -1 -1 40 50 360 290", SW_SHOWDEFAULT, SW_SHOWMINIMIZED, true,
         ui::WindowState::Minimized},
        {"a given normal command wins over a stored maximised one", "0 3 -1 -1 -1 -1 40 50 360 290", SW_SHOWNORMAL,
         SW_SHOWNORMAL, true, ui::WindowState::Normal},
        {"an empty value only shows", "", SW_SHOWNORMAL, SW_SHOWNORMAL, false, ui::WindowState::Normal},
        {"missing fields are 0: no rectangle to apply", "0 1 -1 -1 -1 -1 40 50", SW_SHOWDEFAULT, SW_SHOWNORMAL, false,
         ui::WindowState::Normal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.value) {
            // Written under its own name so that "Main" keeps the saved placement for the cases
            // without a value.
            ASSERT_TRUE(platform::ini::IniFile(ini).writeString("Window", "Other", c.value).ok());
        }
        Window window;
        // A starting place that differs from the stored one in every edge, so a placement that was
        // applied can be told from one that was not.
        window.Move(5 * PX, 6 * PX, 100 * PX, 80 * PX);
        // The result is the show command actually used, not a success flag; an empty value still
        // returns the given command.
        EXPECT_EQ(LoadWindowPlacement(ini, c.value ? "Other" : "Main", window, c.given), c.returned);
        EXPECT_TRUE(window.Visible());
        EXPECT_EQ(ui::windowState(window), c.state);
        // The normal place, also of a window shown maximised or minimised.
        const platform::gfx::Rect normal = ui::normalRect(window);
        EXPECT_EQ(normal.left, c.moved ? 40 : 5);
        EXPECT_EQ(normal.top, c.moved ? 50 : 6);
        EXPECT_EQ(normal.width(), c.moved ? 320 : 100);
        EXPECT_EQ(normal.height(), c.moved ? 240 : 80);
        // Saved again, the window keeps its state and its normal place.
        ASSERT_TRUE(SaveWindowPlacement(ini, "Again", window));
        // Translates the expected state back into the command that should be written, so the text
        // can be compared whole. An unmoved window gives "5 6 105 86", from 5 + 100 and 6 + 80.
        const int shown = c.state == ui::WindowState::Maximized   ? SW_SHOWMAXIMIZED
                          : c.state == ui::WindowState::Minimized ? SW_SHOWMINIMIZED
                                                                  : SW_SHOWNORMAL;
        EXPECT_EQ(platform::ini::IniFile(ini).readString("Window", "Again", ""),
                  "0 " + std::to_string(shown) + " -1 -1 -1 -1 " + (c.moved ? "40 50 360 290" : "5 6 105 86"));
    }

    // The registry keeps the 44-byte record; a stored minimised window comes back normal, and the
    // stored command is what the caller is told.
    Window fromRegistry;
    // Loaded into a window that was never positioned, so place and size can only come from the
    // record.
    EXPECT_EQ(LoadWindowPlacementReg("Software\\Orvik Systems\\Pixhaul", "Main", fromRegistry, SW_SHOWDEFAULT),
              SW_SHOWNORMAL);
    EXPECT_EQ(fromRegistry.Left(), 40 * PX);
    EXPECT_EQ(fromRegistry.Width(), 320 * PX);
    RegistryKey key(reg::HKEY_CURRENT_USER, "Software\\Orvik Systems\\Pixhaul");
    WINDOWPLACEMENT minimised;
    // Only the command and the edges are set by hand. The edges give a normal size of 200 by 100
    // pixels.
    minimised.showCmd = SW_SHOWMINIMIZED;
    minimised.left = 10;
    minimised.top = 20;
    minimised.right = 210;
    minimised.bottom = 120;
    // Stores the bytes of the structure as they are, so the loader sees a record that no window
    // produced.
    ASSERT_EQ(key.SetBinary("Minimised", &minimised, sizeof minimised), reg::ERROR_SUCCESS);
    Window restored;
    EXPECT_EQ(LoadWindowPlacementReg("Software\\Orvik Systems\\Pixhaul", "Minimised", restored, SW_SHOWDEFAULT),
              SW_SHOWMINIMIZED);
    EXPECT_TRUE(restored.Visible());
    // The returned command and the resulting state differ on purpose here. The ini form, by
    // contrast, does bring the window back minimised.
    EXPECT_EQ(ui::windowState(restored), ui::WindowState::Normal);
    EXPECT_EQ(restored.Width(), 200 * PX);
    // A stored maximised window comes back maximised over its normal place.
    minimised.showCmd = SW_SHOWMAXIMIZED;
    ASSERT_EQ(key.SetBinary("Maximised", &minimised, sizeof minimised), reg::ERROR_SUCCESS);
    Window maximised;
    EXPECT_EQ(LoadWindowPlacementReg("Software\\Orvik Systems\\Pixhaul", "Maximised", maximised, SW_SHOWDEFAULT),
              SW_SHOWMAXIMIZED);
    EXPECT_EQ(ui::windowState(maximised), ui::WindowState::Maximized);
    // The normal width is 210 - 10 = 200, although the window now fills more than that.
    EXPECT_EQ(ui::normalRect(maximised).width(), 200);
    // Saving from the maximised state must write the normal edges, not the enlarged ones, or the
    // window could no longer be restored to its old size.
    ASSERT_TRUE(SaveWindowPlacementReg("Software\\Orvik Systems\\Pixhaul", "Again", maximised));
    WINDOWPLACEMENT again;
    // Holds the capacity of the buffer going into the call, so it has to be set before QueryValue.
    DWORD size = sizeof again;
    DWORD type = 0;
    ASSERT_EQ(key.QueryValue("Again", reinterpret_cast<BYTE*>(&again), &size, &type), reg::ERROR_SUCCESS);
    EXPECT_EQ(again.showCmd, static_cast<std::uint32_t>(SW_SHOWMAXIMIZED));
    EXPECT_EQ(again.left, 10);
    EXPECT_EQ(again.right, 210);
    EXPECT_EQ(again.bottom, 120);
    // A value of another size is no placement: the window is only shown.
    ASSERT_EQ(key.SetBinary("Short", &minimised, 20), reg::ERROR_SUCCESS);
    // Given a place of its own first, so the check on its width shows that the 20 bytes were not
    // applied in part.
    Window shortValue;
    shortValue.Move(1 * PX, 2 * PX, 90 * PX, 70 * PX);
    EXPECT_EQ(LoadWindowPlacementReg("Software\\Orvik Systems\\Pixhaul", "Short", shortValue, SW_SHOWNORMAL),
              SW_SHOWNORMAL);
    EXPECT_TRUE(shortValue.Visible());
    EXPECT_EQ(shortValue.Width(), 90 * PX);
}

// Widths are saved from one list and loaded into others whose columns start at 70, so each column
// shows whether it was restored.
TEST_F(HelperWindows, ColumnWidthsComeBackColumnByColumn) {
    Window window;
    window.list.InsertColumn(0, "Name", 150);
    window.list.InsertColumn(1, "Size", 60);
    window.list.InsertColumn(2, "Date", 90);
    // The last argument is the number of columns to store, counted from the first.
    ASSERT_TRUE(SaveColumnWidths("Pixhaul", "Files", window.list, 3));
    std::vector<BYTE> stored;
    RegistryKey key(reg::HKEY_CURRENT_USER, "Software\\Orvik Systems\\Pixhaul");
    ASSERT_TRUE(key.QueryValueAlloc("Files", stored));
    // Each width takes two bytes, low byte first, with no count in front: 150, 60 and 90 become
    // six bytes. The number of stored columns follows from the size of the value.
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
    // The smaller of the two counts decides: the "Two" value restores 150 and 60 and leaves the
    // third column at 70, yet still succeeds. Only a missing value returns false.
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

// Uses a made-up screen of 800 by 600, so the expected positions do not depend on the machine.
TEST_F(HelperWindows, WindowsAreCentredAndKeptOnTheScreen) {
    ui::SystemMetricsForTesting screen;
    screen.screenWidth = 800;
    screen.screenHeight = 600;
    // Shorter than the screen by 30 rows, which shows that centring uses the whole screen: a
    // height of 100 gives top (600 - 100) / 2 = 250, where the work area would give 235.
    screen.workArea = {0, 0, 800, 570};
    ui::setSystemMetricsForTesting(&screen);
    struct Case {
        const char* what;
        platform::gfx::Rect parent; // empty: over the screen
        int width, height;
        int left, top;
    };
    // The parent at 700 to 1000 by 500 to 700 has its middle at 850, 600, which would put the
    // window at 750, 550. It is pushed back to 800 - 200 = 600 and 600 - 100 = 500.
    const Case cases[] = {
        {"the screen's middle", {}, 200, 100, 300, 250},
        {"a window as large as the screen", {}, 800, 600, 0, 0},
        {"a window larger than the screen keeps its top-left corner on it", {}, 1000, 700, 0, 0},
        {"over the parent", {100, 100, 500, 400}, 200, 100, 200, 200},
        {"a parent near the right and bottom edges", {700, 500, 1000, 700}, 200, 100, 600, 500},
        {"a parent partly off the top-left corner", {-300, -200, 100, 0}, 200, 100, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window window;
        // Starts off centre with the wanted size; the final comparison covers the size too, so
        // centring may move the window but not resize it.
        ui::setWindowRect(window, {10, 20, 10 + c.width, 20 + c.height});
        if (c.parent.empty()) {
            CenterWindowOnScreen(window);
        } else {
            Window parent;
            ui::setWindowRect(parent, c.parent);
            CenterWindowOnParent(window, parent);
        }
        EXPECT_EQ(ui::windowRect(window), (platform::gfx::Rect {c.left, c.top, c.left + c.width, c.top + c.height}));
    }
    // The metrics were passed by address and are a local object, so the pointer has to be dropped
    // before the test returns.
    ui::setSystemMetricsForTesting(nullptr);
}

// The corners may arrive in either order, as when a selection is dragged; both helpers must return
// edges with left before right and top before bottom.
TEST_F(HelperWindows, RectanglesFromCornersAndTheScreenDepth) {
    using platform::gfx::Point;
    using platform::gfx::Rect;
    struct Corners {
        Point a, b;
        Rect normal;
        Rect clipped; // to {0, 0, 100, 50}
    };
    // Clipping cuts each edge to the limits: -10 to 120 becomes 0 to 100, and 30 to 70 becomes 30
    // to 50. When no area is left the result is the all-zero rectangle, although NormalizeRect
    // keeps a zero width as it is.
    const Corners cases[] = {
        {{10, 20}, {30, 40}, {10, 20, 30, 40}, {10, 20, 30, 40}},
        {{30, 40}, {10, 20}, {10, 20, 30, 40}, {10, 20, 30, 40}}, // dragged up and left
        {{30, 20}, {10, 40}, {10, 20, 30, 40}, {10, 20, 30, 40}}, // the other diagonal
        {{-10, 30}, {120, 70}, {-10, 30, 120, 70}, {0, 30, 100, 50}},
        {{150, 10}, {200, 20}, {150, 10, 200, 20}, {}}, // wholly outside: nothing left
        {{5, 5}, {5, 30}, {5, 5, 5, 30}, {}},           // no width
    };
    for (const Corners& c : cases) {
        SCOPED_TRACE(std::to_string(c.a.x) + "," + std::to_string(c.a.y) + " " + std::to_string(c.b.x) + "," +
                     std::to_string(c.b.y));
        EXPECT_EQ(NormalizeRect(c.a, c.b), c.normal);
        EXPECT_EQ(ClipRect(c.a, c.b, {0, 0, 100, 50}), c.clipped);
    }

    struct Depth {
        int screen, reported;
    };
    // A depth of 15 is reported as 16 and 32 as 24; the other depths pass through unchanged.
    for (const Depth d : {Depth {8, 8}, Depth {15, 16}, Depth {16, 16}, Depth {24, 24}, Depth {32, 24}}) {
        platform::gfx::setScreenBitsPerPixelForTesting(d.screen);
        EXPECT_EQ(GetScreenDepth(), d.reported) << d.screen << " bits";
    }
    platform::gfx::setScreenBitsPerPixelForTesting(0);
}

class ListWindow final : public ui::Form {
public:
    // Extended selection lets two entries be selected at once, and the unsorted order keeps
    // entries at the index they were added with. The tests rely on both.
    ListWindow() : list(*this, ui::ListSelection::Extended, ui::ListOrder::Unsorted) {
        setSize(300 * PX, 200 * PX);
        list.Move(10 * PX, 10 * PX, 200 * PX, 150 * PX);
    }
    ui::ExtListBox list;
};

// Pumps events until the condition holds; the limit only guards against a hang.
template <typename Condition> bool pumpUntil(Condition condition) {
    // A steady clock, so a change of the system time neither cuts the wait short nor stretches it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition() && std::chrono::steady_clock::now() < limit) {
        ui::DoEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Asks once more because the last round of events may have met the condition. A condition with
    // side effects therefore runs again after it first holds, and must hold that time too.
    return condition();
}

// Three windows are laid out side by side at fixed screen positions, so a pointer position says
// exactly which window and entry it is over.
TEST_F(HelperWindows, ListBoxEntriesUnderThePointerTheCaretAndRedrawing) {
    ListWindow window;
    for (const char* entry : {"alpha.jpg", "beta.jpg", "gamma.jpg"}) {
        window.list.AddString(entry);
    }
    // Collects the indexes as entries are drawn, which later shows both that drawing happened and
    // which entries it touched.
    std::vector<int> drawn;
    window.list.onDrawItem = [&](platform::gfx::Painter&, int index, const platform::gfx::Rect&, bool) {
        drawn.push_back(index);
    };
    ui::setWindowRect(window, {100, 100, 400, 300});
    window.Show();
    ASSERT_TRUE(pumpUntil([&] { return !drawn.empty(); })) << "the list was never drawn";

    ListWindow other;
    ui::setWindowRect(other, {500, 100, 800, 300});
    other.Show();
    ListWindow empty;
    ui::setWindowRect(empty, {100, 400, 400, 600});
    empty.Show();
    ui::DoEvents();

    const platform::gfx::Rect second = window.list.GetItemRect(1);
    const platform::gfx::Rect last = window.list.GetItemRect(2);
    ASSERT_FALSE(second.empty());
    // The valid indexes are 0 to 2; one past the end gives an empty rectangle instead of failing.
    EXPECT_TRUE(window.list.GetItemRect(3).empty());
    const platform::gfx::Rect emptyBox = empty.list.GetItemRect(0);
    EXPECT_TRUE(emptyBox.empty());
    struct Pointer {
        const char* what;
        ui::ExtListBox* list;
        platform::gfx::Point at;
        int entry;
    };
    // Positions are in screen coordinates. The list covers 10 to 210 pixels across in a window 300
    // wide, so an offset of 250 is inside the window but right of the list. The bottom edge lies
    // outside an entry, hence the - 1 for its last row.
    const Pointer pointers[] = {
        {"on the second entry", &window.list, {second.left + 5, (second.top + second.bottom) / 2}, 1},
        {"on the last entry's last row", &window.list, {last.left + 5, last.bottom - 1}, 2},
        {"below the last entry", &window.list, {last.left + 5, last.bottom + 20}, -1},
        {"over the window but beside the list", &window.list, {100 + 250, 100 + 50}, -1},
        {"over another window", &window.list, {600, 150}, -1},
        {"over an empty list", &empty.list, {100 + 30, 400 + 30}, -1},
    };
    for (const Pointer& p : pointers) {
        SCOPED_TRACE(p.what);
        ui::setCursorPosition(p.at);
        EXPECT_EQ(ListBoxItemFromCursor(*p.list), p.entry);
    }

    // The caret's entry is selected besides what was selected.
    window.list.SetSel(0, true);
    // Moves the caret without selecting, so the selection of entry 2 can only come from
    // ListBoxSelectCaret.
    window.list.SetCaretIndex(2);
    ListBoxSelectCaret(window.list);
    EXPECT_EQ(window.list.GetSelItems(), (std::vector<int> {0, 2}));
    ListBoxSelectCaret(empty.list); // no caret: nothing happens
    EXPECT_EQ(empty.list.GetSelCount(), 0);

    // One entry is drawn again, the others are not.
    ASSERT_TRUE(pumpUntil([&] {
        // The list has settled once a round of events draws nothing. Without this wait, a late
        // paint from showing the window could add entries 0 and 2 to the result below.
        drawn.clear();
        ui::DoEvents();
        return drawn.empty();
    }));
    ListBoxInvalidateItem(window.list, 1);
    ASSERT_TRUE(pumpUntil([&] { return !drawn.empty(); }));
    // Compared as a set, because the entry may be drawn more than once before the wait ends.
    EXPECT_EQ(std::set<int>(drawn.begin(), drawn.end()), std::set<int> {1});
    ListBoxInvalidateItem(window.list, 7); // out of range: nothing
}

// Draws nothing and only counts how often it is asked to paint, which is all the repaint test
// needs to observe.
class Canvas final : public ui::CustomControl {
public:
    explicit Canvas(ui::Form& form) : CustomControl(form) {}
    int paints = 0;

protected:
    void OnPaint(platform::gfx::Painter&, const platform::gfx::Rect&) override { ++paints; }
};

class CanvasWindow final : public ui::Form {
public:
    // The canvas lies inside the form as a child control, so repainting it depends on the
    // invalidation reaching the form's children.
    CanvasWindow() : canvas(*this) {
        setSize(200 * PX, 150 * PX);
        canvas.Move(10 * PX, 10 * PX, 120 * PX, 80 * PX);
    }
    Canvas canvas;
};

// Nothing repaints a settled window by itself; invalidating it repaints its controls.
TEST_F(HelperWindows, InvalidatedWindowsPaintTheirControlsAgain) {
    CanvasWindow window;
    window.Show();
    ASSERT_TRUE(pumpUntil([&] { return window.canvas.paints > 0; })) << "the control was never painted";
    ASSERT_TRUE(pumpUntil([&] {
        // Settled means ten rounds of events, 5 ms apart, without a paint. The counter is reset at
        // the start of each attempt, so it is 0 when InvalidateChildren is called and a later
        // paint must come from that call.
        window.canvas.paints = 0;
        for (int i = 0; i < 10; ++i) {
            ui::DoEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return window.canvas.paints == 0;
    })) << "the window does not settle";
    InvalidateChildren(window);
    EXPECT_TRUE(pumpUntil([&] { return window.canvas.paints > 0; }));
}

// The focused row ends near the middle: visible, with half a page of rows below it also visible;
// near the end the last row is the one made visible below it.
TEST_F(HelperWindows, AFocusedRowIsScrolledNearTheMiddle) {
    // The list is 200 pixels high and holds 200 rows, far more than fit, so there is room to
    // scroll in both directions from the middle.
    Window window;
    window.list.Move(0, 0, 380 * PX, 200 * PX);
    window.list.InsertColumn(0, "Name", 200);
    for (int i = 0; i < 200; ++i) {
        window.list.InsertItem(i, "picture" + std::to_string(i) + ".jpg");
    }
    window.Show();
    ui::DoEvents();
    const int rowHeight = window.list.GetItemRect(0).height();
    // Also guards the division on the next line.
    ASSERT_GT(rowHeight, 0);
    const int page = 200 / rowHeight;
    // A row counts as visible only when it is wholly inside the list. Its rectangle is in pixels
    // from the top of the list, while Height() is in twips.
    auto visible = [&](int row) {
        const platform::gfx::Rect r = window.list.GetItemRect(row);
        return r.top >= 0 && r.bottom <= window.list.Height() / PX;
    };
    struct Case {
        int focused;
        int alsoVisible;
    };
    // With rows of 20 pixels, page is 10 and focusing row 100 must also show row 100 + 5 - 1 =
    // 104. Row 198 has only row 199 below it, and row 3 is already near the top.
    for (const Case c : {Case {100, 100 + page / 2 - 1}, Case {198, 199}, Case {3, 3}}) {
        SCOPED_TRACE("row " + std::to_string(c.focused));
        // Undoes the scrolling of the previous case, so no row is visible merely because it was
        // left so.
        window.list.EnsureVisible(0); // start at the top
        ui::DoEvents();
        window.list.setFocusedRow(c.focused);
        ListViewEnsureFocusCentered(window.list);
        ui::DoEvents();
        EXPECT_TRUE(visible(c.focused));
        EXPECT_TRUE(visible(c.alsoVisible));
    }
    // The focused row of a list scrolled only to it would sit at the bottom: not so here.
    window.list.setFocusedRow(100);
    ListViewEnsureFocusCentered(window.list);
    ui::DoEvents();
    // With rows of 20 pixels the bottom of row 100 must lie above 200 - 20 * 3 = 140. Plain
    // scrolling down to the row would leave it near 200.
    EXPECT_LT(window.list.GetItemRect(100).bottom, window.list.Height() / PX - rowHeight * (page / 2 - 2));
}

TEST_F(HelperWindows, FoldersCombosFullScreenAndTheStopwatch) {
    const fs::path pictures = m_root / "pictures";
    // Only "cats" exists; "dogs" is never made, so a path through it must be cut back by two
    // levels to "pictures".
    fs::create_directories(pictures / "cats");
    // Answers the folder dialogs from the test and records what each one was asked, so no real
    // dialog waits for a user.
    ui::ScriptedFileResponder files;
    ui::ScopedFileDialogResponder scope(files);
    struct Case {
        std::string path;
        std::string startsAt;
        bool chosen;
    };
    const Case cases[] = {
        {(pictures / "cats").string(), (pictures / "cats").string(), true},
        {(pictures / "cats").string() + "/", (pictures / "cats").string(), true},     // no final '/'
        {(pictures / "dogs" / "puppies").string(), pictures.string(), true},         // cut back to what exists
        {(pictures / "cats" / "a.jpg").string(), (pictures / "cats").string(), false}, // cancelled: kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The answer has to be queued first, because BrowseForFolder opens the dialog and returns
        // only after it is answered.
        if (c.chosen) {
            files.answer({"/chosen/folder"});
        } else {
            files.answerCancel();
        }
        // A copy, because the function writes the chosen folder into its argument. After a cancel
        // the argument must keep the whole original path, not the shortened starting folder.
        std::string path = c.path;
        EXPECT_EQ(BrowseForFolder(nullptr, path, "Download folder"), c.chosen);
        ASSERT_FALSE(files.requests().empty());
        EXPECT_EQ(files.requests().back().folder, c.startsAt);
        EXPECT_EQ(files.requests().back().title, "Download folder");
        EXPECT_EQ(path, c.chosen ? "/chosen/folder" : c.path);
    }
    // A relative path starts from the working folder.
    const fs::path before = fs::current_path();
    fs::current_path(pictures);
    // The last part does not exist, so the start is cut back to "cats" below the working folder
    // and passed to the dialog as a full path.
    std::string relative = "cats/new";
    files.answerCancel();
    BrowseForFolder(nullptr, relative, "Download folder");
    fs::current_path(before);
    EXPECT_EQ(files.requests().back().folder, (pictures / "cats").string());

    platform::resources::registerStrings({{9311, "*.jpg"}});
    Window window;
    AddResStringToCombo(window.combo, 9311);
    AddResStringToCombo(window.combo, 9399); // no such text: nothing added
    EXPECT_EQ(items(window.combo), (std::vector<std::string> {"*.jpg"}));

    MakeFullScreenWindow(window);
    EXPECT_TRUE(window.Visible());
    EXPECT_TRUE(ui::isFullScreen(window));

    ui::ScriptedResponder responder;
    ui::ScopedResponder boxes(responder);
    StartStopwatch();
    ShowStopwatch();
    // The next checks index into the list, so the test stops here if there is not exactly one box.
    ASSERT_EQ(responder.boxes().size(), 1u);
    EXPECT_EQ(responder.boxes()[0].caption, "Elapsed Time");
    // The elapsed time differs from run to run, so only the form is checked: a leading digit and
    // the unit.
    EXPECT_NE(responder.boxes()[0].text.find(" ms"), std::string::npos);
    // The cast matters because isdigit is undefined for negative values other than EOF, and a
    // plain char may be negative.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(responder.boxes()[0].text[0])));
}

TEST_F(HelperWindows, DocumentsClipboardAndMessageBoxes) {
    // Records what would be opened instead of starting a program. It is a local object, so it is
    // taken out again below before it goes out of scope.
    platform::shell::RecordingOpener opener;
    platform::shell::setOpener(&opener);
    platform::resources::registerStrings({{9301, "https://example.org/help"}, {9302, "The picture is saved."},
                                          {9303, "Pixhaul"}});
    EXPECT_TRUE(OpenWithShell(nullptr, "/pictures/a b.jpg"));
    EXPECT_TRUE(OpenResStringWithShell(nullptr, 9301));
    EXPECT_FALSE(OpenResStringWithShell(nullptr, 9399)); // no such text: nothing opened
    platform::shell::setOpener(nullptr);
    // Two entries for three calls: the missing text opened nothing. The path with a space arrives
    // as one piece, without added quotes.
    EXPECT_EQ(opener.opened, (std::vector<std::string> {"/pictures/a b.jpg", "https://example.org/help"}));
    EXPECT_FALSE(ui::BusyCursor::shown());

    ASSERT_TRUE(CopyTextToClipboard("Grüße\nline two"));
    const std::vector<std::uint8_t> text = ui::GetClipboardData(ui::CF_TEXT);
    // The text is stored with a terminating zero, which counts in the size, and the line break is
    // kept as a single newline.
    EXPECT_EQ(std::string(text.begin(), text.end()), std::string("Grüße\nline two") + '\0');
    // The clipboard is closed again: another window can open it.
    ASSERT_TRUE(ui::OpenClipboard(nullptr));
    ui::CloseClipboard();

    ui::ScriptedResponder responder;
    ui::ScopedResponder scope(responder);
    // Answers the first box only, to show that MessageBoxRes hands the pressed button back to the
    // caller.
    responder.answer(ui::vbNo);
    EXPECT_EQ(MessageBoxRes(9302, 9303, ui::vbYesNo | ui::vbQuestion), ui::vbNo);
    MessageBoxResText(9302, "Saving", ui::vbInformation);
    MessageBoxResCaption("Done.", 9303, ui::vbOKOnly);
    ShowErrorCode(ENOENT, "Opening", ui::vbExclamation);
    // Masking 0x10000 | ENOENT with 0xFFFF leaves ENOENT, so the box must read the same as the one
    // before.
    ShowErrorCode(0x10000 | ENOENT, "Opening", ui::vbExclamation); // only the low 16 bits count
    ShowErrorCodeRes(0x7FFF, 9303, ui::vbCritical);
    // errno is set directly before each call, since other library calls in between may change it.
    errno = EACCES;
    EXPECT_TRUE(ShowLastError("Saving"));
    errno = 0;
    // With errno at 0 both functions return false and show nothing, so neither adds an entry to
    // the expected boxes below.
    EXPECT_FALSE(ShowLastErrorRes(9303)); // nothing failed: no box
    EXPECT_FALSE(ShowLastErrorResTop(9303));
    errno = ENOENT;
    EXPECT_TRUE(ShowLastErrorResTop(9303));

    struct Box {
        std::string text, caption;
        ui::MsgIcon icon;
    };
    // One entry for each box in call order, eight in all. The size check catches a box from the
    // two calls where nothing had failed. The last error functions take no icon and show
    // Information.
    const Box want[] = {
        {"The picture is saved.", "Pixhaul", ui::MsgIcon::Question},
        {"The picture is saved.", "Saving", ui::MsgIcon::Information},
        {"Done.", "Pixhaul", ui::MsgIcon::None},
        {"No such file or directory", "Opening", ui::MsgIcon::Exclamation},
        {"No such file or directory", "Opening", ui::MsgIcon::Exclamation},
        {"An unknown error occurred", "Pixhaul", ui::MsgIcon::Critical},
        {"Permission denied", "Saving", ui::MsgIcon::Information},
        {"No such file or directory", "Pixhaul", ui::MsgIcon::Information},
    };
    ASSERT_EQ(responder.boxes().size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(responder.boxes()[i].text, want[i].text) << i;
        EXPECT_EQ(responder.boxes()[i].caption, want[i].caption) << i;
        EXPECT_EQ(responder.boxes()[i].icon, want[i].icon) << i;
    }
    std::string last;
    errno = ENOSPC;
    // Returns the error number and puts its text into the argument, without showing a box.
    EXPECT_EQ(GetLastErrorText(last), ENOSPC);
    EXPECT_EQ(last, "No space left on device");
}

} // namespace
} // namespace pixhaul
