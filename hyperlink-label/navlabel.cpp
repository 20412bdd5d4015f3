// The hyperlink label control: a one-line underlined title that opens a stored address when
// clicked. Built as the in-process server navlabel.so with the four module entry points.

#include "hyperlink-label/navlabel.h"

#include "platform/com/hosted_control.h"
#include "platform/com/server.h"
#include "platform/ui/message_box.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <string>

namespace navlabel {

namespace {

using namespace platform::com;

constexpr int TWIPS_PER_PIXEL = 15;
const char* const CAPTION = "Navlabel";
const char* const ABOUT_TEXT = "Copyright 2024 Tarvex Software, https://www.tarvex.example/\r"
                               "    Written by the Tarvex suite developers, Tarvex Software";

// Counts the live objects of this module for DllCanUnloadNow. Its address also serves to find the
// library's own file. It is defined before g_factory, which takes a reference to it, so it is
// constructed first.
ModuleCounts g_counts;

// Gives whole pixels, rounded toward zero: 3135 by 375 twips become 209 by 25.
QRect twipsRect(int left, int top, int width, int height) {
    return {left / TWIPS_PER_PIXEL, top / TWIPS_PER_PIXEL, width / TWIPS_PER_PIXEL, height / TWIPS_PER_PIXEL};
}

// "http:", "mailto:" ...: a scheme of letters, digits, '+', '-', '.' that starts with a letter.
bool hasScheme(const std::string& address) {
    // Only the text before the first colon is judged. "docs/a:b" fails at '/', and ":x" and "1a:"
    // fail at the start, so all three count as having no scheme.
    const auto colon = address.find(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    for (std::size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(address[i]);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!(letter || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))) {
            return false;
        }
    }
    return true;
}

// The title label: a click (press and release inside it with the left button) runs onClick.
class TitleLabel final : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> onClick;

protected:
    // The base class handles the release first; then a release of another button or outside the
    // label is dropped, so dragging off the title cancels the click.
    void mouseReleaseEvent(QMouseEvent* event) override {
        QLabel::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick) {
            onClick();
        }
    }
};

// One reference-counted object behind both interfaces. Title and address live in two strings that
// work before a widget exists; the labels only mirror them. The site has to be set before the
// stored properties are read, since their default is the name the site gives.
class Navlabel final : public IHostedControl, public IDispatchById {
public:
    explicit Navlabel(ModuleCounts& counts) : m_counts(counts) { m_counts.objectCreated(); }
    ~Navlabel() override {
        // If the parent already deleted the widget, the QPointer is null and this does nothing.
        // Otherwise the labels go with the widget, and with them the onClick that captures this.
        delete m_widget.data();
        m_counts.objectDestroyed();
    }

    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (!object) {
            return E_POINTER;
        }
        *object = nullptr;
        // IUnknown is answered through the same base every time, since COM clients compare that
        // pointer to tell whether two interfaces belong to one object. The casts matter because
        // each base has its own address within the object.
        if (iid == IUnknown::IID_ || iid == IHostedControl::IID_) {
            *object = static_cast<IHostedControl*>(this);
        } else if (iid == IDispatchById::IID_ || iid == IID_NAVLABEL) {
            *object = static_cast<IDispatchById*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override {
        // Kept in a local because no member may be read after delete this.
        const ULONG left = --m_references;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    // ---- properties and methods
    HRESULT GetProperty(DISPID id, std::string* value) override {
        if (!value) {
            return E_POINTER;
        }
        if (id == DISPID_TITLE) {
            *value = m_title;
        } else if (id == DISPID_URL) {
            *value = m_url;
        } else {
            return DISP_E_MEMBERNOTFOUND;
        }
        return S_OK;
    }
    HRESULT PutProperty(DISPID id, const std::string& value) override {
        if (id == DISPID_TITLE) {
            m_title = value;
            // Null until CreateWidget has run, and again once the widget is gone; the stored
            // string is enough then.
            if (m_lblTitle) {
                m_lblTitle->setText(QString::fromStdString(value));
            }
        } else if (id == DISPID_URL) {
            m_url = value;
            if (m_lblURL) {
                m_lblURL->setText(QString::fromStdString(value));
            }
        } else {
            return DISP_E_MEMBERNOTFOUND;
        }
        // The host is told even if the new value equals the old one, and also while ReadProperties
        // sets the stored values.
        if (m_site) {
            m_site->OnChanged(id);
        }
        return S_OK;
    }
    HRESULT InvokeMethod(DISPID id) override {
        if (id != DISPID_ABOUTBOX) {
            return DISP_E_MEMBERNOTFOUND;
        }
        if (!m_site) {
            return E_UNEXPECTED; // boxes go through the host
        }
        m_site->ShowMessage(ABOUT_TEXT, platform::ui::vbOKOnly, CAPTION);
        return S_OK;
    }

    // ---- hosting
    HRESULT SetSite(IControlSite* site) override {
        m_site = site;
        return S_OK;
    }
    HRESULT ReadProperties(IPropertyBag* bag) override {
        if (!bag) {
            return E_POINTER;
        }
        // The instance name is the default for both properties: with nothing stored, a control
        // named Navlabel1 gets that as its title and as its address.
        const std::string name = instanceName();
        std::string value;
        if (const HRESULT hr = bag->ReadProperty("URL", name, &value); FAILED(hr)) {
            return hr;
        }
        // Goes through PutProperty so that existing labels and the host follow. If reading the
        // title fails afterwards, the new address stays set.
        PutProperty(DISPID_URL, value);
        if (const HRESULT hr = bag->ReadProperty("Title", name, &value); FAILED(hr)) {
            return hr;
        }
        PutProperty(DISPID_TITLE, value);
        return S_OK;
    }
    HRESULT WriteProperties(IPropertyBag* bag) override {
        if (!bag) {
            return E_POINTER;
        }
        const std::string name = instanceName();
        // Passing the same default as on reading lets the bag leave out a value equal to the name.
        if (const HRESULT hr = bag->WriteProperty("URL", m_url, name); FAILED(hr)) {
            return hr;
        }
        return bag->WriteProperty("Title", m_title, name);
    }
    QWidget* CreateWidget(QWidget* parent) override {
        if (m_widget) {
            return m_widget;
        }
        m_widget = new QWidget(parent);
        // The host's area decides the size of this widget; the labels inside keep their fixed
        // geometry and are clipped at its edge.
        m_widget->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        m_widget->resize(twipsRect(0, 0, 3270, 600).size());

        auto* title = new TitleLabel(QString::fromStdString(m_title), m_widget);
        title->setObjectName("lblTitle");
        title->setTextFormat(Qt::PlainText); // a title shows as typed, markup and all
        title->setGeometry(twipsRect(0, 0, 3135, 375));
        QFont font(QStringLiteral("Verdana"));
        font.setStyleHint(QFont::SansSerif); // the installed sans font where Verdana is missing
        font.setPointSizeF(9.75);
        font.setWeight(QFont::Normal);
        font.setUnderline(true);
        title->setFont(font);
        QPalette palette = title->palette();
        palette.setColor(QPalette::WindowText, QApplication::palette().color(QPalette::Highlight));
        title->setPalette(palette);
        title->onClick = [this] { openAddress(); };
        m_lblTitle = title;

        m_lblURL = new QLabel(QString::fromStdString(m_url), m_widget);
        m_lblURL->setObjectName("lblURL");
        m_lblURL->setTextFormat(Qt::PlainText);
        m_lblURL->setGeometry(twipsRect(120, 120, 3015, 375));
        m_lblURL->hide();
        return m_widget;
    }

private:
    std::string instanceName() const { return m_site ? m_site->ExtenderName() : std::string(); }

    // Opens the address with the user's program; a plain relative name means a file in this
    // library's folder. An empty address opens nothing; a failure shows nothing.
    void openAddress() {
        if (m_url.empty() || !m_site) {
            return;
        }
        std::string target = m_url;
        // A name without a scheme or leading '/' is joined to the library's folder: with the
        // library at /opt/x/navlabel.so, "help.html" becomes /opt/x/help.html. If the library's
        // path is not found, the name is passed on unchanged.
        if (!hasScheme(target) && target[0] != '/') {
            if (auto path = modulePathOf(reinterpret_cast<const void*>(&g_counts)); path.ok()) {
                target = path->substr(0, path->rfind('/') + 1) + target;
            }
        }
        m_site->OpenDocument(target);
    }

    ModuleCounts& m_counts;
    std::atomic<ULONG> m_references{1};
    // Neither owned nor counted; a host that goes away first has to clear it with
    // SetSite(nullptr).
    IControlSite* m_site = nullptr;
    std::string m_title;
    std::string m_url;
    QPointer<QWidget> m_widget;
    QPointer<QLabel> m_lblTitle;
    QPointer<QLabel> m_lblURL;
};

ClassFactory<Navlabel> g_factory(g_counts);

ControlClass navlabelClass() {
    return {NAVLABEL_CLSID, "Navlabel", NAVLABEL_PROGID, NAVLABEL_LIBID, "NavlabelCtl", "1.0", 30000};
}

} // namespace

} // namespace navlabel

using namespace platform::com;

extern "C" {

HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    if (clsid != navlabel::NAVLABEL_CLSID) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return navlabel::g_factory.QueryInterface(iid, object);
}

HRESULT DllCanUnloadNow() { return navlabel::g_counts.canUnloadNow(); }

HRESULT DllRegisterServer() {
    // The address of this function lies in this library, so the path found is the library's and
    // not that of the program that loaded it.
    auto path = modulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    if (!path.ok()) {
        return SELFREG_E_CLASS;
    }
    return registerControlClass(navlabel::navlabelClass(), *path).ok() ? S_OK : SELFREG_E_CLASS;
}

HRESULT DllUnregisterServer() { return unregisterControlClass(navlabel::navlabelClass()).ok() ? S_OK : SELFREG_E_CLASS; }

} // extern "C"
