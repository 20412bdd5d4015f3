/*
 * Lays out the small windows in dialog units and fills in what they show. Constructors place the
 * controls through placeDialogUnits, which turns units into pixels; OnInitDialog then sets the
 * link texts, the link widths that depend on them, and the help text. The About box tracks one
 * hovered link in m_hovered: a link reports the mouse to hoverLink and the background to
 * leaveLinks. Both progress windows share ProgressDlg and differ in their message.
 */
#include "cookie-cleaner/windows/small_dialogs.h"

#include "cookie-cleaner/core/biscotel_strings.h"
#include "platform/resources/resources.h"
#include "platform/shell/shell.h"
#include "platform/ui/window_icon.h"

namespace biscotel {

using namespace platform::ui;
using platform::resources::ResString;
namespace gfx = platform::gfx;

namespace {

constexpr gfx::Color HOVER_COLOR = gfx::RGB(0, 0, 255);
constexpr const char* TIP =
    "Tip : Appuyez sur la touche MAJ pendant la récupération des cookies pour afficher la fenêtre de configuration.";

// toX is the last x allowed, not a right edge: 7 to 120 gives five icons at 7, 32, 57, 82 and 107.
// The vector owns them, so it has to live as long as they are to be shown.
void addCookieRow(Form& form, std::vector<std::unique_ptr<PictureBox>>& icons, int y, int fromX, int toX) {
    for (int x = fromX; x <= toX; x += 25) {
        auto icon = std::make_unique<PictureBox>(form);
        (void)icon->setPicture("biscotel.png");
        placeDialogUnits(*icon, x, y, 20, 20);
        icons.push_back(std::move(icon));
    }
}

} // namespace

// Position and size are converted apart and added as pixels, so controls of equal unit size get
// equal pixel size wherever they stand; converting the right and bottom edges could round
// differently.
void placeDialogUnits(Control& control, int x, int y, int width, int height) {
    const gfx::Point origin = dialogUnitsToPixels(x, y);
    const gfx::Point size = dialogUnitsToPixels(width, height);
    movePixels(control, {origin.x, origin.y, origin.x + size.x, origin.y + size.y});
}

void sizeDialog(Form& dialog, int width, int height) {
    (void)setWindowIcon(dialog, "biscotel.png");
    const gfx::Point size = dialogUnitsToPixels(width, height);
    dialog.setSize(size.x * TWIPS_PER_PIXEL, size.y * TWIPS_PER_PIXEL);
    dialog.setBorderStyle(BorderStyle::FixedDialog);
    // Comes after the size is set, since the centred position depends on it.
    dialog.centerOnScreen();
}

CAboutDlg::CAboutDlg()
    : m_background(*this), m_mailLink(*this), m_webLink(*this), m_ok(*this), m_icon(*this), m_title(*this), m_date(*this),
      m_description(*this), m_credit(*this), m_mailIcon(*this), m_webIcon(*this), m_lineTop(*this), m_terms(*this),
      m_lineBottom(*this) {
    registerBiscotelStrings();
    setCaption("A propos de Biscotel");
    sizeDialog(*this, 239, 156);
    // Spans the whole dialog beneath the other controls, so the mouse leaving a link for bare
    // background is what resets its colour.
    placeDialogUnits(m_background, 0, 0, 239, 156);
    m_background.onHover = [this] { leaveLinks(); };
    (void)m_icon.setPicture("biscotel.png");
    placeDialogUnits(m_icon, 7, 7, 21, 20);
    m_title.setCaption("Biscotel v1.1");
    placeDialogUnits(m_title, 36, 7, 120, 8);
    m_date.setCaption("(11/2000)");
    placeDialogUnits(m_date, 36, 16, 120, 8);
    m_description.setCaption("Pour les navigateurs Firefox et Chromium.\n"
                             "Permet de ne garder que les cookies utiles et de supprimer les autres.");
    m_description.setWordWrap(true);
    placeDialogUnits(m_description, 36, 27, 196, 24);
    m_credit.setCaption("Réalisé par Quorsoft :");
    placeDialogUnits(m_credit, 36, 55, 196, 8);
    (void)m_mailIcon.setPicture("mail.png");
    placeDialogUnits(m_mailIcon, 36, 66, 10, 10);
    // The width of 150 is provisional: OnInitDialog fits the link to its text and keeps this place
    // and height.
    placeDialogUnits(m_mailLink, 50, 67, 150, 9);
    (void)m_webIcon.setPicture("web.png");
    placeDialogUnits(m_webIcon, 36, 79, 10, 10);
    placeDialogUnits(m_webLink, 50, 80, 150, 9);
    // Two corners serve both lines: they share the x range from 7 to 232, the upper lying at y 93
    // and the lower at 128.
    const gfx::Point lineTop = dialogUnitsToPixels(7, 93), lineBottom = dialogUnitsToPixels(232, 128);
    m_lineTop.setEnds(lineTop.x * TWIPS_PER_PIXEL, lineTop.y * TWIPS_PER_PIXEL, lineBottom.x * TWIPS_PER_PIXEL,
                      lineTop.y * TWIPS_PER_PIXEL);
    m_terms.setCaption("Biscotel est gratuit. Vous pouvez le copier et le donner librement, sans le modifier "
                       "et sans le vendre. Il est fourni tel quel, sans aucune garantie.");
    m_terms.setWordWrap(true);
    placeDialogUnits(m_terms, 7, 97, 225, 28);
    m_lineBottom.setEnds(lineTop.x * TWIPS_PER_PIXEL, lineBottom.y * TWIPS_PER_PIXEL, lineBottom.x * TWIPS_PER_PIXEL,
                         lineBottom.y * TWIPS_PER_PIXEL);
    addCookieRow(*this, m_cookies, 133, 7, 120);
    m_ok.setCaption("OK");
    m_ok.setDefault(true);
    placeDialogUnits(m_ok, 182, 135, 50, 14);
    m_ok.onClick = [this] { pressOK(); };
    m_mailLink.onClick = [this] { openLink(IDS_MAIL_LINK_TARGET); };
    m_webLink.onClick = [this] { openLink(IDS_WEB_LINK_TARGET); };
    m_mailLink.onHover = [this] { hoverLink(m_mailLink); };
    m_webLink.onHover = [this] { hoverLink(m_webLink); };
}

void CAboutDlg::OnInitDialog() {
    // Each link button is exactly as wide as its text plus 3 pixels, at its place and height.
    const struct {
        LinkButton& link;
        int textId;
    } links[] = {{m_mailLink, IDS_MAIL_LINK_TEXT}, {m_webLink, IDS_WEB_LINK_TEXT}};
    for (const auto& l : links) {
        l.link.setText(ResString(l.textId));
        const int left = l.link.Left() / TWIPS_PER_PIXEL, top = l.link.Top() / TWIPS_PER_PIXEL;
        // The text has to be set first, as textWidth measures it. Left, Top and Height are in
        // twips and movePixels takes pixels, hence the divisions. A link at pixel 75 with a text
        // 120 wide ends at 75 + 120 + 3 = 198.
        movePixels(l.link, {left, top, left + l.link.textWidth() + 3, top + l.link.Height() / TWIPS_PER_PIXEL});
        l.link.setColor(gfx::GetSysColor(gfx::COLOR_WINDOWTEXT));
    }
    m_title.setFontBold(true);
}

void CAboutDlg::hoverLink(LinkButton& link) {
    // The hover call repeats while the mouse stays on the link; the rest is for a change of link.
    if (m_hovered == &link) {
        return;
    }
    link.setColor(HOVER_COLOR);
    if (m_hovered != nullptr) {
        m_hovered->setColor(gfx::GetSysColor(gfx::COLOR_WINDOWTEXT));
    }
    m_hovered = &link;
}

void CAboutDlg::leaveLinks() {
    if (m_hovered != nullptr) {
        m_hovered->setColor(gfx::GetSysColor(gfx::COLOR_WINDOWTEXT));
        m_hovered = nullptr;
    }
}

// Passes at most the first 255 bytes of the target to the shell.
void CAboutDlg::openLink(int targetId) {
    // A target that cannot be opened does nothing visible.
    (void)platform::shell::openDocument(ResString(targetId).substr(0, 255));
}

CHelpDlg::CHelpDlg() : m_text(*this, TextLines::Multi, ScrollBars::Vertical), m_ok(*this) {
    setCaption("Comment faire...");
    sizeDialog(*this, 346, 199);
    placeDialogUnits(m_text, 7, 7, 332, 158);
    m_text.setLocked(true);
    addCookieRow(*this, m_cookies, 172, 7, 240);
    m_ok.setCaption("OK");
    m_ok.setDefault(true);
    placeDialogUnits(m_ok, 289, 178, 50, 14);
    m_ok.onClick = [this] { pressOK(); };
}

void CHelpDlg::OnInitDialog() { m_text.setText(howToText()); }

ProgressDlg::ProgressDlg(const char* message)
    : m_message(*this), m_tip(*this), m_icon(*this, "biscotel.png"), m_line(*this), m_tipIcon(*this) {
    setCaption("Biscotel");
    sizeDialog(*this, 250, 78);
    // Without the control box the title bar offers no way to close the window while the work runs.
    setControlBox(false);
    // painted() asks this control, which stands for the whole window.
    placeDialogUnits(m_icon, 7, 7, 21, 20);
    m_message.setCaption(message);
    placeDialogUnits(m_message, 36, 12, 207, 10);
    const gfx::Point from = dialogUnitsToPixels(7, 34), to = dialogUnitsToPixels(243, 34);
    m_line.setEnds(from.x * TWIPS_PER_PIXEL, from.y * TWIPS_PER_PIXEL, to.x * TWIPS_PER_PIXEL, to.y * TWIPS_PER_PIXEL);
    (void)m_tipIcon.setPicture("tip.png");
    placeDialogUnits(m_tipIcon, 7, 44, 10, 10);
    m_tip.setCaption(TIP);
    m_tip.setWordWrap(true);
    placeDialogUnits(m_tip, 24, 42, 219, 30);
}

CScanProgressDlg::CScanProgressDlg() : ProgressDlg("Récupération des informations sur les cookies en cours...") {}

CDeleteProgressDlg::CDeleteProgressDlg() : ProgressDlg("Suppression des cookies sélectionnés...") {}

} // namespace biscotel
