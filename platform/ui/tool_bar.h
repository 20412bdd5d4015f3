#pragma once
// A frame's tool bar on the command model: buttons with pictures of the desktop's icon theme (or
// images from a strip where the theme has none that fits), tooltips with the command's name, labels under or
// beside the images, each button as wide as its image or label needs, buttons hidden at load that
// stay available, and a customise dialog in which a person adds, removes, reorders and resets the
// buttons. A floating bar refuses insertion and removal, as the customise rules say.

#include "platform/ui/frame_window.h"
#include "platform/ui/list_view.h"
#include "platform/ui/window.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {

struct ToolButton {
    int id = 0;     // the command; 0 is a separator
    int image = -1; // index in the bar's images
    std::string label;
    std::string tip;
    bool hiddenAtLoad = false;
    enum class Style { Button, DropDown, Check } style = Style::Button;
    // A check button's image while it is down (-1: the same as up).
    int checkedImage = -1;
};

enum class ToolTextMode { None, Right, Below };

class ToolBar final {
public:
    ToolBar(FrameWindow& frame, std::string_view name);
    ~ToolBar();
    ToolBar(const ToolBar&) = delete;
    ToolBar& operator=(const ToolBar&) = delete;

    // Not owned; must outlive the bar.
    void setImages(const ImageList& images);
    // The known buttons in their resource order; the bar shows them but those hidden at load.
    // That arrangement is what Reset brings back.
    void load(std::vector<ToolButton> buttons);
    void setTextMode(ToolTextMode mode);
    ToolTextMode textMode() const;
    // Buttons show a picture of the desktop's icon theme: the one named here for the command
    // ("document-open"), else one the words of its label and tip choose ("Start", "Delete",
    // "Options" ...); the bar's own image where the theme has none that fits. An empty name keeps
    // the command on the bar's own image (a drawing that says more than any theme picture would).
    // Call before load.
    void setThemeIcon(int id, std::string_view iconName);

    // The bar's buttons in order by command id (0 for separators).
    std::vector<int> arrangement() const;
    // Puts these ids on the bar (0: a separator); ids no known button has are dropped.
    void setArrangement(const std::vector<int>& ids);
    // Known buttons that are not on the bar.
    std::vector<int> availableButtons() const;
    bool insertButton(int position, int id);
    bool removeButton(int position);
    bool moveButton(int from, int to);
    void reset();
    const ToolButton* knownButton(int id) const;

    // Width in pixels of the bar's button at a position: the image button (image width + 7), in
    // Right mode plus the label's width + 10, in Below mode the larger of the two; +16 for a
    // drop-down button.
    int buttonWidth(int position) const;

    void setFloating(bool floating);
    bool isFloating() const;
    bool Visible() const;
    void setVisible(bool visible);

    // Shows the customise dialog modally.
    void customize();
    // Runs after every change of the arrangement.
    std::function<void()> onChange;
    // Presses the button of the command (tests); false when it is not on the bar or disabled.
    bool click(int id);
    // Presses and releases the mouse on the command's button as a person does (tests): the
    // program's event filters see the click first. False when the button is not shown or disabled.
    bool clickWithMouse(int id);
    // What the known button of the command shows: its picture at the bar's image size as it is
    // now, down or up (empty when it has none), and its tooltip ("" for an unknown command).
    gfx::Picture buttonPicture(int id) const;
    std::string buttonTip(int id) const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// The customise dialog: the available buttons on the left, the bar's on the right.
class ToolBarCustomizer final : public Dialog {
public:
    explicit ToolBarCustomizer(ToolBar& bar);
    ~ToolBarCustomizer() override;
    ToolBar& bar() { return m_bar; }
    // Adds available[index] before the bar position.
    bool add(int availableIndex, int position);
    bool remove(int position);
    bool moveUp(int position);
    bool moveDown(int position);
    void reset();
    // What the two lists show.
    std::vector<std::string> availableTexts() const;
    std::vector<std::string> barTexts() const;

protected:
    void OnInitDialog() override;

private:
    void refresh();
    ToolBar& m_bar;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform::ui
