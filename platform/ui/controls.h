#pragma once
// The standard controls of a form. Each is a thin wrapper over one widget. Events are
// std::function members named after the event (onClick, onChange ...); a form wires them to its
// handlers named after control and event. Setting a value from code raises the events a user's
// change would raise: Text raises Change, Value raises Click, ListIndex raises Click.

#include "platform/core/result.h"
#include "platform/ui/form.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

class QTimer;
class QAction;
class QMenu;

namespace platform::ui {

// A typed character reaches onKeyPress as KeyAscii (its code point; 8 backspace, 13 Enter,
// 27 Escape). The handler may change it (the new character is typed instead) or set it to 0
// (the key is swallowed).
using KeyPressHandler = std::function<void(int& KeyAscii)>;

enum class TextLines { Single, Multi };
enum class ScrollBars { None, Horizontal, Vertical, Both };

class TextBox final : public Control {
public:
    explicit TextBox(Form& form, TextLines lines = TextLines::Single, ScrollBars bars = ScrollBars::None);

    std::string Text() const;
    void setText(std::string_view text);
    // 0 means no limit; counted in characters.
    int MaxLength() const { return m_maxLength; }
    void setMaxLength(int characters);
    // A non-empty mask hides the typed text.
    void setPasswordChar(std::string_view mask);
    bool Locked() const;
    void setLocked(bool locked);
    int SelStart() const;
    int SelLength() const;
    void setSelStart(int position);
    void setSelLength(int length);
    std::string SelText() const;
    // Puts the caret at the end and scrolls there (log windows).
    void scrollToEnd();
    // Multi-line boxes (logs that grow at the top): puts text before the box's text, then keeps
    // only the first keepLines lines, each with its line end (a line ends at LF, CR LF or CR; see
    // countLines). Unlike setText it lays out only the lines it adds, not the whole text again.
    void prependText(std::string_view text, std::size_t keepLines);
    // The line ends in text as prependText counts them.
    static std::size_t countLines(std::string_view text);
    // Draws pending changes now.
    void Refresh();

    std::function<void()> onChange;
    KeyPressHandler onKeyPress;

private:
    void saveDesign() override;
    void restoreDesign() override;
    void deliverKey(int& keyAscii);
    friend struct TextBoxFilter;
    bool m_multi;
    int m_maxLength = 0;
    std::string m_designText;
    bool m_designLocked = false;
};

class Label final : public Control {
public:
    explicit Label(Form& form);
    std::string Caption() const;
    void setCaption(std::string_view caption);
    void setWordWrap(bool wrap);
    // Shows a caption that is a path cut in the middle to the label's width ("/home/.../cams"),
    // whole in its tip, instead of growing to it (folder labels in small windows).
    void setPathEllipsis(bool shown);
    std::function<void()> onClick;

private:
    void saveDesign() override;
    void restoreDesign() override;
    std::string m_designCaption;
};

class CommandButton final : public Control {
public:
    explicit CommandButton(Form& form);
    ~CommandButton() override;
    std::string Caption() const;
    void setCaption(std::string_view caption);
    // The default button is pressed by Enter, the cancel button by Escape, anywhere in the form.
    void setDefault(bool isDefault);
    void setCancel(bool isCancel);
    // Presses the button from code (raises onClick when enabled).
    void press();
    std::function<void()> onClick;

private:
    void saveDesign() override;
    void restoreDesign() override;
    std::string m_designCaption;
};

class OptionButton final : public Control {
public:
    explicit OptionButton(Form& form);
    std::string Caption() const;
    void setCaption(std::string_view caption);
    bool Value() const;
    // True checks this button and clears the others of its container, raising onClick.
    void setValue(bool value);
    std::function<void()> onClick;

private:
    void saveDesign() override;
    void restoreDesign() override;
    bool m_designValue = false;
    std::string m_designCaption;
};

enum CheckValue : int { vbUnchecked = 0, vbChecked = 1, vbGrayed = 2 };

class CheckBox final : public Control {
public:
    explicit CheckBox(Form& form);
    std::string Caption() const;
    void setCaption(std::string_view caption);
    int Value() const;
    // A change of value raises onClick.
    void setValue(int value);
    std::function<void()> onClick;

private:
    void saveDesign() override;
    void restoreDesign() override;
    int m_designValue = vbUnchecked;
    std::string m_designCaption;
};

// Items of a list as the programs see them: indexes from 0, ListIndex -1 for no selection.
enum class ComboStyle { DropDownCombo, DropDownList };

class ComboBox final : public Control {
public:
    explicit ComboBox(Form& form, ComboStyle style = ComboStyle::DropDownCombo);
    void AddItem(std::string_view item);
    void RemoveItem(int index);
    // Removes every item and empties the text.
    void Clear();
    int ListCount() const;
    std::string List(int index) const;
    int ListIndex() const;
    // Selects an item (-1: none) and raises onClick.
    void setListIndex(int index);
    std::string Text() const;
    // Editable style: sets the text and raises onChange. List style: selects the equal item.
    void setText(std::string_view text);
    void setMaxLength(int characters);

    std::function<void()> onChange;    // the text was edited (editable style)
    std::function<void()> onClick;     // an item was selected
    std::function<void()> onDropDown;  // the list is about to open
    KeyPressHandler onKeyPress;

private:
    void saveDesign() override;
    void restoreDesign() override;
    friend struct ComboPopup;
    ComboStyle m_style;
    std::vector<std::string> m_designItems;
    int m_designIndex = -1;
    std::string m_designText;
};

class ListBox final : public Control {
public:
    explicit ListBox(Form& form);
    void AddItem(std::string_view item);
    void RemoveItem(int index);
    void Clear();
    int ListCount() const;
    std::string List(int index) const;
    int ListIndex() const;
    // Selects an item (-1: none) and raises onClick.
    void setListIndex(int index);
    std::string Text() const;
    std::function<void()> onClick;
    std::function<void()> onDblClick;

private:
    void saveDesign() override;
    void restoreDesign() override;
    std::vector<std::string> m_designItems;
    int m_designIndex = -1;
};

// A captioned box that groups controls (setContainer) and its option buttons.
class Frame final : public Control {
public:
    explicit Frame(Form& form);
    std::string Caption() const;
    void setCaption(std::string_view caption);
};

enum class MsgIcon; // message_box.h

// Shows a picture registered with platform/resources, by name. A drawing (".svg") is drawn at the
// box's size, in proportion and centred, and again whenever the box changes size.
class PictureBox : public Control {
public:
    explicit PictureBox(Form& form);
    platform::Status setPicture(std::string_view name);
    // Shows the large icon a message box of that kind shows (MsgIcon::None: no picture).
    void setMessageIcon(MsgIcon icon);
    // Scales the picture to the control's size instead of showing it at its own size.
    void setStretch(bool stretch);
    bool hasPicture() const;
    std::function<void()> onClick;
};

class Image final : public PictureBox {
public:
    explicit Image(Form& form) : PictureBox(form) {}
};

// Raises onTimer every Interval milliseconds while Enabled, Interval > 0 and its form is loaded.
// Needs no visible window. Changing Interval restarts the count.
class Timer final : public Control {
public:
    explicit Timer(Form& form);
    ~Timer() override;
    int Interval() const { return m_interval; }
    void setInterval(int milliseconds);
    bool Enabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override;
    bool Visible() const override { return false; }
    void setVisible(bool) override {}
    std::function<void()> onTimer;

private:
    void saveDesign() override;
    void restoreDesign() override;
    void formLoaded() override;
    void formUnloaded() override;
    void apply();
    std::unique_ptr<QTimer> m_timer;
    int m_interval = 0;
    bool m_enabled = true;
    int m_designInterval = 0;
    bool m_designEnabled = true;
};

// A menu of a form. Made with the form, it is a title in the form's menu bar; made with a parent
// menu, it is an item of that menu (and a sub-menu once it has items itself). The caption "-"
// makes a separator; '&' marks the access key.
class Menu final : public Control {
public:
    Menu(Form& form, std::string_view caption);
    Menu(Menu& parent, std::string_view caption);
    ~Menu() override;
    std::string Caption() const;
    void setCaption(std::string_view caption);
    bool Enabled() const override;
    void setEnabled(bool enabled) override;
    bool Visible() const override;
    void setVisible(bool visible) override;
    bool Checked() const;
    void setChecked(bool checked);
    // Raises onClick as a user's choice of the item would.
    void trigger();
    std::function<void()> onClick;

private:
    friend class Form;
    void saveDesign() override;
    void restoreDesign() override;
    QMenu* submenu();
    QAction* action() const;
    std::unique_ptr<QMenu> m_menu;     // a title or sub-menu
    std::unique_ptr<QAction> m_action; // an item (declared after m_menu: removed first)
    Menu* m_parent = nullptr;
    bool m_designChecked = false;
    bool m_designEnabled = true;
    bool m_designVisible = true;
};

// A straight line drawn between two points of its container, as an etched rule (a dark line
// with a light one below or beside it). Lines are horizontal or vertical.
class Line final : public Control {
public:
    explicit Line(Form& form);
    // End points in twips inside the form or frame.
    void setEnds(int x1, int y1, int x2, int y2);
};

// Controls of one kind addressed by index (option buttons in a group, listeners, sessions).
// Elements are made and removed at run time; onLoad wires each new element's events.
template <typename T>
class ControlArray final {
public:
    explicit ControlArray(Form& form) : m_form(form) {}
    // Makes element index (VB Load) unless it exists; returns it.
    T& Load(int index) {
        auto& slot = m_items[index];
        if (!slot) {
            slot = std::make_unique<T>(m_form);
            slot->m_index = index;
            if (onLoad) {
                onLoad(*slot);
            }
        }
        return *slot;
    }
    void Unload(int index) { m_items.erase(index); }
    bool contains(int index) const { return m_items.count(index) != 0; }
    T& operator[](int index) { return *m_items.at(index); }
    int UBound() const { return m_items.empty() ? -1 : m_items.rbegin()->first; }
    std::function<void(T&)> onLoad;

private:
    Form& m_form;
    std::map<int, std::unique_ptr<T>> m_items;
};

} // namespace platform::ui
