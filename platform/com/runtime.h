#pragma once
// Finding and creating registered classes: the class id from a ProgID, the module from
// HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32, loaded once with dlopen and kept; objects come
// from the module's class factory. Every failure gives an HRESULT, and comErrorText() says in a
// sentence what went wrong (which class, which file).

#include "platform/com/com.h"

#include <string>
#include <string_view>

namespace platform::com {

// CLSCTX values; only in-process servers exist, any value is taken as that.
using DWORD = std::uint32_t;
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

// CO_E_CLASSSTRING for an unknown ProgID.
HRESULT CLSIDFromProgID(std::string_view progId, CLSID* clsid);
// The class factory (or another interface of it). REGDB_E_CLASSNOTREG for a class without
// registry entries; CO_E_DLLNOTFOUND when the module file cannot be loaded; CO_E_ERRORINDLL when
// it lacks DllGetClassObject; what the module answers otherwise.
HRESULT CoGetClassObject(const CLSID& clsid, DWORD context, const IID& iid, void** object);
// Makes an object of the class and gives its interface iid.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid, void** object);
// Unloads the loaded modules whose DllCanUnloadNow has answered S_OK at an earlier call at least
// unloadDelay milliseconds ago and answers S_OK again now (0: at once). The delay lets a call that
// released the last object return out of the module before it goes. Modules that use Qt are
// never taken out of memory (Qt keeps pointers into them); they are only forgotten.
void CoFreeUnusedLibrariesEx(DWORD unloadDelay, DWORD reserved = 0);
// CoFreeUnusedLibrariesEx with the default delay of ten minutes.
void CoFreeUnusedLibraries();
constexpr DWORD DEFAULT_UNLOAD_DELAY_MS = 10u * 60u * 1000u;

// A sentence about the last failure of a call above on this thread; empty after a success.
std::string comErrorText();

// The class id of "{...}" or of a ProgID, with an Error (the HRESULT and its sentence).
Result<CLSID> classIdOf(std::string_view classIdOrProgId);

// Creation with an Error (the HRESULT and comErrorText()) instead of a bare code.
template <typename T>
Result<ComPtr<T>> createInstance(const CLSID& clsid) {
    void* object = nullptr;
    if (const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, T::IID_, &object); FAILED(hr)) {
        return makeError(hr, comErrorText());
    }
    return ComPtr<T>::attach(static_cast<T*>(object));
}

// Calls a module's DllRegisterServer or DllUnregisterServer, as the regsvr command does.
enum class Registration { Register, Unregister };
Status runSelfRegistration(const std::string& modulePath, Registration what);

} // namespace platform::com
