#pragma once
// The windows of the running mail server, by name. Each entry makes its window on first use and
// owns it, so that a window can load, show or unload another (the main window the scheduler, the
// scheduler the link window, the link window the provider session, the login window the control
// panel ...) without any global variable and without every program listing every window. A test
// may put a window of its own into an entry instead (entry = &window); that window stays the
// test's.

#include "platform/ui/form.h"

#include <memory>

namespace mail {

struct ServerContext;
struct MailForms;
class frmMain;
class frmAppTimer;
class frmRASDial;
class frmISPClient;
class frmLogin;
class frmAdmin;
class frmAbout;
class frmOptions;
class frmSecurity;
class frmSplash;
class frmSchedule;
class frmAbsoluteSch;
class frmDialOpt;
class frmDUNConnection;
class frmPOP3;
class frmAddPOP3;
class frmSMTP;

// One window of the table. `->` makes the window when it does not exist yet (the window's
// header must be included there); testing the entry tells whether it exists.
template <typename T>
class FormEntry final {
public:
    explicit FormEntry(MailForms& forms) : m_forms(forms) {}
    FormEntry(const FormEntry&) = delete;
    FormEntry& operator=(const FormEntry&) = delete;

    // Puts a window made elsewhere into the entry; it is not owned.
    FormEntry& operator=(T* form) {
        m_owned.reset();
        m_form = form;
        return *this;
    }
    T& get() {
        if (m_form == nullptr) {
            auto made = std::make_unique<T>(m_forms);
            m_form = made.get();
            m_owned = std::move(made);
        }
        return *m_form;
    }
    T* operator->() { return &get(); }
    T& operator*() { return get(); }
    explicit operator bool() const { return m_form != nullptr; }
    T* existing() const { return m_form; }

private:
    MailForms& m_forms;
    T* m_form = nullptr;
    std::unique_ptr<platform::ui::Form> m_owned;
};

// Failed administrator password checks of this run (the login window and the menu lock window
// count together); the third failure ends the program.
struct LoginFailures {
    int count = 0;
};

struct MailForms {
    explicit MailForms(ServerContext& context) : ctx(context) {}
    MailForms(const MailForms&) = delete;
    MailForms& operator=(const MailForms&) = delete;

    ServerContext& ctx;
    LoginFailures loginFailures;
    // Destroyed from the last entry up: the administration windows first, the main window last.
    FormEntry<frmMain> main{*this};
    FormEntry<frmAppTimer> appTimer{*this};
    FormEntry<frmRASDial> rasDial{*this};
    FormEntry<frmISPClient> ispClient{*this};
    FormEntry<frmLogin> login{*this};
    FormEntry<frmAdmin> admin{*this};
    FormEntry<frmAbout> about{*this};
    FormEntry<frmOptions> options{*this};
    FormEntry<frmSecurity> security{*this};
    FormEntry<frmSplash> splash{*this};
    FormEntry<frmSchedule> schedule{*this};
    FormEntry<frmAbsoluteSch> absoluteSch{*this};
    FormEntry<frmDialOpt> dialOpt{*this};
    FormEntry<frmDUNConnection> dunConnection{*this};
    FormEntry<frmPOP3> pop3{*this};
    FormEntry<frmAddPOP3> addPop3{*this};
    FormEntry<frmSMTP> smtp{*this};
};

} // namespace mail
