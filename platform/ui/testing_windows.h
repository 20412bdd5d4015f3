#pragma once
// Test helpers for windows: where a test saves a picture of a window for people to look at, and
// what a person would see wrong in a window's layout.

#include <string>
#include <vector>

namespace platform::ui {
class Form;
} // namespace platform::ui

namespace platform::ui::testing {

// Where a test saves a picture of a window for people to look at: build/test-pictures/NAME under
// the test runner (SUITE_BINARY_DIR), else test-pictures/ in the temporary folder. The folder is
// made when missing; pictures never go to the working folder or the source tree.
std::string picturePath(const std::string& name);
// What a person would see wrong in a window's layout, one line each: shown controls that partly
// cover one another, that stand partly outside the window (or the control they sit in), and
// labels, buttons and boxes too small for their text. Empty when the window reads fully.
std::vector<std::string> layoutFaults(Form& form);

} // namespace platform::ui::testing
