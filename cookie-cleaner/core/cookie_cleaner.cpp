/*
 * Sorts the browsers' cached cookies into new, kept and to-be-deleted names, and removes the last
 * group from the stores. A scan compares the cache with the two saved lists and ties each cookie
 * it takes in to an index into one shared list of view files. Deletion, the context menu and
 * removal from a list all read that index, so a scan has to come before them. An interactive start
 * wraps this in progress windows with a minimum wait, while a start without a display runs the
 * same scan and deletion with neither.
 */
#include "cookie-cleaner/core/cookie_cleaner.h"

#include "cookie-cleaner/core/biscotel_strings.h"
#include "platform/core/text.h"
#include "platform/resources/resources.h"
#include "platform/shell/shell.h"
#include "platform/urlcache/url_cache.h"

#include <algorithm>
#include <memory>

namespace biscotel {

using platform::resources::ResString;

namespace {

// Replaces the first "%d" only: "(%d)" with 3 gives "(3)". A text without the marker comes back
// unchanged.
std::string formatCount(int formatId, std::size_t count) {
    std::string text = ResString(formatId);
    if (const auto at = text.find("%d"); at != std::string::npos) {
        text.replace(at, 2, std::to_string(count));
    }
    return text;
}

// How the user knows the browser that owns a store.
std::string browserName(platform::urlcache::BrowserKind kind) {
    switch (kind) {
    case platform::urlcache::BrowserKind::Firefox:
        return "Firefox";
    case platform::urlcache::BrowserKind::Chromium:
        return "Chromium";
    case platform::urlcache::BrowserKind::Unknown:
        break;
    }
    // Reached for Unknown; the phrase is capitalised because it can open the sentence built by
    // keptByRunningBrowsers.
    return "Un navigateur";
}

bool hasPrefixIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && platform::equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

} // namespace

CookieCleaner::CookieCleaner(platform::urlcache::UrlCache& cache, const CookieListStore& store, CleanerHost& host)
    : m_cache(cache), m_store(store), m_host(host) {
    // Later methods look up the cookie prefix and the labels with ResString, so the strings are
    // registered before any of them can run.
    registerBiscotelStrings();
}

// The clock counts whole seconds, so the real wait is more than one and at most two seconds: a
// start late in second 100 still ends when 102 begins.
void CookieCleaner::waitFrom(long long start) {
    while (m_host.nowSeconds() < start + PROGRESS_WAIT_SECONDS) {
        m_host.pause();
    }
}

// The gathering window also stays open over a quiet deletion, so the two waits add up: begun at
// second 0, the deletion starts at 2 and both windows close at 4.
CookieCleaner::StartOutcome CookieCleaner::gatherCookies(std::string_view commandLine) {
    m_host.showProgress(ProgressKind::Gathering);
    const long long start = m_host.nowSeconds();
    // Both lists are loaded before the scan, which would otherwise take every cookie for a new
    // one.
    m_store.loadDeleteList(m_lists.remove);
    m_store.loadKeepList(m_lists.keep);
    const bool cached = scanCookieCache();
    if (const auto unreadable = unreadableStores(); !unreadable.empty()) {
        m_host.tell(unreadableText(unreadable));
    }
    waitFrom(start);
    StartOutcome outcome = cached ? StartOutcome::ShowDialog : StartOutcome::EndNoCookies;
    // The tests run left to right, so the Shift query, which resets its flag, is made only when
    // cookies exist and none is new.
    if (cached && m_lists.fresh.empty() && !m_host.shiftPressedSinceLastQuery() && commandLine.empty()) {
        deleteCookies();
        outcome = StartOutcome::EndQuietly;
    }
    m_host.closeProgress(ProgressKind::Gathering);
    return outcome;
}

// Leaves each cookie either in the new list or tied to its listed entry. Listed names that the
// cache lacks keep NO_FILE.
bool CookieCleaner::scanCookieCache() {
    m_lists.fresh.clear();
    m_lists.files.clear();
    // The file list is rebuilt from zero, so an index left from an earlier scan would point at
    // some other cookie's file.
    m_lists.keep.clearFileIndices();
    m_lists.remove.clearFileIndices();
    const std::string prefix = ResString(IDS_COOKIE_PREFIX);
    platform::urlcache::UrlCacheEntryInfo entry;
    auto find = m_cache.findFirstUrlCacheEntry(prefix, entry);
    if (!find) {
        return false;
    }
    do {
        if (entry.localFileName.empty() || !hasPrefixIgnoringCase(entry.sourceUrlName, prefix)) {
            // In a do-while loop, continue jumps to the condition, so the next entry is still
            // fetched.
            continue;
        }
        // Taken before the push, the size is the position the file is about to get.
        const int fileIndex = static_cast<int>(m_lists.files.size());
        m_lists.files.push_back(entry.localFileName);
        std::string name = entry.sourceUrlName.substr(prefix.size());
        const auto kept = m_lists.keep.findExact(name);
        const auto deleted = m_lists.remove.findExact(name);
        if (!kept && !deleted) {
            m_lists.fresh.add(std::move(name), fileIndex);
            continue;
        }
        // A name held by both lists gets the index in both, hence two separate tests.
        if (kept) {
            m_lists.keep.setFileIndex(*kept, fileIndex);
        }
        if (deleted) {
            m_lists.remove.setFileIndex(*deleted, fileIndex);
        }
    } while (m_cache.findNextUrlCacheEntry(**find, entry));
    return true;
}

void CookieCleaner::deleteCookies() {
    if (!m_lists.remove.anyPresent()) {
        return;
    }
    // The clock is read before the window opens, so time spent deleting counts towards the wait.
    const long long start = m_host.nowSeconds();
    m_host.showProgress(ProgressKind::Deleting);
    (void)deleteListed();
    waitFrom(start);
    m_host.closeProgress(ProgressKind::Deleting);
}

// Shared by the windowed and the headless path. Returns at most one notice, which the host has
// already been told.
std::vector<std::string> CookieCleaner::deleteListed() {
    const std::string prefix = ResString(IDS_COOKIE_PREFIX);
    // The two vectors run in parallel: names[i] belongs to fileIndices[i], and the report's
    // results are read in the same order.
    std::vector<std::string> names;
    std::vector<int> fileIndices;
    for (const auto& e : m_lists.remove.entries()) {
        if (e.fileIndex != NO_FILE) {
            names.push_back(prefix + e.name);
            fileIndices.push_back(e.fileIndex);
        }
    }
    if (names.empty()) {
        return {};
    }
    // Every store read once and written in one transaction.
    const platform::urlcache::DeletionReport report = m_cache.deleteUrlCacheEntries(names);
    for (std::size_t i = 0; i < names.size(); ++i) {
        // A store in use keeps the entry; its view file then stays too.
        const auto file = static_cast<std::size_t>(fileIndices[i]);
        if (report.results[i] && file < m_lists.files.size()) {
            (void)m_cache.deleteViewFile(m_lists.files[file]);
        }
    }
    std::vector<std::string> browsers;
    for (const auto& store : report.storesInUse) {
        const std::string name = browserName(store.kind);
        // Several stores can belong to one browser; two Firefox profiles in use still give a
        // single "Firefox".
        if (std::find(browsers.begin(), browsers.end(), name) == browsers.end()) {
            browsers.push_back(name);
        }
    }
    if (browsers.empty()) {
        return {};
    }
    const std::string notice = keptByRunningBrowsers(browsers);
    m_host.tell(notice);
    return {notice};
}

std::string CookieCleaner::keptByRunningBrowsers(const std::vector<std::string>& browsers) {
    std::string named;
    for (std::size_t i = 0; i < browsers.size(); ++i) {
        // The last name is joined with " et " and the earlier ones with commas: three browsers
        // read "A, B et C", two read "A et B".
        named += (i == 0 ? "" : i + 1 == browsers.size() ? " et " : ", ") + browsers[i];
    }
    return browsers.size() == 1
               ? named + " est ouvert : ses cookies à supprimer sont conservés. Fermez-le puis relancez Biscotel."
               : named + " sont ouverts : leurs cookies à supprimer sont conservés. Fermez-les puis relancez Biscotel.";
}

std::vector<std::string> CookieCleaner::unreadableStores() const {
    std::vector<std::string> out;
    for (const auto& store : m_cache.unreadableStores()) {
        out.push_back(platform::cleanLine(store.store) + " (" + store.why + ")");
    }
    return out;
}

std::string CookieCleaner::unreadableText(const std::vector<std::string>& stores) {
    std::string text = stores.size() == 1 ? "Ce magasin de cookies est illisible ; il est laissé tel quel :"
                                          : "Ces magasins de cookies sont illisibles ; ils sont laissés tels quels :";
    for (const auto& store : stores) {
        text += "\n" + store;
    }
    return text;
}

CookieCleaner::HeadlessOutcome CookieCleaner::headlessStart() {
    HeadlessOutcome outcome;
    m_store.loadDeleteList(m_lists.remove);
    m_store.loadKeepList(m_lists.keep);
    outcome.cached = scanCookieCache();
    outcome.unreadable = unreadableStores();
    if (!outcome.cached) {
        return outcome;
    }
    for (const auto& e : m_lists.fresh.entries()) {
        outcome.fresh.push_back(e.name);
    }
    outcome.notices = deleteListed();
    return outcome;
}

// Saving comes first, so the user's choices are already written when the deletion starts.
void CookieCleaner::ok() {
    m_store.saveLists(m_lists.remove, m_lists.keep);
    deleteCookies();
}

void CookieCleaner::moveSelected(ListId from, ListId to) {
    CookieList& source = m_lists.list(from);
    CookieList& target = m_lists.list(to);
    const auto selected = source.selection();
    // Going from the last index down keeps the remaining ones valid: with 1 and 3 selected,
    // removing 3 does not shift 1.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
        // A copy, since the source entry is removed below. When source and target are the same
        // list, every name is found and nothing moves.
        const CookieEntry entry = source.at(*it);
        if (target.findExact(entry.name)) {
            continue;
        }
        target.add(entry.name, entry.fileIndex);
        source.remove(*it);
    }
}

// Clearing has to precede the scan, or the names would still count as listed. The other lists are
// not reloaded, so their unsaved moves survive.
bool CookieCleaner::emptyList(ListId id) {
    m_lists.list(id).clear();
    return scanCookieCache();
}

void CookieCleaner::removeFromList(ListId id) {
    CookieList& list = m_lists.list(id);
    const auto selected = list.selection();
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
        // Absent cookies go first, because moveSelected would carry them into the new list with
        // the rest.
        if (list.at(*it).fileIndex == NO_FILE) {
            list.remove(*it);
        }
    }
    moveSelected(id, ListId::New);
}

// Enumerates the cache afresh instead of using the scan's file list, so it works without a scan.
CookieCleaner::ViewResult CookieCleaner::viewCookie(std::string_view name) {
    const std::string prefix = ResString(IDS_COOKIE_PREFIX);
    const std::string wanted = prefix + std::string(name);
    platform::urlcache::UrlCacheEntryInfo entry;
    auto find = m_cache.findFirstUrlCacheEntry(prefix, entry);
    if (!find) {
        return ViewResult::NoCache;
    }
    do {
        if (!platform::equalsIgnoreCase(entry.sourceUrlName, wanted)) {
            continue;
        }
        // Asks for the file under the entry's own spelling, which may differ in case from the name
        // passed in.
        if (auto file = m_cache.retrieveUrlCacheEntryFile(entry.sourceUrlName)) {
            (void)platform::shell::openDocument(*file);
        }
        return ViewResult::Opened;
    } while (m_cache.findNextUrlCacheEntry(**find, entry));
    return ViewResult::NotFound;
}

std::string CookieCleaner::countText(ListId id) const {
    static constexpr struct {
        ListId list;
        int formatId;
    } FORMATS[] = {{ListId::Keep, IDS_KEEP_COUNT}, {ListId::New, IDS_NEW_COUNT}, {ListId::Delete, IDS_DELETE_COUNT}};
    for (const auto& f : FORMATS) {
        if (f.list == id) {
            return formatCount(f.formatId, m_lists.list(id).size());
        }
    }
    return {};
}

CookieCleaner::MenuState CookieCleaner::contextMenuState(ListId id, std::size_t index) const {
    const CookieList& list = m_lists.list(id);
    // The range test comes first, so an index past the end merely disables viewing.
    return {index < list.size() && list.at(index).fileIndex != NO_FILE, isRemovable(id)};
}

std::string CookieCleaner::toolTipText(int controlId) {
    // This method is static and may run before any cleaner has been constructed, so it registers
    // the strings itself.
    registerBiscotelStrings();
    static constexpr struct {
        int control;
        int textId;
    } TIPS[] = {{control::EMPTY_DELETE, IDS_TIP_EMPTY_DELETE}, {control::KEEP_LIST, IDS_TIP_LISTS},
                {control::NEW_LIST, IDS_TIP_LISTS},            {control::DELETE_LIST, IDS_TIP_LISTS},
                {control::EMPTY_KEEP, IDS_TIP_EMPTY_KEEP},     {control::REFRESH, IDS_TIP_REFRESH}};
    for (const auto& tip : TIPS) {
        if (tip.control == controlId) {
            return ResString(tip.textId);
        }
    }
    return {};
}

// The running-browser notices are left out because the host was told of them during the deletion;
// headlessExitCode still counts them.
std::string headlessReport(const CookieCleaner::HeadlessOutcome& outcome) {
    std::string text;
    for (const auto& store : outcome.unreadable) {
        text += "biscotel: magasin de cookies illisible, laissé tel quel : " + store + "\n";
    }
    for (const auto& name : outcome.fresh) {
        text += "biscotel: nouveau cookie : " + platform::cleanLine(name) + "\n";
    }
    if (!outcome.fresh.empty()) {
        text += "biscotel: " + std::to_string(outcome.fresh.size()) +
                " nouveau(x) cookie(s) ni conservé(s) ni supprimé(s) ; lancez Biscotel sur un écran pour les classer.\n";
    }
    return text;
}

// An empty cache is no failure in itself: with no unreadable store it gives 0.
int headlessExitCode(const CookieCleaner::HeadlessOutcome& outcome) {
    return outcome.fresh.empty() && outcome.notices.empty() && outcome.unreadable.empty() ? 0 : 1;
}

} // namespace biscotel
