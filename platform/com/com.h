#pragma once
// The small part of the component object model the suite needs: class ids, result codes, the
// reference-counted base interface, class factories, property access by dispatch id and property
// bags. Components are in-process servers: ELF shared objects exporting the four module entry
// points below, registered under HKEY_CLASSES_ROOT of the registry store.
//
// Interfaces are abstract classes with virtual functions and no data. Objects never cross a module
// boundary by C++ type: a caller asks for an interface by its id through QueryInterface. Modules
// and hosts are built with the same compiler and standard library, so strings cross as
// std::string.

#include "platform/core/result.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::com {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using DISPID = std::int32_t;
using BOOL = int;

// A 128-bit class or interface id, written "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
struct GUID {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    friend constexpr bool operator==(const GUID&, const GUID&) = default;
};
using CLSID = GUID;
using IID = GUID;

// Reads "{...}" (braces required, hex digits in either case); anything else is refused.
Result<GUID> parseGuid(std::string_view text);
// Upper-case hex with braces, as the registry keeps class ids.
std::string formatGuid(const GUID& guid);

constexpr HRESULT hresult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// "0x80040154", for messages.
std::string formatHresult(HRESULT hr);

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = hresult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = hresult(0x80004002u);
constexpr HRESULT E_POINTER = hresult(0x80004003u);
constexpr HRESULT E_FAIL = hresult(0x80004005u);
constexpr HRESULT E_UNEXPECTED = hresult(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = hresult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = hresult(0x80070057u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = hresult(0x80020003u);
constexpr HRESULT CLASS_E_NOAGGREGATION = hresult(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hresult(0x80040111u);
constexpr HRESULT REGDB_E_READREGDB = hresult(0x80040150u);
constexpr HRESULT REGDB_E_WRITEREGDB = hresult(0x80040151u);
constexpr HRESULT REGDB_E_CLASSNOTREG = hresult(0x80040154u);
constexpr HRESULT SELFREG_E_TYPELIB = hresult(0x80040200u);
constexpr HRESULT SELFREG_E_CLASS = hresult(0x80040201u);
constexpr HRESULT CO_E_CLASSSTRING = hresult(0x800401F3u);
constexpr HRESULT CO_E_DLLNOTFOUND = hresult(0x800401F8u);
constexpr HRESULT CO_E_ERRORINDLL = hresult(0x800401F9u);

// The standard about-box member every control may have.
constexpr DISPID DISPID_ABOUTBOX = -552;

// The base of every interface: asks for another interface of the same object and counts
// references; the object goes when the count falls to zero.
class IUnknown {
public:
    static constexpr IID IID_{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // Objects go through Release, never through delete on an interface.
    virtual ~IUnknown() = default;
};

// Makes the objects of one class.
class IClassFactory : public IUnknown {
public:
    static constexpr IID IID_{0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    // outer must be null (no aggregation: CLASS_E_NOAGGREGATION).
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) = 0;
    // Keeps the module loaded while locked.
    virtual HRESULT LockServer(BOOL lock) = 0;
};

// Property access and methods by dispatch id: string properties and argument-less methods.
// Unknown ids give DISP_E_MEMBERNOTFOUND.
class IDispatchById : public IUnknown {
public:
    static constexpr IID IID_{0x1F79D657, 0xD559, 0x494F, {0x91, 0x6C, 0x92, 0xAA, 0x5E, 0x46, 0x4E, 0xC3}};
    virtual HRESULT GetProperty(DISPID id, std::string* value) = 0;
    virtual HRESULT PutProperty(DISPID id, const std::string& value) = 0;
    virtual HRESULT InvokeMethod(DISPID id) = 0;
};

// Named string properties a host stores for a control. Names match ignoring ASCII case.
class IPropertyBag : public IUnknown {
public:
    static constexpr IID IID_{0x85FD12AD, 0xD99D, 0x4B47, {0xAB, 0x09, 0xC0, 0x0F, 0x06, 0x8A, 0xFF, 0xB3}};
    // The stored value, or defaultValue when the bag holds none.
    virtual HRESULT ReadProperty(const std::string& name, const std::string& defaultValue, std::string* value) = 0;
    // Stores the value; a value equal to defaultValue is left out of the bag (an older value of
    // that name goes).
    virtual HRESULT WriteProperty(const std::string& name, const std::string& value, const std::string& defaultValue) = 0;
};

// The module entry points every in-process server exports with C linkage.
using DllGetClassObjectFn = HRESULT (*)(const CLSID& clsid, const IID& iid, void** object);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

// Holds one reference to an interface and releases it when it goes.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    ComPtr(const ComPtr& other) : m_p(other.m_p) {
        if (m_p) {
            m_p->AddRef();
        }
    }
    ComPtr(ComPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(m_p, other.m_p);
        return *this;
    }
    ~ComPtr() { reset(); }

    // Takes over a reference the caller already holds.
    static ComPtr attach(T* p) {
        ComPtr result;
        result.m_p = p;
        return result;
    }
    void reset() {
        if (m_p) {
            T* p = m_p;
            m_p = nullptr;
            p->Release();
        }
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // For out parameters: releases what is held and gives the slot.
    void** put() {
        reset();
        return reinterpret_cast<void**>(&m_p);
    }

    // The object's interface U, or null.
    template <typename U>
    ComPtr<U> as() const {
        ComPtr<U> result;
        if (m_p) {
            m_p->QueryInterface(U::IID_, result.put());
        }
        return result;
    }

private:
    T* m_p = nullptr;
};

} // namespace platform::com
