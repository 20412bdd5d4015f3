#pragma once
// The windows of the running mail server, by name. The program makes each window once, fills
// this table and hands it to every window, so that a window can load, show or unload another
// (the main window the scheduler, the scheduler the link window, the link window the provider
// session, the login window the control panel ...) without any global variable.

namespace mail {

struct ServerContext;
class frmMain;
class frmAppTimer;
class frmRASDial;
class frmISPClient;
class frmLogin;
class frmAdmin;
class frmAbout;

struct MailForms {
    explicit MailForms(ServerContext& context) : ctx(context) {}
    ServerContext& ctx;
    frmMain* main = nullptr;
    frmAppTimer* appTimer = nullptr;
    frmRASDial* rasDial = nullptr;
    frmISPClient* ispClient = nullptr;
    frmLogin* login = nullptr;
    frmAdmin* admin = nullptr;
    frmAbout* about = nullptr;
};

} // namespace mail
