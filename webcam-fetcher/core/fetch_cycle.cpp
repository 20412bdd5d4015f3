/*
 * Carries one fetch from a button press or countdown tick to a shown, kept or dropped picture.
 * startAttempt loads the camera's settings, creates the picture file and starts with HEAD or goes
 * straight to GET; the client's events then fill the file and lead through afterHead and
 * finishAttempt to outcome, which may start the attempt again. m_state.Busy keeps a second fetch
 * out, and m_state.Phase tells the events which request they belong to. Whether the part file is
 * kept is decided only at the end, so an exit on the way has to leave both window and file in
 * order.
 */
#include "webcam-fetcher/core/fetch_cycle.h"

#include "platform/core/text.h"
#include "platform/files/atomic_file.h"
#include "webcam-fetcher/core/checksum.h"
#include "webcam-fetcher/core/error_log.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <filesystem>

namespace snapwell {

namespace {

namespace fs = std::filesystem;
using platform::http::Method;

constexpr std::string_view UP_TO_DATE = "Image already up to date.";
constexpr std::string_view UNDISPLAYABLE = "Unable to display image.";
constexpr std::string_view COMPLETE = "Download Complete.";
// The object named in the error log for the main window's errors.
constexpr std::string_view MAIN_WINDOW_CLASS = "TFrmCam";
constexpr std::size_t CONTENT_LENGTH_PREFIX = 16; // "Content-Length: "

struct SoundName {
    std::string_view name;
    NotifySound kind;
};
constexpr std::array<SoundName, 5> SYSTEM_SOUNDS{{
    {SYSTEM_SOUND_NAMES[0], NotifySound::Asterisk},
    {SYSTEM_SOUND_NAMES[1], NotifySound::Exclamation},
    {SYSTEM_SOUND_NAMES[2], NotifySound::Hand},
    {SYSTEM_SOUND_NAMES[3], NotifySound::Question},
    {SYSTEM_SOUND_NAMES[4], NotifySound::Default},
}};

// An address typed into the camera box instead of a camera's name.
bool isAdHocAddress(std::string_view text) {
    const std::string lower = platform::toLowerAscii(text.substr(0, 8));
    return lower.starts_with("http://") || lower.starts_with("https://");
}

// "Content-Length: 5120" gives 5120. A missing number, trailing text as in "12x" or a value too
// large for size_t gives 0.
std::size_t parseContentLength(std::string_view line) {
    if (line.size() <= CONTENT_LENGTH_PREFIX) {
        return 0;
    }
    const std::string_view digits = platform::trim(line.substr(CONTENT_LENGTH_PREFIX));
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc() && end == digits.data() + digits.size() ? value : 0;
}

bool fileExists(const std::string& name) {
    std::error_code error;
    return !name.empty() && fs::is_regular_file(name, error);
}

} // namespace

NotifySound notifySoundKind(std::string_view sound) {
    for (const SoundName& system : SYSTEM_SOUNDS) {
        if (sound == system.name) {
            return system.kind;
        }
    }
    return sound.empty() ? NotifySound::None : NotifySound::WaveFile;
}

std::string downloadingText(std::size_t bytes) {
    std::string digits = std::to_string(bytes);
    // Works from the right so that earlier positions stay valid: 1234567 becomes 1234,567 at 4 and
    // 1,234,567 at 1. The position is signed because short numbers take it below zero, which ends
    // the loop.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return "Downloading " + digits + " bytes";
}

// The client's callbacks capture this, so the object must stay at its address while the client can
// call them. Each one runs inside guarded, which keeps exceptions out of the client's code.
FetchCycle::FetchCycle(FetchView& view, const CameraBook& book, std::string dataFolder, Clock clock)
    : m_view(view), m_book(book), m_dataFolder(std::move(dataFolder)), m_clock(std::move(clock)) {
    m_client.onHeaderData = [this](const std::string& line) { guarded([&] { HttpCli1HeaderData(line); }); };
    m_client.onHeaderEnd = [this] { guarded([&] { HttpCli1HeaderEnd(); }); };
    m_client.onDocBegin = [this] { guarded([&] { HttpCli1DocBegin(); }); };
    m_client.onDocData = [this](const std::string& block) { guarded([&] { HttpCli1DocData(block); }); };
    m_client.onDocEnd = [this] { guarded([&] { HttpCli1DocEnd(); }); };
    m_client.onRequestDone = [this](const platform::Status& outcome) {
        guarded([&] {
            // Stored before the branch, since outcome reads it later to tell a failed transfer
            // from an error answer.
            m_outcome = outcome;
            if (m_state.Phase == 1) {
                afterHead();
            } else {
                finishAttempt();
            }
        });
    };
}

void FetchCycle::guarded(const std::function<void()>& handler) {
    runGuarded(handler, [this](const std::string& message) {
        m_view.reportError(std::string(MAIN_WINDOW_CLASS), message);
        // The fetch cannot go on: a running request ends as aborted (its end removes the file);
        // between requests the file goes here and the window is idle again.
        if (m_client.Busy()) {
            m_client.Abort();
        } else if (m_state.Busy) {
            deletePicture();
            ResetFetchUi();
            endFetch();
        }
    });
}

// The proxy values reach the client in startAttempt, so a change applies from the next attempt on.
void FetchCycle::setPreferences(const Preferences& preferences) {
    m_state.UseProxy = preferences.useProxy;
    m_state.ProxyHost = preferences.proxyHost;
    m_state.ProxyPort = preferences.proxyPort;
    m_state.BlinkTray = preferences.blinkTray;
}

// With TimerStarted false, startAttempt asks with HEAD first and afterHead goes on to GET even
// when the picture is unchanged, so a fetch by hand downloads it again.
void FetchCycle::ManualFetch() {
    m_state.TimerStarted = false;
    FetchImage();
}

// The retry counters are reset here and not in startAttempt, because outcome calls startAttempt
// for each repeat and the count has to survive that.
void FetchCycle::FetchImage() {
    if (m_state.Busy) {
        return;
    }
    m_retries = 0;
    m_receivedInChain = false;
    startAttempt();
}

// With nothing selected the state stays as it was. NO_CAMERA empties the address, which makes
// startAttempt stop before it touches the network.
void FetchCycle::LoadCamSettings() {
    const std::optional<std::string> camera = m_view.selectedCamera();
    if (!camera) {
        return;
    }
    FetchState& s = m_state;
    if (*camera != NO_CAMERA) {
        const CameraSettings settings = m_book.readCamera(*camera);
        const FetchRecord record = m_book.readFetchRecord(*camera);
        s.URL = settings.url;
        s.Reference = settings.reference;
        s.OnlyGetNew = settings.onlyGetNew;
        s.CheckDupe = settings.checkDupe;
        s.Prefix = settings.prefix;
        s.Path = settings.path;
        s.Sound = settings.sound;
        s.LastModified = record.lastModified;
        s.LocalDateTime = record.localDateTime;
        m_view.setAutoUpdateButton(settings.autoUpdate);
        m_view.setTimerEnabled(settings.autoUpdate);
        m_view.setInterval(settings.interval);
        return;
    }
    s.URL.clear();
    s.Reference.clear();
    s.Prefix.clear();
    s.Path.clear();
    s.LastModified.clear();
    s.LocalDateTime.clear();
    s.Sound.clear();
    s.OnlyGetNew = false;
    s.CheckDupe = true;
    m_view.setAutoUpdateButton(false);
    m_view.setInterval(30);
}

void FetchCycle::startAttempt() {
    FetchState& s = m_state;
    // Clears what the previous attempt left, since a repeat after status 500 comes through here
    // too and old bytes or errors would decide its outcome.
    m_size = 0;
    m_writeError.reset();
    m_outcome = {};
    const std::string text = m_view.cameraText();
    if (isAdHocAddress(text)) {
        s.URL = text;
        s.Reference.clear();
        s.LastModified.clear();
        s.LocalDateTime.clear();
        s.Sound.clear();
        m_view.setAutoUpdateButton(false);
        s.OnlyGetNew = false;
        s.CheckDupe = false;
        m_view.setInterval(30);
        s.Prefix = std::string(AD_HOC_PREFIX);
        s.Path = m_dataFolder;
    } else {
        LoadCamSettings();
    }
    if (s.URL.empty()) {
        // A first attempt without an address has begun nothing, so it returns without
        // onFetchEnded. A repeat belongs to a chain already under way, which must be recorded and
        // ended.
        if (m_retries > 0) {
            recordFetch();
            endFetch();
        }
        return;
    }

    m_view.setTimerEnabled(false);
    m_view.setTrayHint(text);
    m_view.setFetchRunning(true);
    s.Busy = true;
    m_view.setPanel(PANEL_COUNTDOWN, "**");
    setStatus("Connecting..");
    // Assumed new until a HEAD answer says otherwise; without this a fetch that skips HEAD would
    // not get past the test in afterHead.
    s.NewPicture = true;

    m_client.SetURL(s.URL);
    m_client.SetReference(s.Reference);
    m_client.SetNoCache(true);
    m_client.SetProxy(s.UseProxy ? s.ProxyHost : std::string());
    m_client.SetProxyPort(s.UseProxy ? s.ProxyPort : 0);

    // The picture's file is made once, exclusively, before the first request.
    auto file = createPictureFile(MakeImageFileName(s.Path, s.Prefix, m_clock(), m_dataFolder));
    // No request is running yet, so no client event will tidy up: the window is released and the
    // fetch ended here.
    if (!file) {
        setStatus(file.error().message);
        ResetFetchUi();
        if (m_retries > 0) {
            recordFetch();
        }
        endFetch();
        return;
    }
    m_file = std::move(*file);

    m_client.SetTimeout(FETCH_TIMEOUT_MS);
    m_client.SetDeadline(FETCH_DEADLINE_MS);
    m_client.SetMaxBodyBytes(MAX_PICTURE_FILE_BYTES);
    m_client.SetReady();
    // A countdown fetch for a camera that takes every picture saves the HEAD request and goes
    // straight to the decision about GET.
    if (s.OnlyGetNew || !s.TimerStarted) {
        s.Phase = 1;
        start(Method::Head);
    } else {
        afterHead();
    }
}

// A refused start takes the same path as onRequestDone, so the fetch still comes to an end. A
// refused HEAD may lead to a GET, but Phase is 2 by then and a second refusal goes to
// finishAttempt, which bounds the recursion.
void FetchCycle::start(Method method) {
    platform::Status started = m_client.Start(method);
    if (started) {
        return;
    }
    // Refused before anything was sent (an address that is not http or https, for one).
    m_outcome = started;
    if (m_state.Phase == 1) {
        afterHead();
    } else {
        finishAttempt();
    }
}

void FetchCycle::afterHead() {
    FetchState& s = m_state;
    if (m_size > 0) {
        s.NewPicture = true;
    }
    // A 404 to HEAD rules out the GET, while other error answers do not, as a server may refuse
    // HEAD and still deliver the picture. Bytes already received or a write error also end the
    // attempt here.
    if ((s.NewPicture || !s.TimerStarted) && m_client.StatusCode() != 404 && m_size == 0 && !m_writeError) {
        s.Phase = 2;
        start(Method::Get);
        return;
    }
    finishAttempt();
}

void FetchCycle::finishAttempt() {
    // Closing the stream flushes its buffer, so the decoder and the checksum in showPicture read
    // the complete file.
    m_file.stream.reset();
    ResetFetchUi();
    if (m_view.autoUpdateDown()) {
        m_view.setTimerEnabled(true);
    }
    outcome();
}

// The order of the cases matters: an attempt without bytes is settled first, then the repeat after
// 500, then the unchanged picture, then failures with partial data. Only what passes all of them
// is decoded.
void FetchCycle::outcome() {
    FetchState& s = m_state;
    const int status = m_client.StatusCode();
    const std::string statusText = std::to_string(status) + " " + m_client.ReasonPhrase();
    // A failure after the answer began: the transfer broke, the body was too long or could not be
    // written. What arrived is no whole picture.
    const bool broken = m_writeError || m_client.TimedOut() || (!m_outcome && status > 0 && status < 400);

    if (s.NewPicture && m_size == 0) {
        deletePicture();
        // What ended a fetch that brought nothing: the error answer, else the failure (refused
        // address, refused connection, unknown host, redirect loop, time-out).
        setStatus(status >= 400 ? statusText : !m_outcome ? m_outcome.error().message : std::string());
    } else if (status == 500 && m_retries < MAX_500_RETRIES) {
        deletePicture();
        setStatus("");
        // With MAX_500_RETRIES at 2, a camera that keeps sending 500 with a body is asked three
        // times; the third answer falls through to the error case and its status is shown.
        ++m_retries;
        // startAttempt sets m_size back to 0, so recordFetch would otherwise not know that an
        // earlier attempt received data.
        m_receivedInChain = m_receivedInChain || m_size != 0;
        startAttempt();
        return; // the repeat ends the chain
    } else if (!s.NewPicture) {
        deletePicture();
        setStatus(std::string(UP_TO_DATE));
    } else if (broken || status >= 400) {
        deletePicture();
        setStatus(m_writeError ? m_writeError->message : broken ? m_outcome.error().message : statusText);
    } else if (fileExists(m_file.partName)) {
        if (!showPicture()) {
            endFetch();
            return;
        }
    }
    recordFetch();
    endFetch();
}

bool FetchCycle::showPicture() {
    FetchState& s = m_state;
    auto picture = decodeJpegFile(m_file.partName);
    if (!picture) {
        // A file that cannot be decoded for another reason than its content counts as an unhandled
        // error and ends the fetch unrecorded. Data that is no picture is an ordinary result with
        // its own status text.
        if (picture.error().code != ERROR_NOT_A_PICTURE) {
            m_view.reportError(std::string(MAIN_WINDOW_CLASS), picture.error().message);
            m_view.showProgress(false);
            return false;
        }
        setStatus(std::string(UNDISPLAYABLE));
        deletePicture();
        return true;
    }
    // Shown before the duplicate check, so a picture equal to the kept one still appears in the
    // window.
    m_view.showPicture(*picture);

    const std::optional<std::string> camera = m_view.selectedCamera();
    TChecksum checksum;
    if (s.CheckDupe && camera) {
        const FetchRecord kept = m_book.readFetchRecord(*camera);
        // A duplicate counts only while the earlier picture is still on disk; once that is gone,
        // an identical one is kept again.
        if (fileExists(kept.filename)) {
            const std::string sum = checksum.FileChecksum(m_file.partName);
            // ErrorResult is ruled out first, so a failed checksum cannot pass for a match with
            // the stored text.
            if (sum != checksum.ErrorResult && sum == kept.checksum) {
                deletePicture();
                setStatus(std::string(UP_TO_DATE));
                // LocalDateTime still holds the earlier picture's time here, as it is renewed only
                // further down.
                m_view.setPanel(PANEL_LAST, "Last: " + s.LocalDateTime);
                return true;
            }
        }
    }
    if (s.NewPicture && m_client.StatusCode() == 200 && m_view.soundNotifyDown()) {
        if (s.BlinkTray && m_view.hiddenInTray()) {
            m_view.startTrayAnimation();
        }
        m_view.playNotifySound(s.Sound);
    }
    // Pictures dropped here have been shown, and they still count as complete and raise the image
    // count.
    if (m_file.name.find(AD_HOC_PREFIX) != std::string::npos || !m_view.saveImagesDown()) {
        deletePicture();
    } else if (const platform::Status kept = finishPictureFile(m_file); !kept) {
        // Shown, but it could not be kept: nothing is booked.
        deletePicture();
        setStatus(kept.error().message);
        return true;
    }
    setStatus(std::string(COMPLETE));
    s.LocalDateTime = localDateTimeText(m_clock());
    m_view.setPanel(PANEL_LAST, "Last: " + s.LocalDateTime);
    ++s.PictureCount;
    m_view.setPanel(PANEL_IMAGES, "Images: " + std::to_string(s.PictureCount));
    // deletePicture leaves partName filled, so a dropped picture fails this test and is not
    // booked.
    if (camera && m_file.partName.empty() && fileExists(m_file.name)) {
        std::error_code error;
        // An absolute path keeps the stored name valid when the program later runs from another
        // working directory; if it cannot be formed, the name is stored as it is.
        const fs::path full = fs::absolute(m_file.name, error);
        const platform::Status written = m_book.writeKeptPicture(*camera, error ? m_file.name : full.string(),
                                                                 checksum.FileChecksum(m_file.name));
        if (!written) {
            m_view.reportError(std::string(MAIN_WINDOW_CLASS), written.error().message);
        }
    }
    return true;
}

void FetchCycle::recordFetch() {
    m_view.showProgress(false);
    const std::optional<std::string> camera = m_view.selectedCamera();
    // Writes only when some attempt of the chain received bytes: a HEAD that found nothing new
    // leaves the book untouched.
    if (camera && (m_size != 0 || m_receivedInChain)) {
        const platform::Status written =
            m_book.writeLastFetch(*camera, m_state.LastModified, m_state.LocalDateTime);
        if (!written) {
            m_view.reportError(std::string(MAIN_WINDOW_CLASS), written.error().message);
        }
    }
}

// The callback comes last, so its receiver finds the phase already back at 0.
void FetchCycle::endFetch() {
    m_state.Phase = 0;
    if (onFetchEnded) {
        onFetchEnded();
    }
}

// Clearing Busy lets FetchImage start again, and the zeroed Countdown makes the next automatic
// fetch wait a whole interval.
void FetchCycle::ResetFetchUi() {
    m_view.setFetchRunning(false);
    m_state.Busy = false;
    m_state.Countdown = 0;
}

void FetchCycle::setStatus(const std::string& text) {
    m_status = text;
    m_view.setPanel(PANEL_STATUS, text);
}

// May be called more than once for the same file: the stream is already empty then, and a missing
// file is no error to fs::remove.
void FetchCycle::deletePicture() {
    m_file.stream.reset();
    std::error_code ignored;
    if (!m_file.partName.empty()) {
        fs::remove(m_file.partName, ignored);
    }
}

void FetchCycle::Abort() {
    m_client.Abort();
    // Set after the client's Abort, so it replaces any text the ending request wrote during that
    // call. Busy and the picture file are left to the end of the request.
    setStatus("Aborted.");
    m_view.setTimerEnabled(false);
    m_view.setFetchRunning(false);
}

void FetchCycle::Close() {
    if (m_client.Busy()) {
        m_client.Abort();
    }
    // What the running fetch received is no whole picture: it goes, as after a failed fetch.
    if (m_state.Busy) {
        // Reached only if the abort has not already brought the fetch to its end, which would have
        // cleared Busy.
        deletePicture();
        ResetFetchUi();
    }
}

void FetchCycle::Timer1Timer() {
    FetchState& s = m_state;
    ++s.Countdown;
    const int interval = m_view.interval();
    m_view.setPanel(PANEL_COUNTDOWN, std::to_string(interval - s.Countdown));
    // At an interval of 30 the first tick shows 29 and the thirtieth shows 0 and fetches.
    // Comparing with less-than lets an interval shortened below the current count fire on the next
    // tick.
    if (s.Countdown < interval) {
        return;
    }
    m_view.setTimerEnabled(false);
    s.Countdown = 0;
    // Must precede FetchImage, which uses it to choose between HEAD and GET.
    s.TimerStarted = true;
    FetchImage();
    // A fetch that ended before its requests (or never began) gets the countdown back here.
    if (!s.Busy && m_view.autoUpdateDown()) {
        m_view.setTimerEnabled(true);
    }
}

void FetchCycle::HttpCli1HeaderData(const std::string&) {
    // setStatus stores the longer text, so the dots add up: three header lines turn "Connecting.."
    // into "Connecting.....".
    setStatus(m_status + ".");
}

void FetchCycle::HttpCli1HeaderEnd() {
    FetchState& s = m_state;
    std::string text;
    for (const std::string& line : m_client.Headers()) {
        text += "\n     " + line;
    }
    m_view.setHeaderText(text);
    // For a GET this is the final word: it overrides an "unchanged" from HEAD, so that outcome
    // shows the picture a fetch by hand downloaded.
    s.NewPicture = true;
    if (s.Phase != 1) {
        return;
    }
    s.ContentLength = 0;
    std::string kept;
    for (const std::string& line : m_client.Headers()) {
        const std::string lower = platform::toLowerAscii(line);
        if (lower.find("last-modified") != std::string::npos) {
            // When several lines match, the last one wins.
            kept = line;
        }
        if (lower.find("content-length:") != std::string::npos) {
            s.ContentLength = parseContentLength(line);
        }
    }
    m_view.setProgressMax(s.ContentLength);
    m_view.setProgress(0, "");
    // An error answer says nothing about the picture: it neither makes it "up to date" nor
    // replaces the Last-Modified line of the last real answer.
    if (m_client.StatusCode() >= 400) {
        return;
    }
    kept = platform::cleanLine(platform::trim(kept), MAX_LAST_MODIFIED_BYTES);
    // Compares the whole line as text and not as a date, so a change to an older date counts as
    // new too. Both sides are cleaned and cut alike, or a long line would differ on each fetch.
    if (kept != s.LastModified) {
        s.LastModified = kept;
        s.NewPicture = true;
    } else {
        s.NewPicture = false;
    }
}

void FetchCycle::HttpCli1DocBegin() {
    m_view.setProgress(0, "");
    m_view.showProgress(true);
}

void FetchCycle::HttpCli1DocData(const std::string& block) {
    // After a write error the remaining blocks are ignored. m_size counts only bytes handed to the
    // file in full, which is why 0 can stand for "nothing received" elsewhere.
    if (m_file.stream && !m_writeError) {
        if (std::fwrite(block.data(), 1, block.size(), m_file.stream.get()) != block.size()) {
            m_writeError = platform::files::errnoError(errno, "Cannot write " + m_file.partName,
                                                       platform::files::ERROR_WRITE_FAULT_CODE);
            m_client.Abort();
        } else {
            m_size += block.size();
        }
    }
    m_view.setProgress(m_client.RcvdCount(), downloadingText(m_client.RcvdCount()));
    // Each block restarts the inactivity time-out, so a slow but steady transfer is limited by the
    // overall deadline alone.
    m_client.RestartInactivityClock();
}

void FetchCycle::HttpCli1DocEnd() {
    m_view.showProgress(false);
}

} // namespace snapwell
