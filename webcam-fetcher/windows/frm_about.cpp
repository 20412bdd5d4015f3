/*
 * Builds a fixed-size black dialog from three stacked text controls and an OK button. The
 * constructor sets sizes, fonts and the unchanging texts; OnInitDialog centres the dialog over its
 * owner and fills in the version lines. The owner is kept as a plain pointer, so it must outlive
 * the dialog.
 */
#include "webcam-fetcher/windows/frm_about.h"

#include "webcam-fetcher/windows/centre.h"

namespace snapwell {

namespace ui = platform::ui;
using platform::gfx::RGB;

namespace {
constexpr int TPP = ui::TWIPS_PER_PIXEL;
constexpr platform::gfx::Color BLACK = RGB(0, 0, 0);
} // namespace

TFrmAbout::TFrmAbout(ui::Form* owner) : m_owner(owner) {
    setCaption("About..");
    setBorderStyle(ui::BorderStyle::FixedSingle);
    setBackColor(0x000000);
    setMinButton(false);
    setMaxButton(false);
    setSize(378 * TPP, 308 * TPP);
    // Takes pixels and converts them to twips. The three bands join without gaps: 0 to 53, 53 to
    // 117, 117 to 265. A changed height means moving the bands below it.
    const auto setUp = [](TScrollText& text, int top, int height) {
        text.Move(0, top * TPP, 378 * TPP, height * TPP);
        text.setColor(BLACK);
        text.setAlignment(taCenter);
    };
    setUp(ScrollText1, 0, 53);
    // The title's whole line (characters, leading and the lowered edge) fits the 53 pixels.
    ScrollText1.setFont("Times New Roman", 42, 16744576);
    ScrollText1.setTextStyle(tsLowered);
    ScrollText1.setItems({"Snap Well"});
    setUp(ScrollText2, 53, 64);
    ScrollText2.setFont("Times New Roman", 16, RGB(255, 255, 255));
    ScrollText2.setTextStyle(tsShaddow);
    setUp(ScrollText3, 117, 148);
    ScrollText3.setFont("Times New Roman", 13, 3979250);
    ScrollText3.setItems({"Fetches the still pictures of web cameras,", "on demand or on a countdown,",
                          "keeps the new ones and drops duplicates.", "",
                          "Settings: Snapwell.ini in the data folder", "Errors: errorlog.txt beside it"});
    OKButton.setCaption("&OK!");
    OKButton.setDefault(true);
    // Centred in the 378 pixels: (378 - 80) / 2 = 149.
    OKButton.Move(149 * TPP, 272 * TPP, 80 * TPP, 28 * TPP);
    OKButton.onClick = [this] { EndDialog(ui::IDOK); };
}

void TFrmAbout::OnInitDialog() {
    // Without an owner the dialog's position is left as it is.
    if (m_owner != nullptr) {
        centreOver(*this, *m_owner);
    }
    ScrollText2.setItems({});
    ScrollText2.setItems({"Version v0.14", "", "A web-cam snapshot fetcher"});
}

} // namespace snapwell
