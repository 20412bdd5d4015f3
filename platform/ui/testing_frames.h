#pragma once
// Test driving of frame windows, menus, lists, sheets, wizards and the tray, the way a person
// would use them: each helper goes through the same path as the click or key it stands for
// (a disabled item cannot be chosen, a refused page change stays refused).

#include "platform/ui/commands.h"
#include "platform/ui/custom_control.h"
#include "platform/ui/ext_list_box.h"
#include "platform/ui/frame_window.h"
#include "platform/ui/list_view.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/small_controls.h"
#include "platform/ui/tool_bar.h"
#include "platform/ui/tray_icon.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui::testing {

// Chooses the menu-bar item of the command (looking through every menu and sub-menu, as after
// opening the menu); false when no item has it or it is disabled.
bool chooseMenuCommand(FrameWindow& frame, int id);
// Presses an accelerator key of the frame ("Ctrl+O"); false when none is bound or it is disabled.
bool pressAccelerator(FrameWindow& frame, std::string_view keys);

// Answers every pop-up menu tracked while the object lives: the function returns the id to
// choose (0 dismisses) and may look at the menu's items.
class ScopedMenuChoice final {
public:
    explicit ScopedMenuChoice(std::function<int(const CommandMenu&)> choose);
    ~ScopedMenuChoice();
    ScopedMenuChoice(const ScopedMenuChoice&) = delete;
    ScopedMenuChoice& operator=(const ScopedMenuChoice&) = delete;
};

// Drives every modal dialog run while the object lives: the function runs once the dialog's
// modal loop has started and must end it (EndDialog, a sheet's press ...).
class ScopedModalDriver final {
public:
    explicit ScopedModalDriver(std::function<void(Dialog&)> drive);
    ~ScopedModalDriver();
    ScopedModalDriver(const ScopedModalDriver&) = delete;
    ScopedModalDriver& operator=(const ScopedModalDriver&) = delete;
};

// Selects exactly these rows, as clicks with Ctrl held would.
void selectListRows(ListView& list, const std::vector<int>& rows);
// Ticks or clears a row's check box as a click on it would.
void tickListCheck(ListView& list, int row, bool checked);
void clickListHeader(ListView& list, int column);
void doubleClickListRow(ListView& list, int row);
// Presses the mouse on the row and drags it away, as a person starts a drag.
void dragListRow(ListView& list, int row);
// Drags the right edge of a report column's heading until the column is width pixels wide, as a
// person sizes a column.
void dragListColumnEdge(ListView& list, int column, int width);
// The width a report cell needs to show its text, images and check box whole, in pixels.
int listCellNeed(ListView& list, int row, int column);
// The width a report column's heading needs to show whole, in pixels.
int listHeadingNeed(ListView& list, int column);
// The info tip the list shows for a row ("" for none).
std::string listInfoTip(ListView& list, int row);
// How many widgets the control is made of (a model-based list stays small however many rows).
int widgetCount(Control& control);
// Height in pixels of the tab strip of a tab control as it is laid out now.
int tabStripHeight(TabPages& tabs);

// Presses a sheet or wizard button (Apply, Next, Back, Finish, OK, Cancel, Help).
void pressSheetButton(PropertySheet& sheet, SheetButton button);

void clickTray(TrayIcon& tray, TrayIcon::Click which);

// Clicks the tool button of the command; false when it is not on the bar or is disabled.
bool clickToolButton(ToolBar& bar, int id);
// Clicks it with the mouse, a press and a release on the shown button that every event filter of
// the program sees first; false when the button is not shown or is disabled.
bool mouseClickToolButton(ToolBar& bar, int id);
// How many colours a picture has (transparent pixels count as black): 1 for a flat square, 0
// for an empty picture.
int colourCount(const gfx::Picture& picture);

// Mouse, wheel and keys delivered to a custom-drawn control at pixels of its drawing area.
// Move holds the button; Hover moves with no button held.
enum class MouseAction { Press, Release, DoubleClick, Move, Hover };
void sendMouse(CustomControl& control, MouseAction action, int x, int y, MouseButton button = MouseButton::Left,
               int modifiers = 0);
void sendWheel(CustomControl& control, int delta, int x, int y, int modifiers = 0);
// Keys: pressKey of testing.h.

// Selects exactly these entries of a list box, as Ctrl+clicks would.
void selectListBoxItems(ExtListBox& list, const std::vector<int>& indexes);
void doubleClickListBox(ExtListBox& list, int index);

} // namespace platform::ui::testing
