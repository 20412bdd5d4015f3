#pragma once
// What the cookie cleaner decides, apart from its windows: the start-up gathering and the quiet
// start, the cache scan that fills the new list and ties the listed cookies to cache entries,
// the deletion of the listed cookies, the moves between the lists, emptying and removing,
// viewing a cookie, the count labels, tool tips and context-menu states. The windows forward
// their events here and show the lists; the progress windows, the Shift key and the clock come
// in through CleanerHost.

#include "cookie-cleaner/core/cookie_list.h"
#include "cookie-cleaner/core/cookie_list_store.h"

#include <string>
#include <string_view>
#include <vector>

namespace platform::urlcache {
class UrlCache;
}

namespace biscotel {

enum class ProgressKind { Gathering, Deleting };

// What the decisions need from the program's windows and the machine.
class CleanerHost {
public:
    virtual ~CleanerHost() = default;
    // Creates the progress window (modeless, no parent), shows and paints it at once, focuses it.
    virtual void showProgress(ProgressKind kind) = 0;
    virtual void closeProgress(ProgressKind kind) = 0;
    // Whether Shift was pressed since the previous query (the query clears it).
    virtual bool shiftPressedSinceLastQuery() = 0;
    // Calendar time in whole seconds.
    virtual long long nowSeconds() = 0;
    // One short pause of a wait; no window event is handled during it.
    virtual void pause() = 0;
    // Tells the user something that went other than asked (a running browser kept its cookies).
    virtual void tell(const std::string& text) = 0;
};

// Control ids of the main dialog that the decisions name.
namespace control {
inline constexpr int EMPTY_KEEP = 9;
inline constexpr int REFRESH = 10;
inline constexpr int KEEP_LIST = 1000;
inline constexpr int NEW_LIST = 1001;
inline constexpr int DELETE_LIST = 1002;
inline constexpr int EMPTY_DELETE = 1011;
} // namespace control

// How long a progress window stays at least, counted in whole seconds of the clock.
inline constexpr long long PROGRESS_WAIT_SECONDS = 2;

class CookieCleaner final {
public:
    CookieCleaner(platform::urlcache::UrlCache& cache, const CookieListStore& store, CleanerHost& host);

    CookieLists& lists() { return m_lists; }
    const CookieLists& lists() const { return m_lists; }

    enum class StartOutcome {
        ShowDialog,   // the main dialog opens
        EndQuietly,   // the listed cookies were deleted; the dialog ends as Cancel, unseen
        EndNoCookies, // the cache holds no cookie: the program ends
    };
    // The start-up work: gathering window, both lists from the registry, the scan, the wait of
    // the gathering window, then the quiet start when nothing is new, Shift was not pressed and
    // the command line is empty.
    StartOutcome gatherCookies(std::string_view commandLine);

    // Rebuilds the new list and the file list and ties the keep and delete entries to the cache
    // entries found. False when no enumeration could start (no cookie in the cache): the program
    // then ends.
    bool scanCookieCache();

    // Deletes from the cache every delete-list cookie the last scan found, with the deleting
    // window standing for the wait; nothing at all when none is present. A store whose browser
    // runs keeps its cookies, and the user is told which browser's cookies were kept.
    void deleteCookies();

    // The start without a display, where nobody can answer the dialog: both lists are read, the
    // cache scanned and the listed cookies deleted, with no window and no wait. Returns the new
    // cookies (for the caller to report); nothing is decided about them.
    struct HeadlessOutcome {
        bool cached = false;             // the cache held cookies
        std::vector<std::string> fresh;  // the new cookies' names
        std::vector<std::string> notices; // what the user was told (running browsers)
        std::vector<std::string> unreadable; // the stores that could not be read, each with why
    };
    HeadlessOutcome headlessStart();

    // OK: writes both lists, then deletes the listed cookies.
    void ok();

    // Moves the source's selected entries the target does not hold yet (ignoring case), keeping
    // their file indices.
    void moveSelected(ListId from, ListId to);
    void selectAll(ListId id) { m_lists.list(id).selectAll(); }
    bool canMove(ListId from) const { return m_lists.list(from).hasSelection(); }

    // Empties a list and scans again, so its cookies still cached come back as new. False when
    // the cache has no cookie left (the program ends).
    bool emptyList(ListId id);

    // "Effacer de cette liste": drops the selected absent cookies, sends the rest back to the new list.
    void removeFromList(ListId id);

    enum class ViewResult { Opened, NotFound, NoCache };
    // Opens the cookie's view file with the user's program for it; NotFound calls for a beep.
    ViewResult viewCookie(std::string_view name);

    // The count label of a list ("à conserver : (3)").
    std::string countText(ListId id) const;

    struct MenuState {
        bool viewEnabled;
        bool removeEnabled;
    };
    MenuState contextMenuState(ListId id, std::size_t index) const;

    // The tool tip of a control of the main dialog ("" for none).
    static std::string toolTipText(int controlId);

    // "Firefox est ouvert : ..." for the browsers whose stores a deletion left alone.
    static std::string keptByRunningBrowsers(const std::vector<std::string>& browsers);

    // The stores the last scan could not read, each named with why ("/…/cookies.sqlite (the file
    // is cut short)"), and the text that tells the user of them ("" for none).
    std::vector<std::string> unreadableStores() const;
    static std::string unreadableText(const std::vector<std::string>& stores);

private:
    void waitFrom(long long start);
    // The deletion itself; returns what was told to the user.
    std::vector<std::string> deleteListed();

    platform::urlcache::UrlCache& m_cache;
    const CookieListStore& m_store;
    CleanerHost& m_host;
    CookieLists m_lists;
};

// What a start without a display says on standard error about the new cookies and the stores
// that could not be read ("" when none), and its exit status: 0 when nothing is new, every store
// could be read and every listed cookie present could be deleted, 1 otherwise.
std::string headlessReport(const CookieCleaner::HeadlessOutcome& outcome);
int headlessExitCode(const CookieCleaner::HeadlessOutcome& outcome);

} // namespace biscotel
