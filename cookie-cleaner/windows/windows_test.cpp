// The cleaner's windows driven offscreen: the main dialog's moves, counts, tool tips and context
// menu, the quiet start, About, help and progress windows; a picture of each window is saved.
#include "cookie-cleaner/core/biscotel_strings.h"
#include "cookie-cleaner/core/cleaner_test_support.h"
#include "cookie-cleaner/windows/biscotel_dlg.h"
#include "cookie-cleaner/windows/small_dialogs.h"
#include "cookie-cleaner/windows/startup_host.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/sound/sound.h"
#include "platform/ui/message_box.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/test_application.h"
#include "platform/ui/testing_frames.h"
#include "platform/ui/testing_windows.h"
#include "platform/ui/window_icon.h"

#include <gtest/gtest.h>

namespace biscotel {
namespace {

auto* const g_application = ::testing::AddGlobalTestEnvironment(new platform::ui::testing::ApplicationEnvironment);

using namespace test;
using namespace platform::ui;
using platform::urlcache::test::makeChromiumStore;
using platform::urlcache::test::makeFirefoxStore;
using platform::urlcache::test::queryRows;
using platform::urlcache::test::SQLCIPHER;
namespace reg = platform::registry;
namespace uit = platform::ui::testing;

constexpr const char* KEY = "Software\\Quorsoft\\Biscotel";

std::vector<std::string> texts(ExtListBox& box) {
    std::vector<std::string> out;
    for (int i = 0; i < box.GetCount(); ++i) {
        out.push_back(box.GetText(i) + (box.GetSel(i) ? " *" : ""));
    }
    return out;
}

// Gives a test two browser stores with four cookies in all, three in the Firefox one and one in
// the Chromium one, and swaps in recorders for opened files and beeps. A test stores its lists
// before it opens the dialog, which reads them as it starts.
class WindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SUITE_REQUIRE_PEER(SQLCIPHER);
        registerBiscotelStrings();
        ASSERT_TRUE(makeFirefoxStore(f.firefox, {{".ads.test", "/", "id", "a1"},
                                                 {"news.test", "/", "pref", "big"},
                                                 {"shop.test", "/cart", "basket", "3"}}));
        ASSERT_TRUE(makeChromiumStore(f.chromium, {{"tracker.test", "/px", "t", "enc-t"}}));
        platform::shell::setOpener(&opener);
        platform::sound::setPlayer(&player);
    }
    // The recorders are members of the fixture, so the global pointers to them are taken back
    // before the fixture is destroyed.
    void TearDown() override {
        platform::shell::setOpener(nullptr);
        platform::sound::setPlayer(nullptr);
    }

    CleanerFixture f;
    FakeHost host;
    CookieListStore store;
    platform::shell::RecordingOpener opener;
    platform::sound::RecordingPlayer player;
};

// DoModal does not return until the dialog ends, so the steps run in the driver's callback while
// the dialog is open, and the stores and the registry are checked afterwards.
TEST_F(WindowsTest, MovesCountsTipsAndContextMenu) {
    // No store holds a gone.test cookie: this entry stands for one that stays on the list after
    // its cookie has disappeared.
    storeList("Conserver", {"me@gone.test/"});
    platform::urlcache::UrlCache cache(f.config());
    CookieCleaner cleaner(cache, store, host);
    CBiscotelDlg dialog(cleaner, host, "");
    // Set by the callback. Without the check after DoModal, a callback that did not run would skip
    // its expectations unnoticed.
    bool driven = false;
    uit::ScopedModalDriver driver([&](Dialog&) {
        driven = true;
        // Start-up selects the whole new list; only its two move buttons are enabled.
        EXPECT_EQ(texts(dialog.m_newList.box), (std::vector<std::string>{"me@ads.test/ *", "me@news.test/ *",
                                                                          "me@shop.test/cart *", "me@tracker.test/px *"}));
        EXPECT_TRUE(dialog.m_newToKeep.Enabled());
        EXPECT_TRUE(dialog.m_newToDelete.Enabled());
        EXPECT_FALSE(dialog.m_keepToNew.Enabled());
        EXPECT_FALSE(dialog.m_deleteToNew.Enabled());
        EXPECT_EQ(dialog.m_newCount.Caption(), "nouveau(x)  : (4)");
        EXPECT_EQ(dialog.m_keepCount.Caption(), "à conserver : (1)");
        EXPECT_EQ(dialog.m_deleteCount.Caption(), "à supprimer : (0)");
        EXPECT_EQ(dialog.m_emptyDelete.ToolTipText(), "Vider la liste");
        EXPECT_EQ(dialog.m_refresh.ToolTipText(), "Rafraîchir la liste");
        EXPECT_EQ(dialog.m_keepList.box.ToolTipText(), "Double-cliquez sur un élément pour voir le contenu du cookie");
        EXPECT_EQ(dialog.m_ok.ToolTipText(), "");
        EXPECT_TRUE(hasWindowIcon(dialog));
        (void)saveFormPicture(dialog, uit::picturePath("biscotel_main.png"));
        EXPECT_EQ(uit::layoutFaults(dialog), std::vector<std::string>{});

        // Two cookies to the delete list, the rest kept.
        uit::selectListBoxItems(dialog.m_newList.box, {0, 3});
        // Rows 0 and 3 are ads.test from the Firefox store and tracker.test from the Chromium
        // store, so OK later has to delete from both.
        dialog.m_newToDelete.press();
        EXPECT_EQ(texts(dialog.m_deleteList.box), (std::vector<std::string>{"me@ads.test/", "me@tracker.test/px"}));
        EXPECT_EQ(dialog.m_deleteCount.Caption(), "à supprimer : (2)");
        // Moved rows arrive unselected, and a move button needs a selection in its source list.
        EXPECT_FALSE(dialog.m_deleteToNew.Enabled());
        dialog.m_selectNew.press();
        dialog.m_newToKeep.press();
        EXPECT_EQ(dialog.m_newCount.Caption(), "nouveau(x)  : (0)");
        EXPECT_FALSE(dialog.m_newToKeep.Enabled());
        EXPECT_EQ(texts(dialog.m_keepList.box), (std::vector<std::string>{"me@gone.test/", "me@news.test/", "me@shop.test/cart"}));

        // The new list's menu never offers removal; an absent cookie cannot be viewed.
        std::vector<std::pair<bool, bool>> states;
        // Answers each popup with 0, which is no command, so the test can go on and read the
        // enabled states that opening the menu left in the router.
        uit::ScopedMenuChoice choice([&](const CommandMenu&) { return 0; });
        auto menuStates = [&](CCookieListBox& list) {
            return std::pair(list.router.isEnabled(ID_VIEW_COOKIE), list.router.isEnabled(ID_REMOVE_FROM_LIST));
        };
        // Row 0 is not selected yet. The right-click selects it, as the comparison of texts below
        // shows, and the menu fits that row: gone.test has no cookie to view but can leave the
        // list.
        dialog.m_keepList.box.onContextMenu(0, 10, 10);
        EXPECT_EQ(menuStates(dialog.m_keepList), std::pair(false, true));
        EXPECT_EQ(texts(dialog.m_keepList.box), (std::vector<std::string>{"me@gone.test/ *", "me@news.test/", "me@shop.test/cart"}));
        // Right-clicking inside a multiple selection keeps it.
        uit::selectListBoxItems(dialog.m_keepList.box, {0, 1});
        // The click is on row 1, news.test, which has a cookie: viewing is enabled although the
        // absent gone.test is selected too.
        dialog.m_keepList.box.onContextMenu(1, 10, 10);
        EXPECT_EQ(menuStates(dialog.m_keepList), std::pair(true, true));
        EXPECT_EQ(texts(dialog.m_keepList.box), (std::vector<std::string>{"me@gone.test/ *", "me@news.test/ *", "me@shop.test/cart"}));
        // Removing returns an entry to the new list only if its cookie exists: news.test goes back
        // there, while gone.test vanishes from both lists.
        dialog.m_keepList.OnCommand(ID_REMOVE_FROM_LIST);
        EXPECT_EQ(texts(dialog.m_keepList.box), std::vector<std::string>{"me@shop.test/cart"});
        EXPECT_EQ(texts(dialog.m_newList.box), std::vector<std::string>{"me@news.test/"});
        dialog.m_newList.box.onContextMenu(0, 10, 10);
        EXPECT_EQ(menuStates(dialog.m_newList), std::pair(true, false));

        // Viewing opens the cookie's view file; an absent one only beeps.
        uit::doubleClickListBox(dialog.m_newList.box, 0);
        ASSERT_EQ(opener.opened.size(), 1u);
        EXPECT_NE(platform::net::test::readFile(opener.opened[0]).find("pref=big"), std::string::npos);
        dialog.ViewCookie("me@gone.test/");
        EXPECT_EQ(player.beeps, std::vector<int>{platform::sound::MB_ICONEXCLAMATION});
        dialog.m_ok.press();
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(driven);
    // ads.test was the only Firefox cookie on the delete list. news.test survives although it
    // ended on the new list: a cookie is not deleted for being undecided.
    EXPECT_EQ(queryRows(f.firefox, "SELECT host FROM moz_cookies ORDER BY id"), (std::vector<std::string>{"news.test", "shop.test"}));
    EXPECT_EQ(queryRows(f.chromium, "SELECT count(*) FROM cookies")[0], "0");
    // The two entries taken off with the menu are gone from the stored list too, so shop.test is
    // now value "0".
    EXPECT_EQ(reg::readString(reg::HKEY_CURRENT_USER, std::string(KEY) + "\\Conserver", "0").valueOr(""), "me@shop.test/cart");
}

// Both the confirmation and Cancel hold back changes: the list is emptied only after a yes, and
// even then nothing is stored or deleted once the dialog is cancelled.
TEST_F(WindowsTest, EmptyingAListThenCancelWritesNothing) {
    storeList("Conserver", {"me@news.test/", "me@shop.test/cart"});
    // Taken after the list is stored and before the dialog starts, so the comparison at the end
    // covers the whole run.
    const std::string before = platform::net::test::readFile(f.folder / "registry" / "user.reg");
    platform::urlcache::UrlCache cache(f.config());
    CookieCleaner cleaner(cache, store, host);
    CBiscotelDlg dialog(cleaner, host, "");
    ScriptedResponder responder;
    ScopedResponder scoped(responder);
    // Answers are used in the order given: the first press of the empty button gets No, the second
    // gets Yes.
    responder.answer(vbNo);
    responder.answer(vbYes);
    uit::ScopedModalDriver driver([&](Dialog&) {
        dialog.m_emptyKeep.press();
        EXPECT_EQ(dialog.m_keepCount.Caption(), "à conserver : (2)");
        dialog.m_emptyKeep.press();
        EXPECT_EQ(dialog.m_keepCount.Caption(), "à conserver : (0)");
        // ads.test and tracker.test were new from the start; the two entries of the emptied list
        // join them, 2 + 2 = 4.
        EXPECT_EQ(dialog.m_newCount.Caption(), "nouveau(x)  : (4)");
        dialog.m_cancel.press();
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    ASSERT_EQ(responder.boxes().size(), 2u);
    EXPECT_EQ(responder.boxes()[0].text, "Voulez-vous réinitialiser la liste des cookies à conserver ?");
    EXPECT_EQ(responder.boxes()[0].caption, "Biscotel");
    EXPECT_EQ(platform::net::test::readFile(f.folder / "registry" / "user.reg"), before);
    EXPECT_EQ(queryRows(f.firefox, "SELECT count(*) FROM moz_cookies")[0], "3");
}

// Each of the four cookies is already on a stored list, two to delete and two to keep, so there is
// nothing new to decide. Start-up deletes the first two and ends without a window.
TEST_F(WindowsTest, QuietStartNeverShowsTheDialog) {
    storeList("Supprimer", {"me@ads.test/", "me@tracker.test/px"});
    storeList("Conserver", {"me@news.test/", "me@shop.test/cart"});
    platform::urlcache::UrlCache cache(f.config());
    CookieCleaner cleaner(cache, store, host);
    CBiscotelDlg dialog(cleaner, host, "");
    bool shown = false;
    uit::ScopedModalDriver driver([&](Dialog& d) {
        // If the dialog did open, this closes it at once, so the test fails on its expectations
        // instead of waiting for input.
        shown = true;
        d.EndDialog(IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_FALSE(shown);
    // A cancelled dialog returns IDCANCEL as well; the start outcome tells the quiet end apart.
    EXPECT_EQ(dialog.startOutcome(), CookieCleaner::StartOutcome::EndQuietly);
    EXPECT_EQ(queryRows(f.firefox, "SELECT count(*) FROM moz_cookies")[0], "2");
    EXPECT_EQ(queryRows(f.chromium, "SELECT count(*) FROM cookies")[0], "0");
}

TEST(SmallWindows, AboutLinksHoverAndFitTheirTexts) {
    registerBiscotelStrings();
    platform::shell::RecordingOpener opener;
    platform::shell::setOpener(&opener);
    CAboutDlg about;
    uit::ScopedModalDriver driver([&](Dialog&) {
        const auto text = platform::gfx::GetSysColor(platform::gfx::COLOR_WINDOWTEXT);
        const auto blue = platform::gfx::RGB(0, 0, 255);
        for (LinkButton* link : {&about.m_mailLink, &about.m_webLink}) {
            // Width() is in twips and textWidth() in pixels, hence the division; 3 pixels are left
            // beyond the text.
            EXPECT_EQ(link->Width() / TWIPS_PER_PIXEL, link->textWidth() + 3);
        }
        // The pointer moves with no button held, as a person passes over the links.
        uit::sendMouse(about.m_mailLink, uit::MouseAction::Hover, 2, 2);
        EXPECT_EQ(about.m_mailLink.color(), blue);
        uit::sendMouse(about.m_webLink, uit::MouseAction::Hover, 2, 2);
        // Entering one link has to restore the colour of the other, so the two are not blue
        // together.
        EXPECT_EQ(about.m_mailLink.color(), text);
        EXPECT_EQ(about.m_webLink.color(), blue);
        (void)saveFormPicture(about, uit::picturePath("biscotel_about.png"));
        uit::sendMouse(about.m_background, uit::MouseAction::Hover, 2, 2);
        EXPECT_EQ(about.m_webLink.color(), text);
        EXPECT_EQ(about.hovered(), nullptr);
        about.m_mailLink.onClick();
        about.m_ok.press();
    });
    EXPECT_EQ(about.DoModal(), IDOK);
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened[0].rfind("mailto:", 0), 0u);
    EXPECT_NE(opener.opened[0].find("subject=Biscotel"), std::string::npos);
    platform::shell::setOpener(nullptr);
}

TEST(SmallWindows, HelpShowsTheWholeTextAndProgressWindowsTheirMessages) {
    CHelpDlg help;
    uit::ScopedModalDriver driver([&](Dialog&) {
        std::string shown = help.m_text.Text();
        std::erase(shown, '\r');
        EXPECT_EQ(shown, howToText());
        (void)saveFormPicture(help, uit::picturePath("biscotel_help.png"));
        help.m_ok.press();
    });
    EXPECT_EQ(help.DoModal(), IDOK);

    CScanProgressDlg scan;
    // Progress windows are modeless: Create returns while the window stands, so no driver is
    // needed, but the test has to end them itself.
    scan.Create();
    EXPECT_TRUE(hasWindowIcon(scan));
    EXPECT_EQ(scan.m_message.Caption(), "Récupération des informations sur les cookies en cours...");
    EXPECT_EQ(scan.m_tip.Caption().rfind("Tip : Appuyez sur la touche MAJ", 0), 0u);
    (void)saveFormPicture(scan, uit::picturePath("biscotel_gathering.png"));
    scan.EndDialog(IDCANCEL);
    CDeleteProgressDlg deleting;
    deleting.Create();
    EXPECT_EQ(deleting.m_message.Caption(), "Suppression des cookies sélectionnés...");
    (void)saveFormPicture(deleting, uit::picturePath("biscotel_deleting.png"));
    deleting.EndDialog(IDCANCEL);
}

TEST(SmallWindows, ProgressWindowsArePaintedBeforeTheWorkGoesOn) {
    StartupHost host;
    for (ProgressKind kind : {ProgressKind::Gathering, ProgressKind::Deleting}) {
        host.showProgress(kind);
        ASSERT_NE(host.progressWindow(kind), nullptr);
        // The work and the wait that follow handle no event: the window must be on the screen now.
        EXPECT_TRUE(host.progressWindow(kind)->painted());
        host.closeProgress(kind);
        EXPECT_EQ(host.progressWindow(kind), nullptr);
    }
}

} // namespace
} // namespace biscotel
