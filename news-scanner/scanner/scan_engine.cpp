/*
 * Wires the scanner's parts together and passes marks, problems and pictures between them. During
 * a scan the connection queues decode jobs on the worker, whose callbacks drop duplicates and make
 * thumbnails; finished articles come back as marks, which ApplyMarks moves into the newsgroup
 * list. Problem texts collect under m_problemsMutex until ReportDecodeProblems empties them, and
 * history lookups made from callbacks go through m_historyMutex. The constructor must finish
 * before a job is queued, and the destructor stops the worker before it takes the last marks and
 * saves.
 */
#include "news-scanner/scanner/scan_engine.h"

#include <cstdio>
#include <filesystem>

namespace scanner {

// The callbacks capture this and reach m_connection, m_filters and m_thumbnailMaker only when they
// run. That is why the worker can be built before those three exist, as long as no job is queued
// until the constructor ends.
CScanEngine::CScanEngine(ScanEngineHooks hooks) : m_hooks(std::move(hooks)) {
    // A function that does nothing stands in for a missing hook, so later calls need no check.
    if (!m_hooks.reportError) {
        m_hooks.reportError = [](const std::string&, const std::string&) {};
    }
    m_list = std::make_unique<CNewsgroupList>(m_hooks.dataFolder, m_hooks.reportError);
    DecodeNotes notes;
    notes.damaged = [this](const std::string& group, std::int64_t article, const std::string& why) {
        ++m_damaged;
        ++m_connection->Progress().nSkipped;
        std::lock_guard lock(m_problemsMutex);
        m_damagedNotes.push_back("article " + std::to_string(article) + " of " + group + " is damaged (" + why +
                                 "); skipped");
    };
    notes.alreadySaved = [this](const std::string& path) {
        // Known to this run from now on, as if it had been saved now.
        std::lock_guard lock(m_historyMutex);
        (void)m_filters->IsDuplicatePicture(path, false, true);
        ++m_connection->Progress().nDuplicates;
    };
    notes.failed = [this](const std::string& text) {
        std::lock_guard lock(m_problemsMutex);
        m_failures.push_back(text);
    };
    notes.savedBefore = [this](const std::string& path) {
        std::lock_guard lock(m_historyMutex);
        return m_filters->InHistory(path);
    };
    notes.notice = [this](const std::string& text) {
        std::lock_guard lock(m_problemsMutex);
        m_damagedNotes.push_back(text);
    };
    notes.duplicate = [this](const std::string& path) { return DropDuplicate(path); };
    // Copied before notes is moved into the worker, because the connection reports damaged
    // articles through the same function and so into the same counters and notes.
    const auto damaged = notes.damaged;
    m_worker = std::make_unique<DecodeWorker>(
        [this](const std::string& path, const std::string& author, const std::string& group, const std::string& subject) {
            m_thumbnailMaker->MakeThumbnail(path, author, group, subject);
        },
        std::move(notes));
    m_connection = std::make_unique<CNntpConnection>(
        m_hooks.makeTransport ? m_hooks.makeTransport() : MakeSocketTransport(),
        [this](DecodeJob job) { m_worker->QueueDecodeJob(std::move(job)); }, m_hooks.reportError,
        [this](const ArticleHeader& header) { return m_filters->SkipArticle(header); },
        m_hooks.freeSpace ? m_hooks.freeSpace : FreeSpace(FolderFreeSpace));
    m_connection->SetBeforeSave([this] { SaveMarksInBatches(); });
    m_connection->SetDamaged(damaged);
    m_connection->SetNotice([this](const std::string& text) {
        std::lock_guard lock(m_problemsMutex);
        m_damagedNotes.push_back(text);
    });
    std::error_code ignored;
    std::filesystem::create_directories(ScratchFolder(m_hooks.dataFolder), ignored);
    m_connection->SetArticleFolder(ScratchFolder(m_hooks.dataFolder));
    m_settings = std::make_unique<CScannerSettings>(
        m_hooks.dataFolder, m_hooks.reportError,
        m_hooks.credentials ? m_hooks.credentials() : platform::secrets::CredentialStore());
    m_settings->Load();
    // Passing the loaded options through SetOptions fills the two atomic duplicate switches, which
    // would otherwise stay at their initial true.
    SetOptions(&m_settings->options);
    // The filters get a function and not a set of options: each call returns a copy of the current
    // ones, so a later change reaches them without rebuilding the object.
    m_filters = std::make_unique<CFilterHistory>(
        m_hooks.dataFolder, m_settings->options.nHistoryAge, [this] { return m_settings->options; }, m_hooks.clock);
    m_reader = m_hooks.pictureReader ? m_hooks.pictureReader : std::make_shared<SignaturePictureReader>();
    m_thumbnailMaker = std::make_unique<CThumbnailMaker>(m_hooks.newThumbnail, *m_reader, m_connection->Progress(),
                                                         ThumbnailCell(m_settings->options.nThumbnailSize));
    // Without a current server there is no name to load a list by, and the list stays as it was
    // constructed.
    if (const ServerInfo* server = m_settings->CurrentServer()) {
        m_list->Load(fieldText(server->szName));
    }
}

CScanEngine::~CScanEngine() {
    // The worker goes first: it counts into the connection's progress while it decodes. A picture
    // read it waits for (a plug-in that hangs) is given up at once.
    m_reader->Cancel();
    m_worker->Stop();
    // With the worker stopped, this collects the marks it left, in time for the list to be saved
    // below.
    ApplyMarks();
    m_connection.reset();
    m_groups.clear();
    // The list is saved under the server's name, which comes from m_settings, so this must happen
    // before the settings are released.
    if (const ServerInfo* server = m_settings->CurrentServer()) {
        m_list->Save(fieldText(server->szName));
    }
    m_list.reset();
    m_settings->Save();
    m_settings.reset();
    m_filters.reset(); // writes the history and filter files
    m_thumbnailMaker.reset();
}

// Copies the two duplicate switches into atomics because DropDuplicate reads them on the saver
// thread while the window thread may be changing the options. A null pointer leaves both switches
// as they are.
void CScanEngine::SetOptions(const ScanOptions* in) {
    m_settings->SetOptions(in);
    if (in != nullptr) {
        m_duplicateCheck = in->bDuplicateCheck != 0;
        m_duplicatesPerSession = in->bDuplicatesPerSession != 0;
    }
}

// Builds the list of subscribed groups and starts the connection on it. Without a current server,
// or when PrepareScan refuses, it returns with m_groups empty and nothing started.
void CScanEngine::StartScan(const std::string& user, const std::string& password) {
    m_groups.clear();
    const ServerInfo* server = m_settings->CurrentServer();
    if (server == nullptr) {
        return;
    }
    const std::string name = fieldText(server->szName);
    if (!m_connection->PrepareScan(name, server->nPort, m_list.get(), m_hooks.scanProgress, user, password)) {
        return;
    }
    std::map<std::string, std::int64_t> readTo;
    for (int i = 0; i < m_list->GetCount(); ++i) {
        const NewsgroupEntry* e = m_list->GetEntry(i);
        if (e->bSubscribed) {
            m_groups.push_back(ScanGroup{e->szName, e->nLastArticle});
            // A group read further than its mark has articles in between that were not all saved.
            // With nLastArticle 500 and nReadTo 620, the worker is told 620; with nReadTo at 500
            // or below, the group is left out of the map.
            if (e->nReadTo > e->nLastArticle) {
                readTo[e->szName] = e->nReadTo;
            }
        }
    }
    // Handed over before the connection starts, so the worker knows the earlier positions when the
    // first job arrives.
    m_worker->SetEarlierReadTo(std::move(readTo));
    const ScanOptions& o = m_settings->options;
    ScanLimits limits;
    // Widened before the multiplication: 100 MB gives 104857600 bytes, but from 2048 MB on the
    // product would overflow 32 bits.
    limits.minFreeBytes = static_cast<std::int64_t>(o.nMinFreeMB) * 1048576;
    limits.maxArticleBytes = static_cast<std::int64_t>(m_settings->nMaxArticleMB) * 1048576;
    m_connection->StartScan(&m_groups, fieldText(o.szDownloadFolder), server->nTimeout, o.bGroupFolders != 0,
                            o.bMostRecentOnly != 0, o.nMostRecentCount, limits);
}

void CScanEngine::StopScan() {
    // The connection holds a pointer to m_groups, so it is stopped before the groups are cleared.
    m_connection->StopScan();
    m_groups.clear();
}

void CScanEngine::UpdateList(const std::string& user, const std::string& password) {
    const ServerInfo* server = m_settings->CurrentServer();
    if (server == nullptr) {
        return;
    }
    if (!m_connection->PrepareListUpdate(fieldText(server->szName), server->nPort, m_list.get(), m_hooks.listProgress,
                                         server->nTimeout, user, password)) {
        return;
    }
    // The list is replaced only when a full list has arrived whole (the connection clears it then).
    if (m_list->GetDate().size() == 6 && m_list->GetTime().size() == 6) {
        m_connection->StartNewGroups();
    } else {
        m_connection->StartFullList();
    }
}

void CScanEngine::CancelUpdate() { m_connection->CancelUpdate(); }

// Drains the worker's two sets of positions into the list in memory. Any entry taken sets
// m_marksUnsaved; writing the file is left to SaveMarksInBatches and the destructor.
void CScanEngine::ApplyMarks() {
    for (const auto& [group, article] : m_worker->TakeMarks()) {
        m_list->RaiseLastArticle(group, article);
        m_marksUnsaved = true;
    }
    for (const auto& [group, article] : m_worker->TakeReadTo()) {
        m_list->RaiseReadTo(group, article);
        m_marksUnsaved = true;
    }
}

void CScanEngine::SaveMarksInBatches() {
    ApplyMarks();
    const auto now = std::chrono::steady_clock::now();
    // Marks are applied on each call but written at most once per interval. After a save at 0 s,
    // marks applied at 1 s and 2 s only leave the flag set, and the first call from 3 s on writes
    // them together.
    if (!m_marksUnsaved || now - m_marksSaved < MARK_SAVE_INTERVAL) {
        return;
    }
    if (const ServerInfo* server = m_settings->CurrentServer()) {
        m_list->Save(fieldText(server->szName));
    }
    m_marksUnsaved = false;
    m_marksSaved = now;
}

void CScanEngine::ReportDecodeProblems() {
    std::vector<std::string> failures, damaged;
    {
        // The texts are swapped out under the lock and shown after it is released, so an open
        // message box does not hold up the threads that add new ones.
        std::lock_guard lock(m_problemsMutex);
        failures.swap(m_failures);
        damaged.swap(m_damagedNotes);
    }
    for (const auto& note : damaged) {
        std::fprintf(stderr, "pixhaul: %s\n", note.c_str());
    }
    if (!failures.empty()) {
        std::string text = failures.front();
        // Only the first failure is shown in full: with three, the box gives the first text and "2
        // more could not be saved either."
        if (failures.size() > 1) {
            text += "\n\n" + std::to_string(failures.size() - 1) + " more could not be saved either.";
        }
        text += "\n\nThey will be fetched again by the next scan.";
        m_hooks.reportError(text, ERROR_CAPTION);
    }
}

bool CScanEngine::DropDuplicate(const std::string& path) {
    {
        // The lock covers only the history check; deleting the file and counting it happen after
        // its release, so the decode thread's savedBefore does not wait for the disk.
        std::lock_guard lock(m_historyMutex);
        if (!m_filters->IsDuplicatePicture(path, m_duplicateCheck, m_duplicatesPerSession)) {
            return false;
        }
    }
    std::remove(path.c_str());
    ++m_connection->Progress().nDuplicates;
    return true;
}

void CScanEngine::OnPictureDecoded(const std::string& path, const std::string& author, const std::string& newsgroup,
                                   const std::string& subject) {
    // A duplicate's file has already been deleted here, so there is nothing left to make a
    // thumbnail from.
    if (!DropDuplicate(path)) {
        m_thumbnailMaker->MakeThumbnail(path, author, newsgroup, subject);
    }
}

} // namespace scanner
