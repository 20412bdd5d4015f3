#pragma once
// The property bag a host keeps for one control instance: named string values in the order they
// were written, names kept in lower case and matched ignoring ASCII case. A plain value type
// owned by its holder: AddRef and Release only count, they never delete it, so a bag on the
// stack or inside a host can be handed to a control for the length of a call.

#include "platform/com/com.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::com {

class PropertyBag final : public IPropertyBag {
public:
    PropertyBag() = default;
    // Entries as a host stored them: {{"title", "Need Support? Click HERE"}, {"url", "..."}}.
    PropertyBag(std::initializer_list<std::pair<std::string, std::string>> entries);
    PropertyBag(const PropertyBag& other) : m_entries(other.m_entries) {}
    PropertyBag& operator=(const PropertyBag& other) {
        m_entries = other.m_entries;
        return *this;
    }

    void set(std::string_view name, std::string_view value);
    std::optional<std::string> get(std::string_view name) const;
    void remove(std::string_view name);
    const std::vector<std::pair<std::string, std::string>>& entries() const { return m_entries; }

    HRESULT QueryInterface(const IID& iid, void** object) override;
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override { return --m_references; }
    HRESULT ReadProperty(const std::string& name, const std::string& defaultValue, std::string* value) override;
    HRESULT WriteProperty(const std::string& name, const std::string& value, const std::string& defaultValue) override;

private:
    std::vector<std::pair<std::string, std::string>> m_entries;
    ULONG m_references = 1;
};

} // namespace platform::com
