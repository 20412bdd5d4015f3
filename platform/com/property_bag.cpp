/*
 * Keeps a control's properties as a list searched from the front, and lets the control read and
 * write it through IPropertyBag with default values.
 */
#include "platform/com/property_bag.h"

#include "platform/core/text.h"

#include <algorithm>

namespace platform::com {

PropertyBag::PropertyBag(std::initializer_list<std::pair<std::string, std::string>> entries) {
    for (const auto& [name, value] : entries) {
        set(name, value);
    }
}

void PropertyBag::set(std::string_view name, std::string_view value) {
    // A known name keeps its place and only its value changes, so when the initializer list
    // repeats a name, the last value wins.
    for (auto& entry : m_entries) {
        if (equalsIgnoreCase(entry.first, name)) {
            entry.second = value;
            return;
        }
    }
    m_entries.emplace_back(toLowerAscii(name), std::string(value));
}

std::optional<std::string> PropertyBag::get(std::string_view name) const {
    for (const auto& entry : m_entries) {
        if (equalsIgnoreCase(entry.first, name)) {
            return entry.second;
        }
    }
    return std::nullopt;
}

void PropertyBag::remove(std::string_view name) {
    std::erase_if(m_entries, [&](const auto& entry) { return equalsIgnoreCase(entry.first, name); });
}

HRESULT PropertyBag::QueryInterface(const IID& iid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    if (iid == IUnknown::IID_ || iid == IPropertyBag::IID_) {
        *object = static_cast<IPropertyBag*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

// A missing property is not an error: the caller gets the default and S_OK. A stored empty value
// is returned as empty, not replaced by the default.
HRESULT PropertyBag::ReadProperty(const std::string& name, const std::string& defaultValue, std::string* value) {
    if (!value) {
        return E_POINTER;
    }
    *value = get(name).value_or(defaultValue);
    return S_OK;
}

HRESULT PropertyBag::WriteProperty(const std::string& name, const std::string& value, const std::string& defaultValue) {
    if (name.empty()) {
        return E_INVALIDARG;
    }
    // A value equal to the default is not stored, and an older entry must go, or the next read
    // would return it. Reader and writer therefore have to pass the same default.
    if (value == defaultValue) {
        remove(name);
    } else {
        set(name, value);
    }
    return S_OK;
}

} // namespace platform::com
