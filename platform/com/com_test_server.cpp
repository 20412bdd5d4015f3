// A small in-process server for the layer's tests: class "ComTest.Echo" keeps one string
// property (dispatch id 1) and counts its method calls (dispatch id 2 adds one, id 3 reads).
// Putting id 4 to a registry handle's number reads that key's value "Name" into the property.

#include "platform/com/server.h"
#include "platform/registry/registry.h"

#include <atomic>
#include <string>

namespace {

using namespace platform::com;

constexpr CLSID ECHO_CLSID{0x5E0C0001, 0x1A2B, 0x4C3D, {0x8E, 0x9F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65}};
constexpr GUID ECHO_LIBID{0x5E0C0002, 0x1A2B, 0x4C3D, {0x8E, 0x9F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65}};

ModuleCounts g_counts;

class Echo final : public IDispatchById {
public:
    explicit Echo(ModuleCounts& counts) : m_counts(counts) { m_counts.objectCreated(); }
    ~Echo() override { m_counts.objectDestroyed(); }
    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (!object) {
            return E_POINTER;
        }
        *object = nullptr;
        if (iid == IUnknown::IID_ || iid == IDispatchById::IID_) {
            *object = static_cast<IDispatchById*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override {
        const ULONG left = --m_references;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT GetProperty(DISPID id, std::string* value) override {
        if (!value) {
            return E_POINTER;
        }
        if (id == 1) {
            *value = m_text;
        } else if (id == 3) {
            *value = std::to_string(m_calls);
        } else {
            return DISP_E_MEMBERNOTFOUND;
        }
        return S_OK;
    }
    HRESULT PutProperty(DISPID id, const std::string& value) override {
        if (id == 4) {
            // A registry handle the host opened, as a number: the value "Name" of its key becomes
            // the text. It works only when host and module share the layer.
            const auto handle = reinterpret_cast<platform::registry::HKEY>(std::stoull(value));
            auto text = platform::registry::readString(handle, "", "Name");
            if (!text.ok()) {
                return E_FAIL;
            }
            m_text = *text;
            return S_OK;
        }
        if (id != 1) {
            return DISP_E_MEMBERNOTFOUND;
        }
        m_text = value;
        return S_OK;
    }
    HRESULT InvokeMethod(DISPID id) override {
        if (id != 2) {
            return DISP_E_MEMBERNOTFOUND;
        }
        ++m_calls;
        return S_OK;
    }

private:
    ModuleCounts& m_counts;
    std::atomic<ULONG> m_references{1};
    std::string m_text;
    int m_calls = 0;
};

ClassFactory<Echo> g_factory(g_counts);

ControlClass echoClass() { return {ECHO_CLSID, "Echo", "ComTest.Echo", ECHO_LIBID, "ComTestLib", "1.0", 1}; }

} // namespace

extern "C" {

HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    if (clsid != ECHO_CLSID) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return g_factory.QueryInterface(iid, object);
}

HRESULT DllCanUnloadNow() { return g_counts.canUnloadNow(); }

HRESULT DllRegisterServer() {
    auto path = modulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    if (!path.ok()) {
        return SELFREG_E_CLASS;
    }
    return registerControlClass(echoClass(), *path).ok() ? S_OK : SELFREG_E_CLASS;
}

HRESULT DllUnregisterServer() { return unregisterControlClass(echoClass()).ok() ? S_OK : SELFREG_E_CLASS; }

} // extern "C"
