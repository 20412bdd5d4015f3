/*
 * Turns a class id and a stored property bag into a living control on a form, and takes it down
 * again. Loading the form runs create(), which makes the object, gives it the site, lets it read
 * its properties and then puts its widget into the area. Unloading the form or destroying the host
 * runs release(). What the control asks for in between comes back through Site, which passes it to
 * the host's callback, the message box or the shell.
 */
#include "platform/com/control_host.h"

#include "platform/com/hosted_control.h"
#include "platform/com/runtime.h"
#include "platform/shell/shell.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_bridge.h"

#include <QVBoxLayout>
#include <QWidget>

namespace platform::com {

namespace {
// Errors made here carry HRESULT values.
[[maybe_unused]] constexpr DomainErrors makeError{ErrorDomain::HResult};
} // namespace

namespace {

// The area the control's widget fills; children outside it are clipped.
QWidget* makeArea(ui::Form& form) {
    auto* area = new QWidget(ui::formClientArea(form));
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return area;
}

} // namespace

// The host's side for the control: lives as long as the host, so its counts never delete it.
class ControlHost::Site final : public IControlSite {
public:
    explicit Site(ControlHost& host) : m_host(host) {}
    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (!object) {
            return E_POINTER;
        }
        *object = nullptr;
        // No reference is counted here: AddRef and Release return constants, so there is nothing
        // to balance.
        if (iid == IUnknown::IID_ || iid == IControlSite::IID_) {
            *object = static_cast<IControlSite*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    std::string ExtenderName() override { return m_host.m_name; }
    void OnChanged(DISPID id) override {
        // The callback may be unset, and calling an empty std::function would throw.
        if (m_host.onPropertyChanged) {
            m_host.onPropertyChanged(id);
        }
    }
    int ShowMessage(const std::string& text, int style, const std::string& caption) override {
        return ui::MsgBox(text, style, caption);
    }
    void OpenDocument(const std::string& target) override { (void)shell::openDocument(target); }

private:
    ControlHost& m_host;
};

struct ControlHost::Object {
    ComPtr<IHostedControl> control;
    ComPtr<IDispatchById> dispatch;
};

// The site only stores its reference to the half-built host here; nothing is called through it
// before create().
ControlHost::ControlHost(ui::Form& form, const CLSID& clsid, std::string name, PropertyBag properties, int left,
                         int top, int width, int height)
    : Control(form, makeArea(form)), m_clsid(clsid), m_name(std::move(name)), m_properties(std::move(properties)),
      m_site(std::make_unique<Site>(*this)) {
    Move(left, top, width, height);
}

// Destroying the members alone would drop the control without the SetSite(nullptr) call that
// release() makes first.
ControlHost::~ControlHost() { release(); }

IDispatchById* ControlHost::object() const { return m_object ? m_object->dispatch.get() : nullptr; }

void ControlHost::formLoaded() { create(); }
void ControlHost::formUnloaded() { release(); }

// Starts with release(), so a second load replaces the control instead of keeping two. If the
// object cannot be made, m_object stays null and m_status holds the reason.
void ControlHost::create() {
    release();
    auto control = createInstance<IHostedControl>(m_clsid);
    if (!control.ok()) {
        m_status = control.error();
        return;
    }
    auto object = std::make_unique<Object>();
    object->control = *control;
    object->dispatch = object->control.as<IDispatchById>();
    object->control->SetSite(m_site.get());
    // The control reads from a copy, so whatever it writes there leaves m_properties as it was for
    // the next load. The copy ends with this function.
    PropertyBag bag = m_properties;
    // A failed read does not stop the loading: the widget is still shown, so status() can hold an
    // error while object() is usable.
    if (const HRESULT hr = object->control->ReadProperties(&bag); FAILED(hr)) {
        m_status = makeError(hr, "The control " + m_name + " cannot read its properties.");
    } else {
        m_status = {};
    }
    if (QWidget* inner = object->control->CreateWidget(widget())) {
        widget()->layout()->addWidget(inner);
        inner->show();
    }
    m_object = std::move(object);
}

void ControlHost::release() {
    if (!m_object) {
        return;
    }
    // Emptied first, so object() already returns null and a nested release() returns at once while
    // the control is being let go.
    std::unique_ptr<Object> object = std::move(m_object);
    // Must come before the references are dropped: a control that someone else still holds would
    // otherwise keep a pointer to a site that dies with the host.
    object->control->SetSite(nullptr);
    // The control deletes its widget when it goes; the layout forgets it by itself.
    object->dispatch.reset();
    object->control.reset();
}

Result<PropertyBag> ControlHost::saveProperties() {
    if (!m_object) {
        // A failed creation is reported with its own error; E_UNEXPECTED is left for a host whose
        // form is not loaded.
        return m_status.ok() ? makeError(E_UNEXPECTED, "The control " + m_name + " is not loaded.") : m_status.error();
    }
    PropertyBag bag;
    if (const HRESULT hr = m_object->control->WriteProperties(&bag); FAILED(hr)) {
        return makeError(hr, "The control " + m_name + " cannot write its properties.");
    }
    return bag;
}

} // namespace platform::com
