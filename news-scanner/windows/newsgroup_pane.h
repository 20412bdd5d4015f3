#pragma once
// The "Newsgroups" pane: the current server with New, Edit and Remove, a find box, the "List:"
// choice, the all-groups and chosen-groups lists, Subscribe and Unsubscribe.

#include "news-scanner/scanner/scan_engine.h"
#include "news-scanner/windows/newsgroup_choice.h"
#include "platform/ui/commands.h"
#include "platform/ui/controls.h"
#include "platform/ui/list_view.h"
#include "platform/ui/messages.h"
#include "platform/ui/window.h"

#include <string>

namespace pixhaul {

// What the pane needs of the main frame.
class NewsgroupPaneHost {
public:
    virtual ~NewsgroupPaneHost() = default;
    virtual scanner::CScanEngine& engine() = 0;
    virtual int& subscribedCount() = 0;
    virtual void setLogon(const std::string& user, const std::string& password) = 0;
    virtual void updateCommandStates() = 0;
    // False where nobody can answer a dialog (no display): the pane then opens no server dialog
    // by itself.
    virtual bool interactive() const = 0;
};

class CNewsgroupPane final : public platform::ui::Form {
public:
    explicit CNewsgroupPane(NewsgroupPaneHost& host);
    ~CNewsgroupPane() override;

    // Threaded: the fill runs from the event loop once the frame is up. Otherwise it runs now.
    void Refill(bool threaded);
    void StopFiller();
    void EnablePane(bool enable);
    void FocusServerBox();
    void ChangeServer(int index);
    void RunFind();
    void ShowListChoice();
    void ToggleSubscription(platform::ui::ListView& view, int row);
    void SubscribeShown(bool subscribe);
    void SubscribeSelected(bool subscribe);
    void NewServer();
    void EditServer();
    void RemoveServer();
    platform::ui::ListView& visibleList() { return allGroups.Visible() ? allGroups : chosenGroups; }

    platform::ui::Label serverLabel;
    platform::ui::ComboBox servers;
    platform::ui::CommandButton newButton;
    platform::ui::CommandButton editButton;
    platform::ui::CommandButton removeButton;
    platform::ui::Label findLabel;
    platform::ui::ComboBox find;
    platform::ui::CommandButton search;
    platform::ui::Label listLabel;
    platform::ui::ComboBox listChoice;
    platform::ui::ListView allGroups;
    platform::ui::ListView chosenGroups;
    platform::ui::CommandButton subscribe;
    platform::ui::CommandButton unsubscribe;
    platform::ui::TimerSet timers;

private:
    void Form_Load() override;
    void Fill();
    void fillServerBox();
    void showChosen(const std::vector<int>& indexes);
    void setSubscribed(platform::ui::ListView& view, int row, bool subscribe);
    void contextMenu(platform::ui::ListView& view, int row);

    NewsgroupPaneHost& m_host;
    platform::ui::ImageList m_images;
    platform::ui::MessageReceiver m_receiver;
    platform::ui::CommandRouter m_menuRouter;
    platform::ui::CommandMap m_menuCommands;
    platform::ui::CommandMenu m_contextMenu;
    bool m_fillPending = false;
    bool m_changingChoice = false;
};

} // namespace pixhaul
