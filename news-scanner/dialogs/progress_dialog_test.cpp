// The progress window: its show delay, the owner kept disabled while it works, Cancel reaching the
// operation through the callback, and how reports map onto the bar.

#include "news-scanner/dialogs/progress_dialog.h"
#include "news-scanner/imaging/dib.h"
#include "news-scanner/imaging/filters.h"
#include "platform/ui/application.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/test_application.h"
#include "platform/ui/testing_frames.h"
#include "platform/ui/testing_windows.h"

#include <gtest/gtest.h>

#include <chrono>

namespace imaging {
namespace {

namespace ui = platform::ui;

// gtest sets up the environments registered before RUN_ALL_TESTS, so the registration runs as this
// global is initialised. gtest owns the object; the pointer gives the call an initialiser to run
// in.
auto* const g_application = ::testing::AddGlobalTestEnvironment(new platform::ui::testing::ApplicationEnvironment);

class OwnerForm final : public ui::Form {
public:
    OwnerForm() { setSize(400 * ui::TWIPS_PER_PIXEL, 300 * ui::TWIPS_PER_PIXEL); }
};

// Pumps events until the dialog shows; the limit only guards against a hang.
bool pumpUntilShown(ProgressDialog& dialog) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Visibility is read again after the loop, so running out of time gives false and the caller's
    // assertion fails instead of the test hanging.
    while (!dialog.IsVisible() && std::chrono::steady_clock::now() < limit) {
        dialog.PumpMessages();
    }
    return dialog.IsVisible();
}

TEST(ProgressDialog, OperationWithinTheDelayNeverShowsItButTheOwnerWaits) {
    OwnerForm owner;
    owner.Show();
    {
        // The delay is far longer than the eleven reports take, so the dialog cannot appear
        // through slow timing.
        ProgressDialog dialog(&owner, 60 * 60 * 1000, 0);
        for (int step = 0; step <= 10; ++step) {
            // 1 tells the operation to go on; a cancelled dialog answers 0.
            ASSERT_EQ(ProgressDialogCallback(&dialog, step, 10), 1);
        }
        EXPECT_FALSE(dialog.IsVisible());
        // A click on the owner while the operation pumps events must not start it again.
        EXPECT_FALSE(ui::IsWindowEnabled(owner));
    }
    // Neither Hide nor Destroy was called: leaving the block, and so the destructor, has to enable
    // the owner.
    EXPECT_TRUE(ui::IsWindowEnabled(owner));
}

TEST(ProgressDialog, ShowsOnceTheDelayPassesAndGivesTheOwnerBackEveryWay) {
    struct Case {
        const char* name;
        int delay;
        void (*end)(ProgressDialog&);
    };
    const Case cases[] = {
        {"delayed, destroyed", 1, [](ProgressDialog& d) { d.Destroy(); }},
        {"at once, destroyed", 0, [](ProgressDialog& d) { d.Destroy(); }},
        {"at once, hidden", 0, [](ProgressDialog& d) { d.Hide(); }},
        {"at once, cancelled, destroyed", 0, [](ProgressDialog& d) {
             d.cancelButton().press();
             d.Destroy();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnerForm owner;
        owner.Show();
        ProgressDialog dialog(&owner, c.delay, 0);
        // With delay 0 the window must be visible as soon as the constructor returns, with no
        // events pumped; with delay 1 it may need pumping first.
        ASSERT_TRUE(c.delay == 0 ? dialog.IsVisible() : pumpUntilShown(dialog));
        EXPECT_FALSE(ui::IsWindowEnabled(owner));
        // The dialog object outlives this call, so the checks below see the effect of the call
        // itself and not of the destructor.
        c.end(dialog);
        EXPECT_FALSE(dialog.IsVisible());
        EXPECT_TRUE(ui::IsWindowEnabled(owner));
    }
}

TEST(ProgressDialog, CancelStopsTheOperationAtItsNextReport) {
    DibPtr picture = Dib::Create(64, 48, 24, 0);
    ASSERT_NE(picture, nullptr);
    struct Case {
        const char* name;
        void (*cancel)(ProgressDialog&);
    };
    const Case cases[] = {
        {"Cancel button", [](ProgressDialog& d) { d.cancelButton().press(); }},
        {"closed by its title bar", [](ProgressDialog& d) { d.window().Unload(); }},
        {"Cancel called", [](ProgressDialog& d) { d.Cancel(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnerForm owner;
        owner.Show();
        ProgressDialog dialog(&owner, 0, 0);
        // The same call succeeds before the cancel, so the null result further down can only come
        // from the cancelled dialog.
        EXPECT_NE(InvertDib(*picture, ProgressDialogCallback, &dialog), nullptr);
        c.cancel(dialog);
        EXPECT_TRUE(dialog.IsCancelled());
        // Once cancelled, both the pump and the callback report it, so an operation using either
        // one learns that it must stop.
        EXPECT_FALSE(dialog.PumpMessages());
        EXPECT_EQ(ProgressDialogCallback(&dialog, 1, 2), 0);
        EXPECT_EQ(InvertDib(*picture, ProgressDialogCallback, &dialog), nullptr);
        // The owner stays disabled until the caller is done with the dialog.
        EXPECT_FALSE(ui::IsWindowEnabled(owner));
        dialog.Destroy();
        EXPECT_TRUE(ui::IsWindowEnabled(owner));
    }
}

TEST(ProgressDialog, ReportsMapOntoTheBar) {
    struct Case {
        const char* name;
        // With a sub-range, a report lands at subStart + (subEnd - subStart) * done / total on a
        // bar that ends at subTotal: 1 of 2 in 50..100 gives 75, and 2 of 3 in 0..100 gives 66.67,
        // rounded to 67. Without one, done and total are the position and the high end themselves.
        std::int32_t subStart, subEnd, subTotal; // subTotal 0: none
        std::int32_t done, total;
        std::int32_t position, high;
    };
    const Case cases[] = {
        {"plain", 0, 0, 0, 30, 100, 30, 100},
        {"range past 16 bits", 0, 0, 0, 39999, 40000, 39999, 40000},
        {"second half of the bar", 50, 100, 100, 1, 2, 75, 100},
        {"sub-range rounds to nearest", 0, 100, 1000, 2, 3, 67, 1000},
        {"last step of a three-step job", 6666, 10000, 10000, 10, 10, 10000, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null owner is allowed: there is then no form to disable.
        ProgressDialog dialog(nullptr, 0, 0);
        if (c.subTotal) {
            dialog.SetSubRange(c.subStart, c.subEnd, c.subTotal);
        }
        dialog.SetProgress(c.done, c.total);
        ProgressDialog::Range range;
        EXPECT_EQ(dialog.GetProgress(&range), c.position);
        EXPECT_EQ(range.low, 0);
        EXPECT_EQ(range.high, c.high);
    }
    ProgressDialog dialog(nullptr, 0, 0);
    dialog.SetSubRange(50, 100, 100);
    dialog.ClearSubRange();
    // With the sub-range cleared, 1 of 2 reads back as 1; had it stayed, the result would be 75.
    dialog.SetProgress(1, 2);
    // The range pointer is optional; null asks for the position alone.
    EXPECT_EQ(dialog.GetProgress(nullptr), 1);
}

TEST(ProgressDialog, PictureOfTheWindow) {
    OwnerForm owner;
    owner.Show();
    ProgressDialog dialog(&owner, 0, 0);
    dialog.SetTitleText("Copying to the clipboard");
    dialog.SetText("Converting the picture...");
    dialog.SetProgress(40, 100);
    EXPECT_EQ(dialog.Text(), "Converting the picture...");
    EXPECT_EQ(dialog.window().Caption(), "Copying to the clipboard");
    // Only the saving is checked; the picture is not compared with a reference.
    EXPECT_TRUE(ui::saveFormPicture(dialog.window(), ui::testing::picturePath("pixhaul_progress_dialog.png")).ok());
}

} // namespace
} // namespace imaging
