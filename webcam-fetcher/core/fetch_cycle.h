#pragma once
// The fetch cycle of the main window: get the selected camera's still picture over HTTP (asking
// first with HEAD whether its Last-Modified line changed when the camera wants only new pictures
// or the fetch was started by hand), show it, drop it when it equals the last kept picture, announce
// it, keep or delete the file, and record the outcome in the camera book. A state machine driven
// by the HTTP client's events: a fetch starts, returns, and goes on as the answers arrive, while
// the window's event loop runs. The window is reached only through FetchView, the time only
// through the injected Clock, and the one-second countdown through Timer1Timer.

#include "platform/core/result.h"
#include "platform/http/http_client.h"
#include "webcam-fetcher/core/camera_book.h"
#include "webcam-fetcher/core/jpeg_picture.h"
#include "webcam-fetcher/core/picture_file.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace snapwell {

// Inactivity time-out of each request.
constexpr int FETCH_TIMEOUT_MS = 90000;
// Overall deadline of each request, however steadily a peer trickles: a web camera's still
// picture comes in seconds.
constexpr int FETCH_DEADLINE_MS = 300000;
// Immediate repeats of a fetch answered with status 500 before its outcome is shown.
constexpr int MAX_500_RETRIES = 2;
// Longest Last-Modified line kept (longer ones are cut).
constexpr std::size_t MAX_LAST_MODIFIED_BYTES = 200;
// Prefix of pictures fetched from an address typed into the camera box; never kept.
inline constexpr std::string_view AD_HOC_PREFIX = "!!tmp";

// Status bar panels.
enum Panel : int { PANEL_COUNTDOWN = 0, PANEL_STATUS = 1, PANEL_LAST = 2, PANEL_IMAGES = 3 };

// The notification sounds: five system sounds by their exact names, any other text a wave file.
enum class NotifySound { None, Asterisk, Exclamation, Hand, Question, Default, WaveFile };
NotifySound notifySoundKind(std::string_view sound);
// The names the settings window offers, in order.
inline constexpr std::string_view SYSTEM_SOUND_NAMES[] = {"System Asterisk", "System Exclamation",
                                                          "System Hand", "System Question", "System Default"};

// The controls of the main window that the cycle reads and changes.
class FetchView {
public:
    virtual ~FetchView() = default;

    virtual std::string cameraText() const = 0;                    // the camera box's text
    virtual std::optional<std::string> selectedCamera() const = 0; // the selected entry, if any
    virtual int interval() const = 0;                              // seconds between automatic fetches
    virtual bool autoUpdateDown() const = 0;
    virtual bool soundNotifyDown() const = 0;
    virtual bool saveImagesDown() const = 0;
    virtual bool hiddenInTray() const = 0;

    virtual void setInterval(int seconds) = 0;
    virtual void setAutoUpdateButton(bool down) = 0; // with its picture (7 down, 8 up); the timer apart
    virtual void setTimerEnabled(bool on) = 0;
    // Running: camera box disabled, Abort enabled with picture 3; idle: the reverse, picture 4.
    virtual void setFetchRunning(bool running) = 0;
    virtual void setTrayHint(const std::string& hint) = 0;
    virtual void setPanel(Panel panel, const std::string& text) = 0;
    virtual void setHeaderText(const std::string& text) = 0;
    // The gauge and label over the status panel while a document arrives.
    virtual void showProgress(bool shown) = 0;
    virtual void setProgressMax(std::size_t bytes) = 0;
    virtual void setProgress(std::size_t bytes, const std::string& label) = 0;
    // Lays the picture out and repaints.
    virtual void showPicture(const RgbPicture& picture) = 0;
    virtual void startTrayAnimation() = 0;
    virtual void playNotifySound(const std::string& sound) = 0;
    // An unhandled error: to the error log, never shown.
    virtual void reportError(const std::string& objectName, const std::string& message) = 0;
};

// The fetch's own variables.
struct FetchState {
    std::string URL, Reference, Prefix, Path, Sound;
    std::string LastModified;
    std::string LocalDateTime;
    bool OnlyGetNew = false;
    bool CheckDupe = true;
    bool UseProxy = false;
    std::string ProxyHost;
    int ProxyPort = 8080;
    bool BlinkTray = false;
    bool Busy = false;
    bool TimerStarted = false; // the coming fetch was started by the countdown
    bool NewPicture = false;
    int Phase = 0; // 1 while HEAD runs, 2 while GET runs
    std::size_t ContentLength = 0;
    int PictureCount = 0;
    int Countdown = 0;
};

// "Downloading 1,234,567 bytes".
std::string downloadingText(std::size_t bytes);

class FetchCycle final {
public:
    FetchCycle(FetchView& view, const CameraBook& book, std::string dataFolder, Clock clock);
    FetchCycle(const FetchCycle&) = delete;
    FetchCycle& operator=(const FetchCycle&) = delete;

    // UseProxy, ProxyHost, ProxyPort and BlinkTray, read once at start.
    void setPreferences(const Preferences& preferences);

    // "Get Image", "Refresh", Enter in the camera box, the command line and the settings window.
    void ManualFetch();
    // Starts a fetch (nothing while one runs) and returns; the rest follows the client's events.
    void FetchImage();
    void LoadCamSettings();
    // "Abort": ends the running request.
    void Abort();
    // The one-second countdown.
    void Timer1Timer();
    // The user changed the camera box.
    void CameraChanged() { m_state.PictureCount = 0; }
    // The window closes: a running request is aborted and its picture file removed.
    void Close();

    const FetchState& state() const { return m_state; }
    bool Busy() const { return m_state.Busy; }
    const std::string& dataFolder() const { return m_dataFolder; }

    // Called when a fetch has come to its end (tests wait for it).
    std::function<void()> onFetchEnded;

private:
    // Runs one of the client's events; an exception it lets out is an unhandled error (to the
    // error log) and ends the fetch.
    void guarded(const std::function<void()>& handler);
    void startAttempt();
    void start(platform::http::Method method);
    void afterHead();
    void finishAttempt();
    void outcome();
    // Outcome e: shows, checks, announces and keeps or drops the picture; false when an error
    // ended the fetch.
    bool showPicture();
    void recordFetch();
    void endFetch();
    void ResetFetchUi();
    void setStatus(const std::string& text);
    void deletePicture();

    void HttpCli1HeaderData(const std::string& line);
    void HttpCli1HeaderEnd();
    void HttpCli1DocBegin();
    void HttpCli1DocData(const std::string& block);
    void HttpCli1DocEnd();

    FetchView& m_view;
    const CameraBook& m_book;
    std::string m_dataFolder;
    Clock m_clock;
    platform::http::HttpClient m_client;
    FetchState m_state;

    // The running attempt.
    PictureFile m_file;
    std::size_t m_size = 0;
    std::optional<platform::Error> m_writeError;
    platform::Status m_outcome;
    std::string m_status;   // panel 1, to which header lines add dots
    // A chain of attempts repeated after status 500.
    int m_retries = 0;
    bool m_receivedInChain = false;
};

} // namespace snapwell
