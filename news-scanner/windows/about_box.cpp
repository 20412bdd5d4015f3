/*
 * Builds and runs the About dialog. The constructor places the controls and loads all pictures, so
 * nothing moves until OnInitDialog shows the first icon, starts the animation and sets the timer.
 * Each tick of that timer reaches nextIcon through the callback given to m_timers. OnDestroy ends
 * both the timer and the animation.
 */
#include "news-scanner/windows/about_box.h"

#include "news-scanner/windows/texts.h"
#include "news-scanner/windows/tool_images.h"

#include <cstdio>

namespace pixhaul {

namespace ui = platform::ui;
namespace gfx = platform::gfx;

namespace {

constexpr int PX = ui::TWIPS_PER_PIXEL;
constexpr int TIMER_ICON = 1;
constexpr int ICON_MS = 1000;
constexpr int ANIMATION_FRAMES = 4;
constexpr int ANIMATION_MS = 150;

} // namespace

void PictureControl::setPicture(gfx::Picture picture) {
    m_picture = std::move(picture);
    Invalidate();
}

void PictureControl::OnPaint(gfx::Painter& painter, const gfx::Rect&) {
    const gfx::Point size = clientSize();
    // Painting the background first leaves a plain dialog face when no picture is set.
    painter.fillRect({0, 0, size.x, size.y}, gfx::GetSysColor(gfx::COLOR_BTNFACE));
    if (!m_picture.empty()) {
        painter.drawPicture({0, 0, size.x, size.y}, m_picture);
    }
}

CAboutBox::CAboutBox(bool hasOwner)
    : bitmap(*this), name(*this), icon(*this), version(*this), legal(*this), animation(*this), ok(*this),
      m_hasOwner(hasOwner), m_frames(80, 60), m_timers([this](int id) {
          if (id == TIMER_ICON) {
              nextIcon();
          }
      }) {
    setBorderStyle(ui::BorderStyle::FixedDialog);
    setSize(400 * PX, 225 * PX);
    bitmap.Move(10 * PX, 10 * PX, 96 * PX, 200 * PX);
    bitmap.setPicture(aboutBitmap());
    name.setCaption(texts::PRODUCT);
    name.setFontBold(true);
    name.Move(120 * PX, 14 * PX, 150 * PX, 20 * PX);
    icon.Move(280 * PX, 10 * PX, 32 * PX, 32 * PX);
    version.Move(120 * PX, 38 * PX, 150 * PX, 18 * PX);
    legal.setWordWrap(true);
    legal.setCaption(texts::LEGAL_NOTICE);
    legal.Move(120 * PX, 60 * PX, 270 * PX, 84 * PX);
    // 60 x 43 dialog units hold the 80 x 60 picture.
    animation.Move(120 * PX, 152 * PX, 80 * PX, 60 * PX);
    ok.setCaption("OK");
    ok.setDefault(true);
    ok.setCancel(true);
    ok.Move(315 * PX, 187 * PX, 75 * PX, 25 * PX);
    ok.onClick = [this] { pressOK(); };
    // Index 0 is the program's icon and 1 to 4 are the animation frames, the range iconShown
    // reports.
    m_icons.push_back(programIcon(32));
    for (int i = 0; i < ANIMATION_FRAMES; ++i) {
        m_icons.push_back(animationFrame(i, 32));
        m_frames.add(aboutAnimationFrame(i));
    }
}

// The timer callback holds this, so no timer may outlive the dialog, even if OnDestroy never ran.
CAboutBox::~CAboutBox() { m_timers.KillAll(); }

void CAboutBox::OnInitDialog() {
    centerOnScreen();
    m_icon = 0;
    icon.setPicture(m_icons[0]);
    char text[32];
    // snprintf cuts the text to 31 characters and keeps it terminated.
    std::snprintf(text, sizeof text, texts::VERSION_FORMAT, texts::VERSION);
    version.setCaption(text);
    animation.Open(m_frames, ANIMATION_MS);
    animation.Play(0, -1, -1);
    if (!m_hasOwner) {
        setCaption(texts::PRODUCT);
        ui::setAlwaysOnTop(*this, true);
    }
    m_timers.SetTimer(TIMER_ICON, ICON_MS);
}

void CAboutBox::OnDestroy() {
    m_timers.KillAll();
    animation.Stop();
}

void CAboutBox::nextIcon() {
    // After the last icon it wraps round: with five icons, (4 + 1) % 5 is 0.
    m_icon = (m_icon + 1) % static_cast<int>(m_icons.size());
    icon.setPicture(m_icons[static_cast<std::size_t>(m_icon)]);
}

} // namespace pixhaul
