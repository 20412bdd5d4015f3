#pragma once
// What an in-process server (a module) needs: counts of living objects and locks for
// DllCanUnloadNow, a class factory, its own file path, and the registry entries of a control class.

#include "platform/com/com.h"

#include <atomic>
#include <string>

namespace platform::com {

// One per module: objects alive, references to its class factories and LockServer locks.
class ModuleCounts {
public:
    void objectCreated() { ++m_objects; }
    void objectDestroyed() { --m_objects; }
    void lock(bool on) { on ? ++m_locks : --m_locks; }
    void factoryReferenced() { ++m_factoryReferences; }
    void factoryReleased() { --m_factoryReferences; }
    // S_OK when no object lives, no factory is held and nothing is locked, else S_FALSE.
    HRESULT canUnloadNow() const {
        return m_objects == 0 && m_locks == 0 && m_factoryReferences == 0 ? S_OK : S_FALSE;
    }

private:
    std::atomic<long> m_objects{0};
    std::atomic<long> m_locks{0};
    std::atomic<long> m_factoryReferences{0};
};

// The factory of objects of class T, made by `new T(counts)`; T derives from the interfaces it
// offers and starts with one reference.
template <typename T>
class ClassFactory final : public IClassFactory {
public:
    explicit ClassFactory(ModuleCounts& counts) : m_counts(counts) {}
    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (!object) {
            return E_POINTER;
        }
        *object = nullptr;
        if (iid == IUnknown::IID_ || iid == IClassFactory::IID_) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    // The factory is a static object of the module; its references are counted, so a host that
    // holds it keeps the module loaded.
    ULONG AddRef() override {
        m_counts.factoryReferenced();
        return ++m_references;
    }
    ULONG Release() override {
        m_counts.factoryReleased();
        return --m_references;
    }
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override {
        if (!object) {
            return E_POINTER;
        }
        *object = nullptr;
        if (outer) {
            return CLASS_E_NOAGGREGATION;
        }
        T* created = new T(m_counts);
        const HRESULT hr = created->QueryInterface(iid, object);
        created->Release(); // the object goes if the interface was refused
        return hr;
    }
    HRESULT LockServer(BOOL lock) override {
        m_counts.lock(lock != 0);
        return S_OK;
    }

private:
    ModuleCounts& m_counts;
    std::atomic<ULONG> m_references{0};
};

// The absolute path of the module that holds the given address (a function of the module).
Result<std::string> modulePathOf(const void* addressInModule);

// The registry entries of a control class under HKEY_CLASSES_ROOT:
//   CLSID\{clsid}                   (default) className
//     InprocServer32                (default) module path, ThreadingModel "Apartment"
//     ProgID                        (default) progId
//     Control                       (an empty key: the class is a control)
//     ToolboxBitmap32               (default) "module path, bitmap id"
//     TypeLib                       (default) {typeLib}
//     Version                       (default) typeLibVersion
//   progId                          (default) className
//     CLSID                         (default) {clsid}
//   TypeLib\{typeLib}\typeLibVersion (default) typeLibName
//     0\elf                         (default) module path
//     FLAGS                         (default) "2" (a control library)
//     HELPDIR                       (default) the module's folder
struct ControlClass {
    CLSID clsid;
    std::string className;
    std::string progId;
    GUID typeLib;
    std::string typeLibName;
    std::string typeLibVersion = "1.0";
    int toolboxBitmapId = 0;
};

// Writes all entries in one change of the classes file. SELFREG_E_CLASS with a message on failure.
Status registerControlClass(const ControlClass& info, const std::string& modulePath);
// Removes those keys (and the CLSID and TypeLib keys when nothing else is left in them), in one
// change. Entries that are already gone are no error.
Status unregisterControlClass(const ControlClass& info);

} // namespace platform::com
