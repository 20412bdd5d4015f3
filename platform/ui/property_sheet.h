#pragma once
// Property sheets and wizards. A page is a form with its own controls; a sheet shows its pages
// as tabs with OK, Cancel, Apply and Help, or, in wizard mode, one page at a time with Back, Next,
// Finish and Cancel under a header (title, subtitle and header picture) or, for exterior pages
// (welcome and completion), beside a watermark picture. Pages are set up (Form_Load) when first
// shown and unloaded when the sheet ends, so each run starts from their members.

#include "platform/gfx/painter.h"
#include "platform/ui/window.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform::ui {

class PropertySheet;

// Wizard button flags of SetWizardButtons.
enum WizardButtons : int { PSWIZB_BACK = 1, PSWIZB_NEXT = 2, PSWIZB_FINISH = 4, PSWIZB_DISABLEDFINISH = 8 };

class PropertyPage : public Form {
public:
    explicit PropertyPage(std::string_view caption = {});
    ~PropertyPage() override;

    // A changed page enables Apply; Apply (or OK) applies it and clears the mark.
    void SetModified(bool changed = true);
    bool isModified() const { return m_modified; }
    PropertySheet* sheet() const { return m_sheet; }

    void setHeaderTitle(std::string_view title) { m_headerTitle = title; }
    void setHeaderSubTitle(std::string_view subtitle) { m_headerSubTitle = subtitle; }
    std::string headerTitle() const { return m_headerTitle; }
    std::string headerSubTitle() const { return m_headerSubTitle; }
    // Exterior wizard pages show the watermark instead of the header.
    void setHideHeader(bool hide) { m_hideHeader = hide; }
    bool hidesHeader() const { return m_hideHeader; }

protected:
    friend class PropertySheet;
    // Runs when the page is first shown in a run of its sheet.
    virtual void OnInitDialog() {}
    // The page is about to be shown; false leaves it out (a wizard goes on to the next one).
    virtual bool OnSetActive() { return true; }
    // The page is about to be left (page change, OK, Apply); false keeps it (invalid input).
    virtual bool OnKillActive() { return true; }
    // Apply or OK: take the page's values; false keeps the sheet open on this page.
    virtual bool OnApply() { return true; }
    virtual void OnCancel() {}
    // Cancel asks the active page first; false keeps the sheet open.
    virtual bool OnQueryCancel() { return true; }
    virtual bool OnWizardNext() { return true; }
    virtual bool OnWizardBack() { return true; }
    virtual bool OnWizardFinish() { return true; }
    virtual void OnHelp() {}

private:
    void Form_Load() final { OnInitDialog(); }
    PropertySheet* m_sheet = nullptr;
    bool m_modified = false;
    bool m_hideHeader = false;
    std::string m_headerTitle;
    std::string m_headerSubTitle;
};

enum class SheetButton { OK, Cancel, Apply, Help, Back, Next, Finish };

class PropertySheet : public Dialog {
public:
    explicit PropertySheet(std::string_view caption = {});
    ~PropertySheet() override;

    void AddPage(PropertyPage& page);
    int pageCount() const;
    PropertyPage& page(int index) const;
    int activeIndex() const;
    PropertyPage* activePage() const;
    // Shows the page (its OnSetActive runs; the active one's OnKillActive first). False when
    // the active page refused to be left or the page refused to be shown. Before the sheet runs,
    // it chooses the start page.
    bool SetActivePage(int index);

    void SetWizardMode();
    bool isWizard() const;
    void SetWizardButtons(int flags);
    void setWatermark(const gfx::Picture& picture);
    void setHeaderPicture(const gfx::Picture& picture);
    void setHelpButton(bool shown);
    // Sheets whose pages take effect only at OK show no Apply button (shown by default).
    void setApplyButton(bool shown);
    // The start page of the next run.
    void setStartPage(int index);

    // The buttons as a person presses them (tests and the sheet's own buttons).
    void press(SheetButton button);
    bool isButtonEnabled(SheetButton button) const;
    bool isButtonShown(SheetButton button) const;

    // Runs on Apply and on OK after the pages applied (the program copies page members somewhere).
    std::function<void()> onApply;

    struct Impl;

protected:
    void OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnDestroy() override;

private:
    void refreshButtons();
    bool showPage(int index);
    bool applyPages();
    std::unique_ptr<Impl> m_sheet;
};

} // namespace platform::ui
