/*
 * Exercises the hyperlink label control the way a host meets it: an outside program registers the
 * built module, the runtime finds and loads it through the registry, and a form places an instance
 * on itself. Tests hand the form a bag of stored properties, load or show it, then read the
 * control's two labels, its dispatch interface, or what the recording opener and responder
 * collected. The registry folder has to be set before registration, and registration has to come
 * before an instance is created. Further tests follow the module's lifetime and compare a saved
 * picture of the form pixel by pixel.
 */
#include "hyperlink-label/navlabel.h"

#include "platform/com/com_test_support.h"
#include "platform/com/control_host.h"
#include "platform/com/hosted_control.h"
#include "platform/com/runtime.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_bridge.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/test_application.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>

namespace navlabel {
namespace {

namespace fs = std::filesystem;
using platform::com::testing::readFile;
using platform::com::testing::runProgram;
using namespace platform::com;
using platform::registry::HKEY_CLASSES_ROOT;

// Registered before any test runs and owned by GoogleTest from then on; Qt widgets cannot be built
// without an application object.
[[maybe_unused]] auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new platform::ui::testing::ApplicationEnvironment);

// The registry spelling of NAVLABEL_CLSID, in braces and capitals. It is written out by hand so
// that the tests also check how the id is turned into text.
const std::string CLASS_KEY = "CLSID\\{99FA0417-7A4B-11D2-AB60-0C6608C10000}";



// The module's own answer, read from the copy the runtime loaded.
HRESULT moduleCanUnloadNow() {
    // RTLD_NOLOAD yields a handle only if the module is already in memory, so asking does not load
    // it. A handle obtained this way still counts as a use, which is why it is closed again below.
    void* handle = ::dlopen(NAVLABEL_MODULE, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) {
        return S_OK; // not loaded at all
    }
    auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(handle, "DllCanUnloadNow"));
    // A module without the entry point gives E_FAIL, which matches neither answer the tests
    // expect.
    const HRESULT hr = canUnload ? canUnload() : E_FAIL;
    ::dlclose(handle);
    return hr;
}

// A form with one control at 120, 120 twips. The default size, 3270 by 600, is the one the control
// gives its own widget, so nothing is cut off unless a test asks for less. The instance name
// "Navlabel1" is what the control falls back on for properties missing from the bag.
class frmHost final : public platform::ui::Form {
public:
    explicit frmHost(PropertyBag bag, int width = 3270, int height = 600, CLSID clsid = NAVLABEL_CLSID)
        : Navlabel1(*this, clsid, "Navlabel1", std::move(bag), 120, 120, width, height) {
        setCaption("Host");
        setSize(4500, 1500);
    }
    ControlHost Navlabel1;
};

// Finds a label by its Qt object name, so the names set in the control's CreateWidget must stay as
// they are. The result is nullptr when there is no such label, as after Unload.
QLabel* labelOf(ControlHost& host, const char* name) {
    return platform::ui::controlWidget(host)->findChild<QLabel*>(name);
}

// A missing label gives a text of its own, so a comparison fails readably instead of following a
// null pointer.
std::string text(QLabel* label) { return label ? label->text().toStdString() : "<no label>"; }

// Sends the press and the release straight to the label, and both are handled before this returns.
// The release names the left button as its cause but reports no button as still held, as Qt does
// for a real click. The point 3, 3 lies inside the title even when the host area is small.
void click(QLabel* label) {
    const QPointF inside(3, 3);
    QMouseEvent press(QEvent::MouseButtonPress, inside, label->mapToGlobal(inside), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(label, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, inside, label->mapToGlobal(inside), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(label, &release);
}

// Each test registers the control in a registry folder of its own and records what the control
// opens and shows.
class NavlabelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests that run at the same time out of each other's
        // folder; whatever an earlier run left under the same name is removed first.
        m_dir = fs::temp_directory_path() /
                ("navlabel_test_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        ::setenv("REGISTRY_DIR", m_dir.c_str(), 1);
        platform::shell::setOpener(&m_opener);
        platform::ui::setResponder(&m_responder);
        // Runs after REGISTRY_DIR is set, because the registering program is a separate process
        // that inherits the variable and has to write where this one will read.
        ASSERT_EQ(runProgram({REGSVR, "/s", NAVLABEL_MODULE}), 0);
    }
    void TearDown() override {
        // The global opener and responder point at members of this fixture, so they are taken back
        // before those are destroyed.
        platform::shell::setOpener(nullptr);
        platform::ui::setResponder(nullptr);
        fs::remove_all(m_dir);
    }
    fs::path m_dir;
    platform::shell::RecordingOpener m_opener;
    platform::ui::ScriptedResponder m_responder;
};

TEST_F(NavlabelTest, RegistersItsClassAndUnregistersEveryKey) {
    // Registration stores the full path of the module, so the expected value is made canonical
    // first.
    const std::string module = fs::canonical(NAVLABEL_MODULE).string();
    struct Case {
        std::string key;
        std::string name;
        std::string value;
    };
    const Case cases[] = {
        {CLASS_KEY, "", "Navlabel"},
        {CLASS_KEY + "\\InprocServer32", "", module},
        {CLASS_KEY + "\\ProgID", "", "NavlabelCtl.Navlabel"},
        {CLASS_KEY + "\\ToolboxBitmap32", "", module + ", 30000"},
        {CLASS_KEY + "\\TypeLib", "", "{99FA0419-7A4B-11D2-AB60-0C6608C10000}"},
        {"NavlabelCtl.Navlabel\\CLSID", "", "{99FA0417-7A4B-11D2-AB60-0C6608C10000}"},
        {"TypeLib\\{99FA0419-7A4B-11D2-AB60-0C6608C10000}\\1.0", "", "NavlabelCtl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        auto value = platform::registry::readString(HKEY_CLASSES_ROOT, c.key, c.name);
        ASSERT_TRUE(value.ok()) << value.error().message;
        EXPECT_EQ(*value, c.value);
    }
    // Only the presence of this key is checked, not a value.
    EXPECT_TRUE(platform::registry::keyExists(HKEY_CLASSES_ROOT, CLASS_KEY + "\\Control"));

    // Unregistering gives back the hive as it was before, another class untouched.
    const fs::path hive = m_dir / "classes.reg";
    // Starts the comparison from a hive without the control. The foreign class is written next, so
    // the snapshot holds something that registering and unregistering once more must leave byte
    // for byte as it was.
    ASSERT_EQ(runProgram({REGSVR, "/u", "/s", NAVLABEL_MODULE}), 0);
    ASSERT_TRUE(platform::registry::writeString(HKEY_CLASSES_ROOT, "Other.Class\\CLSID", "", "{11111111-2222-3333-4444-555555555555}").ok());
    const std::string before = readFile(hive);
    ASSERT_EQ(runProgram({REGSVR, "/s", NAVLABEL_MODULE}), 0);
    ASSERT_EQ(runProgram({REGSVR, "/u", "/s", NAVLABEL_MODULE}), 0);
    EXPECT_EQ(readFile(hive), before);

    auto made = createInstance<IDispatchById>(NAVLABEL_CLSID);
    ASSERT_FALSE(made.ok());
    // With its keys gone the class cannot be found, although the module file is still in place.
    EXPECT_EQ(made.error().code, REGDB_E_CLASSNOTREG);
}

TEST_F(NavlabelTest, CreatedByClassIdOrProgIdWithPropertiesByDispatchId) {
    auto clsid = classIdOf(NAVLABEL_PROGID);
    ASSERT_TRUE(clsid.ok()) << clsid.error().message;
    EXPECT_EQ(*clsid, NAVLABEL_CLSID);
    auto byProgId = createInstance<IDispatchById>(*clsid);
    ASSERT_TRUE(byProgId.ok()) << byProgId.error().message;
    auto byId = createInstance<IDispatchById>(NAVLABEL_CLSID);
    ASSERT_TRUE(byId.ok()) << byId.error().message;
    // Two objects are alive, so the module must refuse to be unloaded.
    EXPECT_EQ(moduleCanUnloadNow(), S_FALSE);

    IDispatchById& label = *byId->get();
    EXPECT_EQ(label.PutProperty(DISPID_TITLE, "Need Support? Click HERE"), S_OK);
    EXPECT_EQ(label.PutProperty(DISPID_URL, "https://support.tarvex.example/"), S_OK);
    std::string value;
    EXPECT_EQ(label.GetProperty(DISPID_TITLE, &value), S_OK);
    EXPECT_EQ(value, "Need Support? Click HERE");
    EXPECT_EQ(label.GetProperty(DISPID_URL, &value), S_OK);
    EXPECT_EQ(value, "https://support.tarvex.example/");
    // The other instance still has its empty title: properties belong to the object, not to the
    // module. The variable held an address before, so the empty string really comes from this
    // call.
    EXPECT_EQ((*byProgId)->GetProperty(DISPID_TITLE, &value), S_OK);
    EXPECT_EQ(value, "");
    // One past DISPID_URL, the nearest id that is not a property.
    EXPECT_EQ(label.GetProperty(0x68030002, &value), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(label.PutProperty(0, "x"), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(label.InvokeMethod(1), DISP_E_MEMBERNOTFOUND);

    // The default interface answers with the same object; the event interface is a source only.
    void* raw = nullptr;
    EXPECT_EQ(label.QueryInterface(IID_NAVLABEL, &raw), S_OK);
    EXPECT_EQ(raw, &label);
    // A successful QueryInterface added a reference. Without this Release the object would outlive
    // byId, and the last check would not get S_OK.
    label.Release();
    EXPECT_EQ(label.QueryInterface(DIID_NAVLABEL_EVENTS, &raw), E_NOINTERFACE);
    // raw still held the label's address from the call before, so this shows that a refused
    // request clears the pointer.
    EXPECT_EQ(raw, nullptr);
    EXPECT_TRUE(byId->as<IHostedControl>());

    // The first object is gone but the second still holds the module; only after both are released
    // may it go.
    byId->reset();
    EXPECT_EQ(moduleCanUnloadNow(), S_FALSE);
    byProgId->reset();
    EXPECT_EQ(moduleCanUnloadNow(), S_OK);
}

TEST_F(NavlabelTest, StoredPropertiesReadWithTheInstanceNameAsDefault) {
    struct Case {
        const char* name;
        PropertyBag bag;
        std::string title;
        std::string url;
    };
    // The cases separate a missing property from an empty one: without a stored address the
    // control takes its instance name, while an address stored as "" stays empty. Bag names match
    // in any case.
    const Case cases[] = {
        {"nothing stored", {}, "Navlabel1", "Navlabel1"},
        {"both stored", {{"title", "Need Support? Click HERE"}, {"url", "https://support.tarvex.example/"}},
         "Need Support? Click HERE", "https://support.tarvex.example/"},
        {"names in any case", {{"TITLE", "Help"}, {"Url", "mailto:help@tarvex.example"}}, "Help", "mailto:help@tarvex.example"},
        {"only the title", {{"Title", "Help"}}, "Help", "Navlabel1"},
        {"empty address", {{"url", ""}}, "Navlabel1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frmHost form(c.bag);
        form.Load();
        ASSERT_TRUE(form.Navlabel1.status().ok()) << form.Navlabel1.status().error().message;
        IDispatchById* label = form.Navlabel1.object();
        ASSERT_NE(label, nullptr);
        std::string value;
        label->GetProperty(DISPID_TITLE, &value);
        EXPECT_EQ(value, c.title);
        label->GetProperty(DISPID_URL, &value);
        EXPECT_EQ(value, c.url);
        // The labels have to agree with the properties, whichever came first, the widget or the
        // stored values.
        EXPECT_EQ(text(labelOf(form.Navlabel1, "lblTitle")), c.title);
        EXPECT_EQ(text(labelOf(form.Navlabel1, "lblURL")), c.url);
        form.Unload();
    }
}

TEST_F(NavlabelTest, WritesAddressThenTitleLeavingOutTheName) {
    frmHost form({});
    form.Load();
    IDispatchById* label = form.Navlabel1.object();
    ASSERT_NE(label, nullptr);
    auto saved = form.Navlabel1.saveProperties();
    ASSERT_TRUE(saved.ok());
    // After loading from an empty bag both properties equal the instance name, which is the
    // default, so there is nothing to save.
    EXPECT_TRUE(saved->entries().empty());

    label->PutProperty(DISPID_TITLE, "Need Support? Click HERE");
    label->PutProperty(DISPID_URL, "https://support.tarvex.example/");
    saved = form.Navlabel1.saveProperties();
    ASSERT_TRUE(saved.ok());
    const std::vector<std::pair<std::string, std::string>> both{{"url", "https://support.tarvex.example/"},
                                                                {"title", "Need Support? Click HERE"}};
    // The order counts here: the address is written before the title, whatever order they were set
    // in.
    EXPECT_EQ(saved->entries(), both);

    // Setting the address to the instance name by hand makes it equal to the default again, and it
    // drops out of the saved bag.
    label->PutProperty(DISPID_URL, "Navlabel1");
    saved = form.Navlabel1.saveProperties();
    const std::vector<std::pair<std::string, std::string>> titleOnly{{"title", "Need Support? Click HERE"}};
    EXPECT_EQ(saved->entries(), titleOnly);
}

TEST_F(NavlabelTest, SettingAPropertyChangesTheLabelAtOnceAndTellsTheHost) {
    frmHost form({});
    std::vector<DISPID> changed;
    // Attached before Load, so the list also collects the changes made while the stored properties
    // are read; they are cleared below.
    form.Navlabel1.onPropertyChanged = [&](DISPID id) { changed.push_back(id); };
    form.Load();
    changed.clear(); // reading the stored properties sets both
    IDispatchById* label = form.Navlabel1.object();
    ASSERT_NE(label, nullptr);
    label->PutProperty(DISPID_TITLE, "Support");
    EXPECT_EQ(text(labelOf(form.Navlabel1, "lblTitle")), "Support");
    label->PutProperty(DISPID_URL, "https://x.example/");
    EXPECT_EQ(text(labelOf(form.Navlabel1, "lblURL")), "https://x.example/");
    EXPECT_EQ(changed, (std::vector<DISPID>{DISPID_TITLE, DISPID_URL}));
}

TEST_F(NavlabelTest, ClickOpensTheAddressAndShowsNothing) {
    // A plain name is opened from the folder of the library, so the expected path starts with that
    // folder and not with the working directory.
    const std::string folder = fs::canonical(NAVLABEL_MODULE).parent_path().string() + "/";
    struct Case {
        const char* name;
        PropertyBag bag;
        std::vector<std::string> opened;
    };
    const Case cases[] = {
        {"web page", {{"url", "https://support.tarvex.example/help?a=1&b=2"}}, {"https://support.tarvex.example/help?a=1&b=2"}},
        {"mail address", {{"url", "mailto:help@tarvex.example"}}, {"mailto:help@tarvex.example"}},
        {"nothing stored: a file of the name beside the library", {}, {folder + "Navlabel1"}},
        {"absolute file", {{"url", "/tmp/read me.txt"}}, {"/tmp/read me.txt"}},
        {"empty address", {{"url", ""}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The opener is shared by all cases, so what the last case opened is dropped first.
        m_opener.opened.clear();
        frmHost form(c.bag);
        form.Show();
        QLabel* title = labelOf(form.Navlabel1, "lblTitle");
        ASSERT_NE(title, nullptr);
        click(title);
        EXPECT_EQ(m_opener.opened, c.opened);
        // A click shows no message box, also when there is no address to open.
        EXPECT_TRUE(m_responder.boxes().empty());
        form.Unload();
    }
}

TEST_F(NavlabelTest, TitlesWithMarkupShowAsTyped) {
    // Taken as rich text, "<b>HERE</b>" would show only HERE in bold; as plain text all eleven
    // characters appear. The first title has angle brackets that are no markup at all.
    for (const char* typed : {"a < b > c", "<b>HERE</b>", "<a href=\"x\">x</a> &amp;"}) {
        SCOPED_TRACE(typed);
        frmHost form({{"title", typed}, {"url", "<i>u</i>"}});
        form.Show();
        QLabel* title = labelOf(form.Navlabel1, "lblTitle");
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->textFormat(), Qt::PlainText);
        EXPECT_EQ(text(title), typed);
        EXPECT_EQ(labelOf(form.Navlabel1, "lblURL")->textFormat(), Qt::PlainText);
        // Shown as plain text, the title needs the width of every character typed.
        EXPECT_GE(title->sizeHint().width(), title->fontMetrics().horizontalAdvance(QString::fromUtf8(typed)));
        form.Unload();
    }
}

// An opener whose program cannot be started.
class FailingOpener final : public platform::shell::Opener {
public:
    platform::Status open(const std::string& target) override {
        // The target is recorded before the error is returned, so a test can see that the attempt
        // was made.
        tried.push_back(target);
        return platform::makeError(2, "no program opens " + target);
    }
    std::vector<std::string> tried;
};

TEST_F(NavlabelTest, AFailingOpenerShowsNothingAndTheLabelStaysUsable) {
    FailingOpener failing;
    platform::shell::setOpener(&failing);
    frmHost form({{"url", "https://x.example/"}});
    form.Show();
    QLabel* title = labelOf(form.Navlabel1, "lblTitle");
    ASSERT_NE(title, nullptr);
    click(title);
    // The second click shows that a failure leaves the label working: it must reach the opener
    // again.
    click(title);
    // failing is local to this test, so the global pointer goes back to the fixture's opener
    // before it is destroyed.
    platform::shell::setOpener(&m_opener);
    EXPECT_EQ(failing.tried, (std::vector<std::string>{"https://x.example/", "https://x.example/"}));
    EXPECT_TRUE(m_responder.boxes().empty());
    form.Unload();
}

TEST_F(NavlabelTest, ItsModuleStaysInMemoryOnceUnusedBecauseItUsesQt) {
    {
        frmHost form({{"title", "Help"}});
        form.Show();
        ASSERT_NE(form.Navlabel1.object(), nullptr);
        form.Unload();
    }
    // Asks the runtime to drop unused modules with no delay. The form above is already gone, so by
    // object count alone this module could be unloaded.
    CoFreeUnusedLibrariesEx(0);
    void* handle = ::dlopen(NAVLABEL_MODULE, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(handle, nullptr) << "Qt keeps pointers into the module: it must not be unmapped";
    if (handle) {
        ::dlclose(handle);
    }
    // A form made after that sweep must still get a working instance from the same module.
    frmHost again({{"title", "Again"}});
    again.Show();
    ASSERT_NE(again.Navlabel1.object(), nullptr);
    EXPECT_EQ(text(labelOf(again.Navlabel1, "lblTitle")), "Again");
    again.Unload();
}

TEST_F(NavlabelTest, AboutBoxShowsTwoLinesWithOnlyOk) {
    frmHost form({});
    form.Load();
    ASSERT_NE(form.Navlabel1.object(), nullptr);
    EXPECT_EQ(form.Navlabel1.object()->InvokeMethod(DISPID_ABOUTBOX), S_OK);
    ASSERT_EQ(m_responder.boxes().size(), 1u);
    const auto& box = m_responder.boxes()[0];
    EXPECT_EQ(box.caption, "Navlabel");
    EXPECT_EQ(box.buttons, std::vector<int>{platform::ui::vbOK});
    EXPECT_EQ(box.icon, platform::ui::MsgIcon::None);
    const auto cr = box.text.find('\r');
    // Stops here if there is no '\r', because the checks below count positions from it.
    ASSERT_NE(cr, std::string::npos);
    EXPECT_EQ(box.text.find('\r', cr + 1), std::string::npos);
    EXPECT_EQ(box.text.find('\n'), std::string::npos);
    EXPECT_GT(cr, 0u);
    EXPECT_EQ(box.text.substr(cr + 1, 4), "    ");
    // There must be text after the indent: with the '\r' at 10, the spaces fill 11 to 14, and a
    // size above 15 means a character at 15.
    EXPECT_GT(box.text.size(), cr + 5);
}

TEST_F(NavlabelTest, DrawnAsDesignedAndClippedToASmallHostArea) {
    frmHost form({{"title", "Need Support? Click HERE"}}, 1500, 210);
    form.Show();
    QWidget* area = platform::ui::controlWidget(form.Navlabel1);
    QLabel* title = labelOf(form.Navlabel1, "lblTitle");
    QLabel* url = labelOf(form.Navlabel1, "lblURL");
    ASSERT_NE(title, nullptr);
    ASSERT_NE(url, nullptr);
    // 1500 by 210 twips at 15 twips a pixel give 100 by 14. The title keeps its designed 209 by
    // 25, so the area shows only a part of it.
    EXPECT_EQ(area->size(), QSize(100, 14));
    EXPECT_EQ(title->mapTo(area, QPoint(0, 0)), QPoint(0, 0));
    EXPECT_EQ(title->size(), QSize(209, 25));
    EXPECT_TRUE(title->isVisible());
    EXPECT_FALSE(url->isVisible());
    EXPECT_EQ(url->geometry(), QRect(8, 8, 201, 25));
    EXPECT_TRUE(title->font().underline());
    EXPECT_DOUBLE_EQ(title->font().pointSizeF(), 9.75);
    EXPECT_EQ(title->font().weight(), QFont::Normal);
    EXPECT_EQ(title->palette().color(QPalette::WindowText), QApplication::palette().color(QPalette::Highlight));

    // The picture of the form shows the title's top left only: inside the area there are title
    // pixels, and the form around the area keeps its own colour.
    const fs::path png = m_dir / "navlabel.png";
    ASSERT_TRUE(platform::ui::saveFormPicture(form, png.string()).ok());
    ASSERT_GT(fs::file_size(png), 0u);
    QImage picture(QString::fromStdString(png.string()));
    ASSERT_FALSE(picture.isNull());
    // Turns the area's top left corner into form coordinates, since the picture is of the whole
    // form.
    const QPoint origin = area->mapTo(platform::ui::formWidget(form), QPoint(0, 0));
    const QColor highlight = QApplication::palette().color(QPalette::Highlight);
    bool titleInside = false;
    // One pixel in exactly the highlight colour is enough, as the edges of drawn letters blend
    // with the background; both loops stop at the first.
    for (int y = 0; y < 14 && !titleInside; ++y) {
        for (int x = 0; x < 100 && !titleInside; ++x) {
            titleInside = picture.pixelColor(origin + QPoint(x, y)) == highlight;
        }
    }
    EXPECT_TRUE(titleInside);
    // Columns 100 to 208 are where the title would go on if it were not clipped at the area's
    // right edge. ASSERT ends the test at the first wrong pixel instead of reporting hundreds.
    for (int y = 0; y < 25; ++y) {
        for (int x = 100; x < 209; ++x) {
            ASSERT_NE(picture.pixelColor(origin + QPoint(x, y)), highlight) << x << "," << y;
        }
    }
}

TEST_F(NavlabelTest, LivesWhileTheFormIsLoadedAndMissingClassesLeaveAnEmptyArea) {
    {
        frmHost form({{"title", "Help"}});
        form.Load();
        ASSERT_NE(form.Navlabel1.object(), nullptr);
        EXPECT_EQ(moduleCanUnloadNow(), S_FALSE);
        // Changes the live instance only. The bag of the form still says "Help", and that is what
        // the second load shows.
        form.Navlabel1.object()->PutProperty(DISPID_TITLE, "Changed");
        form.Unload();
        EXPECT_EQ(form.Navlabel1.object(), nullptr);
        EXPECT_EQ(labelOf(form.Navlabel1, "lblTitle"), nullptr);
        EXPECT_EQ(moduleCanUnloadNow(), S_OK);
        // A new load makes a new instance from the stored properties.
        form.Load();
        EXPECT_EQ(text(labelOf(form.Navlabel1, "lblTitle")), "Help");
    }
    // The form was still loaded when its scope ended, so destroying it must release the instance
    // too.
    EXPECT_EQ(moduleCanUnloadNow(), S_OK);

    struct Case {
        const char* name;
        const char* serverPath;
        HRESULT expected;
    };
    // The first case leaves no class key at all; the second leaves a key whose server path leads
    // to no file. The two must be told apart by their error codes.
    const Case cases[] = {
        {"not registered", nullptr, REGDB_E_CLASSNOTREG},
        {"module file missing", "/nonexistent/navlabel.so", CO_E_DLLNOTFOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the registration made by SetUp. The second round runs this again with the
        // keys already gone, and it still has to succeed.
        ASSERT_EQ(runProgram({REGSVR, "/u", "/s", NAVLABEL_MODULE}), 0);
        if (c.serverPath) {
            ASSERT_TRUE(platform::registry::writeString(HKEY_CLASSES_ROOT, CLASS_KEY + "\\InprocServer32", "", c.serverPath).ok());
        }
        frmHost form({});
        form.Show();
        EXPECT_EQ(form.Navlabel1.status().error().code, c.expected);
        EXPECT_FALSE(form.Navlabel1.status().error().message.empty());
        EXPECT_EQ(form.Navlabel1.object(), nullptr);
        // Without an instance there are no properties to ask for, so saving reports an error
        // rather than an empty bag.
        EXPECT_FALSE(form.Navlabel1.saveProperties().ok());
        EXPECT_TRUE(m_responder.boxes().empty());
        form.Unload();
        (void)platform::registry::deleteTree(HKEY_CLASSES_ROOT, "CLSID");
    }
}

} // namespace
} // namespace navlabel
