#pragma once
// Between a form that holds a control and the control object inside its module. The host gives
// the control a site: the instance's name, change notices, and the process's message boxes and
// document opener (a module keeps no copy of the layer's state: boxes and opened documents go
// through the host, so a test's scripted responder and recording opener see them). The control
// gives the host its widget and reads and writes its stored properties.

#include "platform/com/com.h"

#include <string>

class QWidget;

namespace platform::com {

class IControlSite : public IUnknown {
public:
    static constexpr IID IID_{0x66A2810D, 0x7625, 0x426D, {0xB5, 0xCA, 0x78, 0x70, 0xD2, 0xC2, 0xB1, 0x64}};
    // The instance's name in its host (for example "Navlabel1").
    virtual std::string ExtenderName() = 0;
    // A property of the control changed (so a designer knows to save it).
    virtual void OnChanged(DISPID id) = 0;
    // A message box of the process; style and result are the values of platform/ui/message_box.h.
    virtual int ShowMessage(const std::string& text, int style, const std::string& caption) = 0;
    // Opens a document or address with the user's program; the outcome is not reported.
    virtual void OpenDocument(const std::string& target) = 0;
};

class IHostedControl : public IUnknown {
public:
    static constexpr IID IID_{0x3471FBEC, 0x16C0, 0x44A7, {0xB1, 0x48, 0xF5, 0x57, 0xD4, 0x17, 0x61, 0x60}};
    // The host's site (not owned; kept until SetSite(nullptr), which the host calls before it
    // releases the control).
    virtual HRESULT SetSite(IControlSite* site) = 0;
    // Loads the stored properties (the host calls this after SetSite).
    virtual HRESULT ReadProperties(IPropertyBag* bag) = 0;
    virtual HRESULT WriteProperties(IPropertyBag* bag) = 0;
    // The control's widget, made as a child of parent; the control keeps it and deletes it when
    // it goes. Asking again gives the same widget.
    virtual QWidget* CreateWidget(QWidget* parent) = 0;
};

} // namespace platform::com
