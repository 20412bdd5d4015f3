/*
 * Tests the component layer from plain values up to live modules. Id parsing and the property bag
 * are checked in memory, while the runtime tests register a real server module by running the
 * registration program and then create its objects in this process. The two sides meet only
 * through the registry folder named by REGISTRY_DIR, which the fixture sets before a test body
 * runs and which child processes inherit. Whether a module is loaded is asked of the dynamic
 * loader itself, so the unload rules are checked against what is really mapped.
 */
#include "platform/com/com_test_support.h"
#include "platform/com/property_bag.h"
#include "platform/com/runtime.h"
#include "platform/com/server.h"
#include "platform/registry/registry.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>

namespace platform::com {
namespace {

namespace fs = std::filesystem;
using platform::com::testing::readFile;
using platform::com::testing::runProgram;
using registry::HKEY_CLASSES_ROOT;

// The same id in two forms, which must be changed together. The fourth group of the text is the
// first two bytes of the array (8E9F is 0x8E, 0x9F) and the last group is the other six.
constexpr CLSID ECHO_CLSID{0x5E0C0001, 0x1A2B, 0x4C3D, {0x8E, 0x9F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65}};
constexpr const char* ECHO_KEY = "CLSID\\{5E0C0001-1A2B-4C3D-8E9F-102132435465}";

TEST(Guid, ParsesAndFormatsTheRegistryForm) {
    struct Case {
        const char* text;
        bool valid;
    };
    // The two valid texts differ only in case. Each refused one breaks one rule: no braces, a
    // digit short, a digit too many, a letter where the third dash belongs, a digit that is not
    // hex, no closing brace, and nothing at all.
    const Case cases[] = {
        {"{99FA0417-7A4B-11D2-AB60-0C6608C10000}", true},
        {"{99fa0417-7a4b-11d2-ab60-0c6608c10000}", true},
        {"99FA0417-7A4B-11D2-AB60-0C6608C10000", false},
        {"{99FA0417-7A4B-11D2-AB60-0C6608C1000}", false},
        {"{99FA0417-7A4B-11D2-AB60-0C6608C100000}", false},
        {"{99FA0417-7A4B-11D2AAB60-0C6608C10000}", false},
        {"{99FA0417-7A4B-11D2-AB60-0C6608C1000G}", false},
        {"{99FA0417-7A4B-11D2-AB60-0C6608C10000", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto guid = parseGuid(c.text);
        ASSERT_EQ(guid.ok(), c.valid);
        if (c.valid) {
            EXPECT_EQ(formatGuid(*guid), "{99FA0417-7A4B-11D2-AB60-0C6608C10000}");
            EXPECT_EQ(guid->data1, 0x99FA0417u);
            // The last eight bytes are read in text order across the dash: AB 60, then 0C 66 08 C1
            // 00 00. So index 5 is C1 and index 7 is 00.
            EXPECT_EQ(guid->data4[7], 0x00);
            EXPECT_EQ(guid->data4[5], 0xC1);
        } else {
            EXPECT_EQ(guid.error().code, CO_E_CLASSSTRING);
        }
    }
}

TEST(PropertyBagTest, MatchesNamesIgnoringCaseAndLeavesOutDefaults) {
    PropertyBag bag{{"Title", "Need Support? Click HERE"}};
    std::string value;
    ASSERT_EQ(bag.ReadProperty("TITLE", "Navlabel1", &value), S_OK);
    EXPECT_EQ(value, "Need Support? Click HERE");
    // A name the bag doesn't hold is still a success; the caller gets its own default back.
    ASSERT_EQ(bag.ReadProperty("url", "Navlabel1", &value), S_OK);
    EXPECT_EQ(value, "Navlabel1");

    // A value equal to its default goes out of the bag; others keep the order they came in.
    EXPECT_EQ(bag.WriteProperty("URL", "https://support.example/", "Navlabel1"), S_OK);
    EXPECT_EQ(bag.WriteProperty("title", "Navlabel1", "Navlabel1"), S_OK);
    EXPECT_EQ(bag.WriteProperty("Title", "Help", "Navlabel1"), S_OK);
    // Names come out in lower case although they were written as "URL" and "Title". The title was
    // first at the start, but writing its default removed it, so the later "Help" is a new entry
    // behind the url.
    const std::vector<std::pair<std::string, std::string>> expected{{"url", "https://support.example/"}, {"title", "Help"}};
    EXPECT_EQ(bag.entries(), expected);
    EXPECT_EQ(bag.ReadProperty("x", "", nullptr), E_POINTER);
}



bool moduleLoaded(const char* path) {
    // RTLD_NOLOAD finds the module only if it is already loaded and never loads it. A hit still
    // adds a loader reference, which must be closed again or the probe itself would keep the
    // module in memory.
    void* handle = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle) {
        ::dlclose(handle);
    }
    return handle != nullptr;
}

// Each test has its own registry folder; the user's registry is never touched.
class ComRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep test processes running side by side out of each
        // other's folders.
        m_dir = fs::temp_directory_path() /
                ("com_test_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        ::setenv("REGISTRY_DIR", m_dir.c_str(), 1);
    }
    void TearDown() override {
        // The test's own objects are gone by now, so a zero delay lets their module go before the
        // next test starts in this process.
        CoFreeUnusedLibrariesEx(0);
        fs::remove_all(m_dir);
    }
    // The store's file for HKEY_CLASSES_ROOT, read as raw text where a test compares the whole
    // hive.
    fs::path classesFile() const { return m_dir / "classes.reg"; }
    fs::path m_dir;
};

TEST_F(ComRuntime, RegisteredClassIsMadeByClassIdAndProgIdAndUnloadsOnlyWhenUnused) {
    ASSERT_EQ(runProgram({REGSVR, "/s", COM_TEST_SERVER}), 0);
    // The registered path is absolute with links resolved, hence the canonical form on the
    // expected side.
    EXPECT_EQ(*registry::readString(HKEY_CLASSES_ROOT, std::string(ECHO_KEY) + "\\InprocServer32", ""),
              fs::canonical(COM_TEST_SERVER).string());

    auto byId = createInstance<IDispatchById>(ECHO_CLSID);
    ASSERT_TRUE(byId.ok()) << byId.error().message;
    auto clsid = classIdOf("ComTest.Echo");
    ASSERT_TRUE(clsid.ok()) << clsid.error().message;
    EXPECT_EQ(*clsid, ECHO_CLSID);
    auto byProgId = createInstance<IDispatchById>(*clsid);
    ASSERT_TRUE(byProgId.ok());

    // Two separate objects with their own state.
    EXPECT_EQ((*byId)->PutProperty(1, "first"), S_OK);
    EXPECT_EQ((*byId)->InvokeMethod(2), S_OK);
    std::string value;
    EXPECT_EQ((*byId)->GetProperty(1, &value), S_OK);
    EXPECT_EQ(value, "first");
    EXPECT_EQ((*byProgId)->GetProperty(1, &value), S_OK);
    EXPECT_EQ(value, "");
    EXPECT_EQ((*byId)->GetProperty(99, &value), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ((*byId)->InvokeMethod(99), DISP_E_MEMBERNOTFOUND);
    // The object and its class factory are separate, so asking the object for the factory
    // interface gives null.
    EXPECT_FALSE(byId->as<IClassFactory>());

    // Aggregation is refused by the factory.
    void* raw = nullptr;
    IUnknown* outer = byId->get();
    EXPECT_EQ(CoCreateInstance(ECHO_CLSID, outer, CLSCTX_INPROC_SERVER, IDispatchById::IID_, &raw), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(raw, nullptr);

    // Gets the copy the runtime has already loaded, so canUnload asks the module that counts these
    // objects. The function pointer is good only while the runtime keeps that module, so its last
    // call comes before the unload at the end.
    void* handle = ::dlopen(COM_TEST_SERVER, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(handle, "DllCanUnloadNow"));
    ::dlclose(handle); // the runtime still holds the module
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), S_FALSE);
    // With a zero delay an unused module would go at once; that it stays is due to the two live
    // objects.
    CoFreeUnusedLibrariesEx(0);
    EXPECT_TRUE(moduleLoaded(COM_TEST_SERVER));
    byId->reset();
    // One of the two objects is still held, so the answer changes only after the second reset.
    EXPECT_EQ(canUnload(), S_FALSE);
    byProgId->reset();
    EXPECT_EQ(canUnload(), S_OK);

    // A held class factory keeps the module, and so does a locked server.
    void* factoryRaw = nullptr;
    ASSERT_EQ(CoGetClassObject(ECHO_CLSID, CLSCTX_INPROC_SERVER, IClassFactory::IID_, &factoryRaw), S_OK);
    auto* factory = static_cast<IClassFactory*>(factoryRaw);
    EXPECT_EQ(canUnload(), S_FALSE);
    CoFreeUnusedLibrariesEx(0);
    EXPECT_TRUE(moduleLoaded(COM_TEST_SERVER));
    factory->LockServer(1);
    factory->Release();
    EXPECT_EQ(canUnload(), S_FALSE);
    factory->LockServer(0);
    EXPECT_EQ(canUnload(), S_OK);

    // Unused, it goes only once it has been unused for the whole delay.
    CoFreeUnusedLibrariesEx(60000);
    EXPECT_TRUE(moduleLoaded(COM_TEST_SERVER));
    // Without an argument the delay is not zero: the module has just become unused and must
    // survive this call, unlike the next one.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(moduleLoaded(COM_TEST_SERVER));
    CoFreeUnusedLibrariesEx(0);
    EXPECT_FALSE(moduleLoaded(COM_TEST_SERVER));
    // Loaded again on demand.
    EXPECT_TRUE(createInstance<IDispatchById>(ECHO_CLSID).ok());
}

// The interface carries only strings, so the open key handle travels as decimal text in property
// 4, and property 1 then returns what the module read through it. The key is closed only after
// that read.
TEST_F(ComRuntime, HostAndModuleShareOneLayer) {
    ASSERT_EQ(runProgram({REGSVR, "/s", COM_TEST_SERVER}), 0);
    ASSERT_TRUE(registry::writeString(registry::HKEY_CURRENT_USER, "Software\\Shared", "Name", "from the host").ok());
    registry::HKEY key = nullptr;
    ASSERT_EQ(registry::RegOpenKeyEx(registry::HKEY_CURRENT_USER, "Software\\Shared", 0, registry::KEY_READ, &key),
              registry::ERROR_SUCCESS);
    auto echo = createInstance<IDispatchById>(ECHO_CLSID);
    ASSERT_TRUE(echo.ok()) << echo.error().message;
    // The handle means the same key to the module: one handle table in the process.
    EXPECT_EQ((*echo)->PutProperty(4, std::to_string(reinterpret_cast<std::uintptr_t>(key))), S_OK);
    std::string value;
    EXPECT_EQ((*echo)->GetProperty(1, &value), S_OK);
    EXPECT_EQ(value, "from the host");
    registry::RegCloseKey(key);
}

TEST_F(ComRuntime, UnregisteringRemovesEveryKeyItAdded) {
    // Another class is registered before and must stay exactly as it is.
    ASSERT_TRUE(registry::writeString(HKEY_CLASSES_ROOT, "CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32", "",
                                      "/opt/other.so").ok());
    ASSERT_TRUE(registry::writeString(HKEY_CLASSES_ROOT, "Other.Thing\\CLSID", "", "{11111111-2222-3333-4444-555555555555}").ok());
    // The whole file is compared as text later, so a leftover empty key or a disturbed entry of
    // the other class would show.
    const std::string before = readFile(classesFile());

    ASSERT_EQ(runProgram({REGSVR, "/s", COM_TEST_SERVER}), 0);
    // Guards the later comparison, which would hold trivially if registering had written nothing.
    EXPECT_NE(readFile(classesFile()), before);
    for (const char* key : {"ComTest.Echo\\CLSID", "TypeLib\\{5E0C0002-1A2B-4C3D-8E9F-102132435465}\\1.0"}) {
        EXPECT_TRUE(registry::keyExists(HKEY_CLASSES_ROOT, key)) << key;
    }
    EXPECT_TRUE(registry::keyExists(HKEY_CLASSES_ROOT, std::string(ECHO_KEY) + "\\Control"));
    ASSERT_EQ(runProgram({REGSVR, "/u", "/s", COM_TEST_SERVER}), 0);
    EXPECT_EQ(readFile(classesFile()), before);
    // Unregistering twice is no error.
    EXPECT_EQ(runProgram({REGSVR, "/u", "/s", COM_TEST_SERVER}), 0);

    // In an empty hive nothing at all is left.
    ASSERT_TRUE(registry::deleteTree(HKEY_CLASSES_ROOT, "CLSID").ok());
    ASSERT_TRUE(registry::deleteTree(HKEY_CLASSES_ROOT, "Other.Thing").ok());
    // With the other class gone, registering has to create the CLSID parent key itself, so
    // unregistering must also remove parents that became empty.
    ASSERT_EQ(runProgram({REGSVR, "/s", COM_TEST_SERVER}), 0);
    ASSERT_EQ(runProgram({REGSVR, "/u", "/s", COM_TEST_SERVER}), 0);
    EXPECT_TRUE(registry::subKeyNames(HKEY_CLASSES_ROOT, "")->empty());
}

TEST_F(ComRuntime, CreationFailsCleanlyWithTheReason) {
    struct Case {
        const char* name;
        const char* serverPath; // nullptr: no InprocServer32 key at all; "": the class is not registered
        HRESULT expected;
        const char* inMessage;
    };
    // Creation breaks at a different point in each case: class key, server entry, loading, path
    // form, entry point. Two pairs share a result code, so the message text is what tells them
    // apart.
    const Case cases[] = {
        {"not registered", "", REGDB_E_CLASSNOTREG, "is not registered"},
        {"no server entry", nullptr, REGDB_E_CLASSNOTREG, "no in-process server"},
        {"module missing", "/nonexistent/folder/echo.so", CO_E_DLLNOTFOUND, "/nonexistent/folder/echo.so"},
        {"relative path", "echo.so", CO_E_DLLNOTFOUND, "not an absolute path"},
        {"not a server", COM_TEST_NOT_SERVER, CO_E_ERRORINDLL, "DllGetClassObject"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)registry::deleteTree(HKEY_CLASSES_ROOT, "CLSID");
        // Null is tested first because the next branch reads the first character. An empty path
        // writes nothing, which leaves the class unregistered after the delete above.
        if (!c.serverPath) {
            ASSERT_TRUE(registry::writeString(HKEY_CLASSES_ROOT, ECHO_KEY, "", "Echo").ok());
        } else if (*c.serverPath) {
            ASSERT_TRUE(registry::writeString(HKEY_CLASSES_ROOT, std::string(ECHO_KEY) + "\\InprocServer32", "", c.serverPath).ok());
        }
        // Starts as a non-null value, so the null check below proves that the failed call cleared
        // it.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(ECHO_CLSID, nullptr, CLSCTX_INPROC_SERVER, IDispatchById::IID_, &object), c.expected);
        EXPECT_EQ(object, nullptr);
        // Read before the second attempt, so the text belongs to the call just made.
        EXPECT_NE(comErrorText().find(c.inMessage), std::string::npos) << comErrorText();
        auto made = createInstance<IDispatchById>(ECHO_CLSID);
        ASSERT_FALSE(made.ok());
        EXPECT_EQ(made.error().code, c.expected);
    }

    CLSID clsid;
    EXPECT_EQ(CLSIDFromProgID("No.Such.Class", &clsid), CO_E_CLASSSTRING);
    // The name exists here but its value is no class id; the result is the same code as for an
    // unknown name.
    ASSERT_TRUE(registry::writeString(HKEY_CLASSES_ROOT, "Broken.Class\\CLSID", "", "not a guid").ok());
    EXPECT_EQ(CLSIDFromProgID("Broken.Class", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(classIdOf("{bad}").error().code, CO_E_CLASSSTRING);
}

TEST_F(ComRuntime, RegsvrReportsFailure) {
    EXPECT_EQ(runProgram({REGSVR, "/nonexistent/echo.so"}), 1);
    EXPECT_EQ(runProgram({REGSVR, COM_TEST_NOT_SERVER}), 1);
    EXPECT_EQ(runProgram({REGSVR}), 1);
    // Holds when no classes file was written at all, or when there is one without a CLSID key.
    EXPECT_FALSE(fs::exists(classesFile()) && registry::keyExists(HKEY_CLASSES_ROOT, "CLSID"));
}

} // namespace
} // namespace platform::com
