#pragma once
// A place on a form for a control that lives in a registered module. The host makes the object by
// class id when the form loads, gives it a site (the instance's name, change notices, message
// boxes and the document opener of this process), hands it the stored property bag, and places
// the control's widget at the host's position and size; what lies outside that area is clipped.
// Unloading the form releases the object; the next load makes a new one from the same bag.
//
//     ControlHost Navlabel1{*this, NAVLABEL_CLSID, "Navlabel1",
//                           PropertyBag{{"title", "Need Support? Click HERE"}, {"url", supportAddress}},
//                           0, 5760, 3270, 600};
//
// A class that cannot be made (not registered, module missing) leaves an empty area; status()
// then holds the reason.

#include "platform/com/com.h"
#include "platform/com/property_bag.h"
#include "platform/ui/form.h"

#include <functional>
#include <memory>
#include <string>

namespace platform::com {

class ControlHost final : public ui::Control {
public:
    // Position and size in twips.
    ControlHost(ui::Form& form, const CLSID& clsid, std::string name, PropertyBag properties, int left, int top,
                int width, int height);
    ~ControlHost() override;

    // The instance's name in its form (the extender Name).
    const std::string& Name() const { return m_name; }
    // The outcome of the last creation: ok, or why the control is missing.
    const Status& status() const { return m_status; }
    // The control's properties and methods; null while the form is unloaded or creation failed.
    IDispatchById* object() const;

    // The bag given at construction (read by the control at each load).
    const PropertyBag& storedProperties() const { return m_properties; }
    // Asks the living control to write its properties into a new bag, as a designer saves them.
    Result<PropertyBag> saveProperties();

    // Called with the dispatch id of a property the control reports as changed.
    std::function<void(DISPID)> onPropertyChanged;

protected:
    void formLoaded() override;
    void formUnloaded() override;

private:
    class Site;
    void create();
    void release();

    CLSID m_clsid;
    std::string m_name;
    PropertyBag m_properties;
    Status m_status;
    std::unique_ptr<Site> m_site;
    struct Object;
    std::unique_ptr<Object> m_object;
};

} // namespace platform::com
