/*
 * Checks with key events sent to a widget that a press is reported by one query and then
 * forgotten, separately for Shift and Control, and that a letter key gives 0.
 */
#include "platform/ui/keyboard.h"

#include "platform/ui/test_application.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>
#include <gtest/gtest.h>

namespace platform::ui {
namespace {

auto* const g_application = ::testing::AddGlobalTestEnvironment(new testing::ApplicationEnvironment);

void press(QWidget& widget, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent down(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(&widget, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &up);
}

// The first query also puts the event filter in place, so it has to come before the first press.
TEST(GetAsyncKeyState, APressCountsOnceUntilTheNextQuery) {
    QWidget window;
    (void)GetAsyncKeyState(VK_SHIFT); // clears whatever came before
    EXPECT_EQ(GetAsyncKeyState(VK_SHIFT), 0);
    press(window, Qt::Key_Shift, Qt::ShiftModifier);
    // Masking with 1 leaves out the bit for being down now, which sent events do not decide.
    EXPECT_EQ(GetAsyncKeyState(VK_SHIFT) & 1, 1);
    EXPECT_EQ(GetAsyncKeyState(VK_SHIFT), 0);
    EXPECT_EQ(GetAsyncKeyState(VK_CONTROL), 0);
    press(window, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_EQ(GetAsyncKeyState(VK_SHIFT), 0);
    EXPECT_EQ(GetAsyncKeyState(VK_CONTROL) & 1, 1);
    EXPECT_EQ(GetAsyncKeyState('A'), 0);
}

} // namespace
} // namespace platform::ui
