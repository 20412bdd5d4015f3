#pragma once
// Test driving of forms without Qt: program tests type into controls, press keys, ask which
// control has the focus, and work grids and lists the way a person would, through the same
// paths (KeyPress handlers, cell editors, row commits) that a person's input takes.

#include "platform/data/variant.h"

#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {
class Control;
class DBGrid;
class DBList;
class Form;
} // namespace platform::ui

namespace platform::ui::testing {

enum class Key { Delete, Home, End, Return, Escape, Tab, Backspace, Up, Down, Left, Right };

// Types each character into the control (a text box, combo box, or a grid's open cell editor)
// as key presses: its KeyPress handler sees each one and may change or swallow it.
void typeText(Control& control, std::string_view text);
void pressKey(Control& control, Key key);
// Gives the control the keyboard focus as a click would.
void focus(Control& control);
// The control of the form that has the keyboard focus, or nullptr.
Control* focusedControl(Form& form);

// ---- grids ----
// Rows the grid shows (the new-row line included) and the text of a cell.
int gridRowCount(DBGrid& grid);
std::string cellText(DBGrid& grid, int row, int column);
// Makes a row current, as a click on its cell would; leaving an edited row writes it.
void selectCell(DBGrid& grid, int row, int column);
// Opens the editor on the cell, replaces its text by typing, and presses Enter. True when the
// value was taken; false when the grid refused it (the editor then stays open).
bool editCell(DBGrid& grid, int row, int column, std::string_view text);
// True while a cell editor is open.
bool isEditing(DBGrid& grid);
// Writes the current row's pending edits, as leaving the row does; true when nothing stays
// pending.
bool commitRow(DBGrid& grid);
// Selects whole rows, as clicks on their row selectors would.
void selectRows(DBGrid& grid, const std::vector<int>& rows);
void clickHeading(DBGrid& grid, int column);
void doubleClickRow(DBGrid& grid, int row);
// Rows the grid has read from its database so far.
long gridRowsRead(DBGrid& grid);

// ---- lists ----
void selectItem(DBList& list, int index);
void doubleClickItem(DBList& list, int index);

// True while a BusyCursor shows the busy pointer.
bool busyCursorShown();

} // namespace platform::ui::testing
