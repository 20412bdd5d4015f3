/*
 * Finds classes through the registry, loads the modules that hold them and has them make objects.
 * CoCreateInstance gets the class's factory from CoGetClassObject, which reads the module's path
 * from the registry, loads the module or finds it in a shared map, and calls its
 * DllGetClassObject. Modules stay in that map, guarded by g_mutex, until CoFreeUnusedLibrariesEx
 * drops them. runSelfRegistration stands apart: it opens a module for one call and leaves the map
 * alone.
 */
#include "platform/com/runtime.h"

#include "platform/core/text.h"
#include "platform/registry/registry.h"

#include <chrono>
#include <dlfcn.h>
#include <link.h>
#include <optional>
#include <map>
#include <mutex>

namespace platform::com {

namespace {
// Errors made here carry HRESULT values.
[[maybe_unused]] constexpr DomainErrors makeError{ErrorDomain::HResult};
} // namespace

namespace {

using registry::HKEY_CLASSES_ROOT;

// One text per thread, so a failure on another thread cannot replace the reason before the caller
// reads it.
thread_local std::string t_errorText;

// Sets the text and hands back the code, so a failing function can do both in its return
// statement. succeed() clears the text, so an old reason does not outlive a later success.
HRESULT fail(HRESULT hr, std::string text) {
    t_errorText = std::move(text);
    return hr;
}

HRESULT succeed() {
    t_errorText.clear();
    return S_OK;
}

// A loaded module; kept until CoFreeUnusedLibraries finds it unused.
struct Module {
    void* handle = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;
    // Since when the module has said it could be unloaded; none while it is in use.
    std::optional<std::chrono::steady_clock::time_point> unusedSince;
};

// True when the loaded object needs a Qt library itself: such a module registers types, widget
// classes and event filters that Qt keeps pointers to, so its code must stay mapped.
bool needsQt(void* handle) {
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_ld) {
        return true; // when in doubt, never unmap
    }
    const char* strings = nullptr;
    // Two passes are needed: a DT_NEEDED entry holds only an offset into the string table, and it
    // may stand before the DT_STRTAB entry that says where the table is.
    for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_STRTAB) {
            strings = reinterpret_cast<const char*>(d->d_un.d_ptr);
        }
    }
    if (!strings) {
        return true;
    }
    for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        // Only the libraries the module names itself are looked at, not those that they need in
        // turn. "libQt6Core.so.6" matches by its first five characters, "libstdc++.so.6" does not.
        if (d->d_tag == DT_NEEDED && std::string_view(strings + d->d_un.d_val).substr(0, 5) == "libQt") {
            return true;
        }
    }
    return false;
}

std::mutex g_mutex;
std::map<std::string, Module>& modules() {
    static std::map<std::string, Module> loaded;
    return loaded;
}

// dlerror forgets its message once it has returned it, so it is called once and the result kept.
std::string dlText() {
    const char* text = ::dlerror();
    return text ? text : "unknown reason";
}

// Loads (or finds loaded) the module at path. Call with g_mutex held.
HRESULT loadModule(const std::string& path, const std::string& className, Module*& module) {
    auto& loaded = modules();
    if (auto found = loaded.find(path); found != loaded.end()) {
        module = &found->second;
        module->unusedSince.reset(); // in use again: the delay starts anew
        return S_OK;
    }
    // dlopen would search the library path for a bare name and resolve a relative one against the
    // current folder, so the registry must give the full path.
    if (path.empty() || path[0] != '/') {
        return fail(CO_E_DLLNOTFOUND, "The module \"" + cleanLine(path) + "\" of class " + className +
                                          " is not an absolute path.");
    }
    // RTLD_NOW makes an unresolved symbol fail here rather than in a later call. RTLD_LOCAL keeps
    // the modules' equally named entry points apart.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        return fail(CO_E_DLLNOTFOUND, "The module " + cleanLine(path) + " of class " + className +
                                          " cannot be loaded: " + cleanLine(dlText()));
    }
    auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
    if (!getClassObject) {
        ::dlclose(handle);
        return fail(CO_E_ERRORINDLL, "The module " + cleanLine(path) + " of class " + className +
                                         " has no entry point DllGetClassObject.");
    }
    if (needsQt(handle)) {
        // Opening it again with RTLD_NODELETE keeps it in memory for the rest of the process.
        if (void* pinned = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) {
            ::dlclose(pinned);
        }
    }
    Module entry;
    entry.handle = handle;
    entry.getClassObject = getClassObject;
    // May be null, since the entry point is optional; such a module is never unloaded.
    entry.canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(handle, "DllCanUnloadNow"));
    // Map entries do not move when others are added or erased, so the pointer holds as long as
    // this entry stays.
    module = &loaded.emplace(path, entry).first->second;
    return S_OK;
}

} // namespace

std::string comErrorText() { return t_errorText; }

HRESULT CLSIDFromProgID(std::string_view progId, CLSID* clsid) {
    if (!clsid) {
        return fail(E_POINTER, "No place for the class id was given.");
    }
    // A backslash would lead the lookup into a deeper key, as "A\B" would read "A\B\CLSID".
    if (progId.empty() || progId.find('\\') != std::string_view::npos) {
        return fail(CO_E_CLASSSTRING, "\"" + cleanLine(progId) + "\" is not a ProgID.");
    }
    auto text = registry::readString(HKEY_CLASSES_ROOT, std::string(progId) + "\\CLSID", "");
    if (!text.ok()) {
        return fail(CO_E_CLASSSTRING, "The ProgID " + cleanLine(progId) + " is not registered.");
    }
    auto guid = parseGuid(*text);
    if (!guid.ok()) {
        return fail(CO_E_CLASSSTRING, "The ProgID " + cleanLine(progId) + " names no class: " + guid.error().message);
    }
    *clsid = *guid;
    return succeed();
}

// For the id {5E0C0001-1A2B-4C3D-8E9F-102132435465} the path is read from the key
// CLSID\{5E0C0001-1A2B-4C3D-8E9F-102132435465}\InprocServer32.
HRESULT CoGetClassObject(const CLSID& clsid, DWORD /*context*/, const IID& iid, void** object) {
    if (!object) {
        return fail(E_POINTER, "No place for the class object was given.");
    }
    *object = nullptr;
    const std::string className = formatGuid(clsid);
    const std::string classKey = "CLSID\\" + className;
    if (!registry::keyExists(HKEY_CLASSES_ROOT, classKey)) {
        return fail(REGDB_E_CLASSNOTREG, "The class " + className + " is not registered.");
    }
    auto path = registry::readString(HKEY_CLASSES_ROOT, classKey + "\\InprocServer32", "");
    if (!path.ok()) {
        return fail(REGDB_E_CLASSNOTREG, "The class " + className + " has no in-process server: " + path.error().message);
    }
    // Held until the module has answered, so no other thread can unload it between the lookup and
    // the call. The mutex is not recursive: a module's DllGetClassObject must not call
    // CoGetClassObject itself.
    std::lock_guard lock(g_mutex);
    Module* module = nullptr;
    if (const HRESULT hr = loadModule(*path, className, module); FAILED(hr)) {
        return hr;
    }
    const HRESULT hr = module->getClassObject(clsid, iid, object);
    if (FAILED(hr)) {
        *object = nullptr;
        return fail(hr, "The module " + cleanLine(*path) + " gives no class object for " + className + ".");
    }
    return succeed();
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid, void** object) {
    if (!object) {
        return fail(E_POINTER, "No place for the object was given.");
    }
    *object = nullptr;
    void* raw = nullptr;
    // The error text was already set by CoGetClassObject and is passed on unchanged.
    if (const HRESULT hr = CoGetClassObject(clsid, context, IClassFactory::IID_, &raw); FAILED(hr)) {
        return hr;
    }
    // Takes over the reference that came with the raw pointer, so the factory is released on every
    // way out.
    ComPtr<IClassFactory> factory = ComPtr<IClassFactory>::attach(static_cast<IClassFactory*>(raw));
    const HRESULT hr = factory->CreateInstance(outer, iid, object);
    if (FAILED(hr)) {
        *object = nullptr;
        return fail(hr, "An object of class " + formatGuid(clsid) + " cannot be made (result " + formatHresult(hr) + ").");
    }
    return succeed();
}

// A module goes only after it has reported itself unused for the whole delay. With a delay of 1000
// ms, a first call notes the time, a call 400 ms later keeps the module, and one at 1000 ms closes
// it. A delay of 0 closes it in the first call.
void CoFreeUnusedLibrariesEx(DWORD unloadDelay, DWORD /*reserved*/) {
    std::lock_guard lock(g_mutex);
    const auto now = std::chrono::steady_clock::now();
    auto& loaded = modules();
    for (auto it = loaded.begin(); it != loaded.end();) {
        Module& module = it->second;
        if (!module.canUnloadNow || module.canUnloadNow() != S_OK) {
            // A module in use loses its noted time, so the delay is counted from the next call
            // that finds it unused.
            module.unusedSince.reset();
            ++it;
            continue;
        }
        if (!module.unusedSince) {
            module.unusedSince = now;
        }
        if (now - *module.unusedSince >= std::chrono::milliseconds(unloadDelay)) {
            ::dlclose(module.handle);
            it = loaded.erase(it);
        } else {
            ++it;
        }
    }
}

void CoFreeUnusedLibraries() { CoFreeUnusedLibrariesEx(DEFAULT_UNLOAD_DELAY_MS); }

Result<CLSID> classIdOf(std::string_view classIdOrProgId) {
    // The opening brace alone decides how the text is read. Empty text goes on to CLSIDFromProgID,
    // which refuses it.
    if (!classIdOrProgId.empty() && classIdOrProgId[0] == '{') {
        return parseGuid(classIdOrProgId);
    }
    CLSID clsid;
    if (const HRESULT hr = CLSIDFromProgID(classIdOrProgId, &clsid); FAILED(hr)) {
        return makeError(hr, comErrorText());
    }
    return clsid;
}

Status runSelfRegistration(const std::string& modulePath, Registration what) {
    const char* entry = what == Registration::Register ? "DllRegisterServer" : "DllUnregisterServer";
    // The path goes to dlopen as given, without the check for an absolute path in loadModule. The
    // loader counts its opens, so closing the handle here does not unmap a module that the map
    // also holds.
    void* handle = ::dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        return makeError(CO_E_DLLNOTFOUND, "The module " + cleanLine(modulePath) + " cannot be loaded: " + cleanLine(dlText()));
    }
    auto function = reinterpret_cast<DllRegisterServerFn>(::dlsym(handle, entry));
    if (!function) {
        ::dlclose(handle);
        return makeError(CO_E_ERRORINDLL, "The module " + cleanLine(modulePath) + " has no entry point " + entry + ".");
    }
    const HRESULT hr = function();
    ::dlclose(handle);
    if (FAILED(hr)) {
        return makeError(hr, std::string(entry) + " of " + cleanLine(modulePath) + " failed (result " + formatHresult(hr) + ").");
    }
    return {};
}

} // namespace platform::com
