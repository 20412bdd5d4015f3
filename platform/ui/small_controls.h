#pragma once
// The small controls of MFC- and VCL-shaped windows: slider, spin edit, digits-only and masked
// edits, a progress bar with a 32-bit range and a labelled variant, tab pages holding forms, an
// animation control playing a row of pictures, and a splash window.

#include "platform/gfx/painter.h"
#include "platform/ui/custom_control.h"
#include "platform/ui/form.h"
#include "platform/ui/list_view.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {

enum class SliderOrientation { Horizontal, Vertical };

class Slider final : public Control {
public:
    explicit Slider(Form& form, SliderOrientation orientation = SliderOrientation::Horizontal);
    void SetRange(int min, int max);
    int GetRangeMin() const;
    int GetRangeMax() const;
    // Kept inside the range; raises onScroll as a drag would.
    void SetPos(int position);
    int GetPos() const;
    void SetTicFreq(int frequency);
    std::function<void()> onScroll;
};

// A number edit with up and down arrows.
class SpinEdit final : public Control {
public:
    explicit SpinEdit(Form& form);
    void SetRange(int min, int max);
    void SetPos(int value);
    int GetPos() const;
    std::function<void()> onChange;
};

// A text edit that takes only the digits 0-9 (typed or pasted); Text may be empty.
class NumericEdit final : public Control {
public:
    explicit NumericEdit(Form& form);
    std::string Text() const;
    // Characters that are not digits are dropped.
    void setText(std::string_view text);
    // The number, or fallback when the text is empty or too long for 32 bits.
    int value(int fallback = 0) const;
    void setMaxLength(int characters);
    std::function<void()> onChange;
};

// An edit with an input mask ("000.000.000.000;1;_": 0 a digit, 9 a digit or blank, L a letter,
// l a letter or blank, A a letter or digit, a one or blank, C any character, c any or blank,
// a backslash before a literal; the last field after ';' is the blank character) or, with a password
// character, hidden text.
// The edit mask in the form the widget understands (exposed for tests).
std::string toWidgetMask(std::string_view mask);

class MaskedEdit final : public Control {
public:
    explicit MaskedEdit(Form& form);
    void setMask(std::string_view mask);
    void setPasswordChar(bool hidden);
    std::string Text() const;
    void setText(std::string_view text);
    // True when every required position of the mask is filled.
    bool complete() const;
    std::function<void()> onChange;
};

// Progress over a 32-bit range (lower..upper, both signed).
class ProgressBar final : public Control {
public:
    explicit ProgressBar(Form& form);
    void SetRange32(std::int32_t lower, std::int32_t upper);
    // Returns the former position.
    std::int32_t SetPos(std::int32_t position);
    std::int32_t GetPos() const;
    std::int32_t lower() const { return m_lower; }
    std::int32_t upper() const { return m_upper; }
    // Position as a share of the range, 0 to 1000 (no overflow for any 32-bit range).
    int permille() const;

private:
    std::int32_t m_lower = 0;
    std::int32_t m_upper = 100;
    std::int32_t m_pos = 0;
};

// A progress bar that draws itself with a centred text (its label, or the percentage when the
// label is empty) whose colour changes where the bar covers it.
class LabelledProgressBar final : public CustomControl {
public:
    explicit LabelledProgressBar(Form& form);
    void SetRange32(std::int32_t lower, std::int32_t upper);
    std::int32_t SetPos(std::int32_t position);
    std::int32_t GetPos() const { return m_pos; }
    void setLabel(std::string_view text);
    std::string label() const { return m_label; }
    // Returns the former colour.
    gfx::Color SetBarColour(gfx::Color colour);
    gfx::Color SetBgColour(gfx::Color colour);
    gfx::Color SetTextColour(gfx::Color colour);
    // The filled width in pixels for the control's width now.
    int filledWidth() const;
    // The text shown.
    std::string shownText() const;

protected:
    void OnPaint(gfx::Painter& painter, const gfx::Rect& dirty) override;

private:
    std::int32_t m_lower = 0;
    std::int32_t m_upper = 100;
    std::int32_t m_pos = 0;
    std::string m_label;
    gfx::Color m_bar = gfx::RGB(0, 0, 128);
    gfx::Color m_background = gfx::RGB(240, 240, 240);
    gfx::Color m_text = gfx::RGB(0, 0, 128);
    gfx::Color m_textOnBar = gfx::RGB(255, 255, 255);
};

// Tabs, each showing a form (a page) under it.
class TabPages final : public Control {
public:
    explicit TabPages(Form& form);
    ~TabPages() override;
    int addPage(Form& page, std::string_view caption);
    int pageCount() const;
    int currentIndex() const;
    // Shows the page and raises onChange.
    void setCurrentIndex(int index);
    std::string pageCaption(int index) const;
    std::function<void()> onChange;
};

// Plays a row of pictures (frames) in a loop, one per interval.
class AnimationControl final : public Control {
public:
    explicit AnimationControl(Form& form);
    ~AnimationControl() override;
    // Frames of an image list (not owned).
    void Open(const ImageList& frames, int milliseconds);
    // Plays from..to (-1: the last frame), repeat times (-1: without end); false without frames.
    bool Play(int from = 0, int to = -1, int repeat = -1);
    void Stop();
    void Close();
    bool isPlaying() const;
    int currentFrame() const;
    // Shows the next frame now (what the timer does).
    void step();

private:
    void formUnloaded() override;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A picture shown without a title bar over (centred on) an owner form, or the screen, until a
// time has passed, a key is pressed or a mouse button is clicked anywhere in the program; that
// key, or a click on the splash, is swallowed, and a click elsewhere goes on to its target.
class SplashWindow final {
public:
    SplashWindow();
    ~SplashWindow();
    SplashWindow(const SplashWindow&) = delete;
    SplashWindow& operator=(const SplashWindow&) = delete;
    void show(const gfx::Picture& picture, int milliseconds, Form* owner = nullptr);
    void hide();
    bool isShown() const;
    std::function<void()> onHidden;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform::ui
