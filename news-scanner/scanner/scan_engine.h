#pragma once
// The one object through which the scanner's windows reach its data and network side: it owns
// the settings, the current server's newsgroup list, the decode worker, the NNTP connection, the
// filters and duplicate history and the thumbnail maker, and it holds the windows' callbacks.
// Everything runs on the window thread except DropDuplicate (the decode worker's saver thread) and
// the thumbnails (its hand-on thread).

#include "news-scanner/scanner/decode_worker.h"
#include "news-scanner/scanner/filter_history.h"
#include "news-scanner/scanner/newsgroup_list.h"
#include "news-scanner/scanner/nntp_connection.h"
#include "news-scanner/scanner/scanner_settings.h"
#include "news-scanner/scanner/thumbnail_maker.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace scanner {

// The data folder's scratch folder: article files and the decoder's files while a scan runs.
// The program empties it at start-up, so nothing a killed run left there stays.
inline std::string ScratchFolder(const std::string& dataFolder) { return dataFolder + "/Scratch"; }

// How often the groups' marks reach the newsgroup list file while a scan runs: a kill loses at
// most the marks of this time, and the articles behind them are fetched again.
inline constexpr std::chrono::seconds MARK_SAVE_INTERVAL{3};

// What the owner of the windows hands the engine.
struct ScanEngineHooks {
    std::string dataFolder;           // the program's data folder
    ListProgress listProgress;        // list updates
    ScanProgressReport scanProgress;  // scans
    NewThumbnail newThumbnail;        // on the decode worker's hand-on thread, in decode order
    ReportError reportError;          // a message box captioned "Error"
    // Left empty for the real ones: the event-loop socket, the credential store of the user, the
    // picture reader, the disk's free space and the clock.
    std::function<std::unique_ptr<NntpTransport>()> makeTransport;
    std::function<platform::secrets::CredentialStore()> credentials;
    std::shared_ptr<PictureReader> pictureReader;
    FreeSpace freeSpace;
    Clock clock;
};

class CScanEngine final {
public:
    explicit CScanEngine(ScanEngineHooks hooks);
    // Stops the decode worker (dropping queued jobs and their article files), closes the
    // connection, then saves the newsgroup list, the settings and the history and filter files.
    ~CScanEngine();
    CScanEngine(const CScanEngine&) = delete;
    CScanEngine& operator=(const CScanEngine&) = delete;

    void StartScan(const std::string& user, const std::string& password);
    void StopScan();
    void UpdateList(const std::string& user, const std::string& password);
    void CancelUpdate();

    int GetGroupCount() const { return m_list->GetCount(); }
    NewsgroupEntry* GetGroup(int index) const { return m_list->GetEntry(index); }
    NewsgroupEntry* SetSubscribed(const std::string& name, bool subscribed) { return m_list->SetSubscribed(name, subscribed); }

    void GetOptions(ScanOptions* out) const { m_settings->GetOptions(out); }
    void SetOptions(const ScanOptions* in);

    std::string GetAuthorFilter(int index) const { return m_filters->Get(FilterList::Authors, index); }
    void AddAuthorFilter(const std::string& text) { m_filters->Add(FilterList::Authors, text); }
    std::string GetSubjectFilter(int index) const { return m_filters->Get(FilterList::Subjects, index); }
    void AddSubjectFilter(const std::string& text) { m_filters->Add(FilterList::Subjects, text); }
    std::string GetKeyword(int index) const { return m_filters->Get(FilterList::Keywords, index); }
    void AddKeyword(const std::string& text) { m_filters->Add(FilterList::Keywords, text); }

    // Moves each group's mark as far as the decode worker has saved its pictures.
    void ApplyMarks();
    // ApplyMarks, and the newsgroup list saved when marks moved and MARK_SAVE_INTERVAL has passed.
    void SaveMarksInBatches();
    // Window thread: shows a picture that could not be saved (a full disk) as an error, once for
    // all that failed since the last call, and writes each damaged article on standard error.
    void ReportDecodeProblems();
    int DamagedArticles() const { return m_damaged; }

    // Whether a saved picture is a duplicate (by the duplicate options and the history): one is
    // deleted and counted. Its digest joins the history either way.
    bool DropDuplicate(const std::string& path);
    // The duplicate check, then the thumbnail, on the calling thread (the worker splits the two).
    void OnPictureDecoded(const std::string& path, const std::string& author, const std::string& newsgroup,
                          const std::string& subject);

    CScannerSettings& Settings() { return *m_settings; }
    CNewsgroupList& List() { return *m_list; }
    CFilterHistory& Filters() { return *m_filters; }
    CNntpConnection& Connection() { return *m_connection; }
    DecodeWorker& Worker() { return *m_worker; }

private:
    ScanEngineHooks m_hooks;
    std::unique_ptr<CScannerSettings> m_settings;
    std::unique_ptr<CNewsgroupList> m_list;
    std::unique_ptr<DecodeWorker> m_worker;
    std::unique_ptr<CNntpConnection> m_connection;
    std::unique_ptr<CFilterHistory> m_filters;
    std::shared_ptr<PictureReader> m_reader;
    std::unique_ptr<CThumbnailMaker> m_thumbnailMaker;
    std::vector<ScanGroup> m_groups;
    // The duplicate switches as the worker thread reads them.
    std::atomic<bool> m_duplicateCheck{true};
    std::atomic<bool> m_duplicatesPerSession{true};
    // The history's digests, asked by the decode thread (savedBefore) and the saver thread.
    std::mutex m_historyMutex;
    std::mutex m_problemsMutex;
    std::vector<std::string> m_failures, m_damagedNotes; // guarded by m_problemsMutex
    std::atomic<int> m_damaged{0};
    bool m_marksUnsaved = false;
    std::chrono::steady_clock::time_point m_marksSaved;
};

} // namespace scanner
