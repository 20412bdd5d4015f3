// The picture view offscreen over the standard module's bitmaps and a slow test decoder: fitting
// and zoom, progressive painting, the decode thread's stop, animation, panning and the rubber band
// driven by synthesized mouse events. Pictures of the view go to build/test-pictures/.

#include "news-scanner/documents/documents_test_support.h"
#include "news-scanner/imageview/image_view.h"
#include "platform/sound/sound.h"
#include "platform/ui/application.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/test_application.h"
#include "platform/ui/testing_frames.h"
#include "platform/ui/testing_windows.h"
#include "platform/ui/window.h"
#include "platform/ui/window_placement.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace imaging {
namespace {

namespace fs = std::filesystem;
// Registered during static initialisation, so it is in place before the tests run; googletest
// takes over the object and deletes it.
auto* const g_application = ::testing::AddGlobalTestEnvironment(new platform::ui::testing::ApplicationEnvironment);

using platform::gfx::Color;
using platform::gfx::Picture;
using platform::gfx::RGB;
using platform::ui::CursorShape;
using platform::ui::MK_SHIFT;
using platform::ui::MouseButton;
using platform::ui::testing::MouseAction;
using platform::ui::testing::sendMouse;

constexpr Color RED = RGB(255, 0, 0), GREEN = RGB(0, 255, 0), BLUE = RGB(0, 0, 255), WHITE = RGB(255, 255, 255),
                BLACK = RGB(0, 0, 0);
// Hang guard only: every wait ends as soon as its condition holds.
constexpr int WAIT_MS = 60000;

// Dispatches window events on the calling thread until done() holds. The condition is tested
// before the clock, so one that already holds returns true without dispatching anything, and one
// that comes true during the last sleep still counts. False means the limit passed with the
// condition still unmet.
bool PumpUntil(const std::function<bool()>& done, int limitMs = WAIT_MS) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        platform::ui::DoEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Lets a fixed time pass with events flowing. The tests use it to show that something does not
// happen, which no condition could signal.
void PumpFor(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        platform::ui::DoEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Quadrants: red, green over blue, white.
fixtures::Picture Quadrants(int width, int height) {
    fixtures::Picture picture {width, height, 3, {}, {}, {}};
    picture.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // With an odd size the middle column and row belong to the right and bottom halves:
            // width 5 gives columns 0 and 1 on the left and 2 to 4 on the right.
            const bool right = x >= width / 2, bottom = y >= height / 2;
            std::uint8_t* p = &picture.pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            // Red is lit where both tests agree, at top left (red alone) and at bottom right,
            // where green and blue are lit too and make white.
            p[0] = right == bottom ? 255 : 0;
            p[1] = right ? 255 : 0;
            p[2] = bottom ? 255 : 0;
        }
    }
    return picture;
}

class Host final : public platform::ui::Form {};

// Counts the calls of the view's protected hooks, so a test can check how often the view told its
// owner something and not only the state it ended in.
class RecordingView final : public ImageView {
public:
    using ImageView::ImageView;
    int selectionsChanged = 0;
    int selectionClicks = 0;
    int refreshes = 0;

protected:
    void OnSelectionChanged() override { ++selectionsChanged; }
    void OnSelectionClick() override { ++selectionClicks; }
    void OnRefresh() override { ++refreshes; }
};

// Keeps each beep's code instead of sounding it. The stop test reads the list to learn that a wait
// ran out.
class RecordingPlayer final : public platform::sound::Player {
public:
    bool playFile(const std::string&) override { return true; }
    void beep(int sound) override { beeps.push_back(sound); }
    std::vector<int> beeps;
};

// A private registry and plug-in manager with the standard module, plus the slow test decoder.
class ImageViewTest : public test::DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        m_pim->ScanFolder(QVX_KIND_ALL, PIXHAUL_VIEW_MODULES);
        // Fatal, because the tests with a gate would otherwise fail later in ways that do not
        // point at the missing module.
        ASSERT_EQ(m_pim->List(QVX_KIND_IDP)->size(), 2u) << "the slow test decoder did not load";
        platform::sound::setPlayer(&m_player);

        m_host = std::make_unique<Host>();
        platform::ui::setWindowRect(*m_host, {0, 0, 800, 600});
        m_host->Show();
        const platform::gfx::Point client = platform::ui::clientSize(*m_host);
        // The expected positions in the tests are worked out for a client area of exactly 800 x
        // 600, so a frame taking space away must stop the test here.
        ASSERT_EQ(client.x, 800);
        ASSERT_EQ(client.y, 600);
        m_view = std::make_unique<RecordingView>(*m_host);
        // Turns the view's end-of-decode message into an entry of m_decodeEnds. It is not reset in
        // TearDown, so the target the view was given outlives the view.
        m_ends = std::make_unique<platform::ui::MessageReceiver>(
            [this](unsigned, std::uintptr_t completed, std::intptr_t) { m_decodeEnds.push_back(static_cast<int>(completed)); });
        m_view->SetForwardTarget(m_ends->port(), platform::ui::WM_USER + 1);
    }

    // The view goes before the window it was built on and before the plug-in manager, which its
    // document knows by a plain pointer. The player is withdrawn here because m_player is
    // destroyed with the fixture.
    void TearDown() override {
        m_view.reset();
        m_host.reset();
        platform::sound::setPlayer(nullptr);
        m_pim.reset();
        DocumentTest::TearDown();
    }

    // The document gets a plain pointer to the fixture's manager, so it must not be used for
    // decoding after TearDown has reset m_pim.
    std::shared_ptr<ImageDocument> Open(const std::string& path) {
        auto document = std::make_shared<ImageDocument>(path);
        document->SetPlugInManager(m_pim.get());
        return document;
    }

    std::shared_ptr<ImageDocument> QuadrantBitmap(int width, int height) {
        // The file name carries only the width, so two bitmaps of equal width but different height
        // in one test would ask for the same name.
        return Open(save("quadrants_" + std::to_string(width) + ".bmp", fixtures::WriteBmp(Quadrants(width, height), 24, false)));
    }

    // A picture of the slow test decoder; `gate` names the file that lets it past its gate.
    std::shared_ptr<ImageDocument> SlowPicture(int width, int height, int frames, int delayMs, int gateFrame,
                                               int gateRow) {
        const std::string path = (m_root / "slow.vtm").string();
        // The stream is a temporary that ends with this statement, so the line is flushed and the
        // file closed before Open names it. The fixed name allows one slow picture per test.
        std::ofstream(path) << "VTM " << width << ' ' << height << ' ' << frames << ' ' << delayMs << ' ' << gateFrame
                            << ' ' << gateRow << ' ' << GatePath() << '\n';
        return Open(path);
    }
    std::string GatePath() const { return (m_root / "gate").string(); }
    // The decoder tests only whether the file exists, so its content is irrelevant, and once
    // opened the gate stays open for the rest of the test.
    void OpenGate() const { std::ofstream(GatePath()) << "go\n"; }

    // What an owner does: document, first step, placement, decode thread.
    void Show(std::shared_ptr<ImageDocument> document) {
        m_view->SetDocument(std::move(document));
        m_view->DecodeStep(1, false);
        m_view->FitToParent();
        m_view->StartDecodeThread();
    }
    // The forward target's report of the decode's end (m_decodeEnds is cleared before a decode).
    bool WaitForDecodeEnd() {
        // An entry left from an earlier decode makes this return at once, before the new decode
        // has ended.
        return PumpUntil([&] { return !m_decodeEnds.empty(); });
    }
    // The view's place in its window in pixels, converted from twips. Right and bottom are
    // exclusive: an 800 x 400 view placed 100 down gives {0, 100, 800, 500}.
    platform::gfx::Rect ViewRect() const {
        const int k = platform::ui::TWIPS_PER_PIXEL;
        return {m_view->Left() / k, m_view->Top() / k, (m_view->Left() + m_view->Width()) / k,
                (m_view->Top() + m_view->Height()) / k};
    }
    void SavePicture(const std::string& name) {
        EXPECT_TRUE(platform::ui::saveFormPicture(*m_host, platform::ui::testing::picturePath(name)).ok());
    }

    RecordingPlayer m_player;
    std::unique_ptr<Host> m_host;
    std::unique_ptr<RecordingView> m_view;
    std::unique_ptr<platform::ui::MessageReceiver> m_ends;
    // One entry for each reported end, in order; a complete decode reports 1. Comparing the whole
    // vector therefore also catches a second, unwanted report.
    std::vector<int> m_decodeEnds;
};

TEST_F(ImageViewTest, FitsAPictureIntoTheBoxAndCentresItInTheWindow) {
    m_view->SetFitBox(800, 600);
    Show(QuadrantBitmap(2000, 1000));
    // The tighter side decides: 800 / 2000 = 0.4 against 600 / 1000 = 0.6. The picture becomes 800
    // x 400, and the 200 rows left over are split into 100 above and 100 below.
    EXPECT_DOUBLE_EQ(m_view->GetZoom(), 0.4);
    ASSERT_TRUE(WaitForDecodeEnd());
    EXPECT_EQ(m_decodeEnds, std::vector<int> {1});
    EXPECT_EQ(m_view->GetDocument()->GetWidth(), 800) << "decoded at the size shown";
    // The percentage is relative to the decoded bitmap, not to the file: zoom 0.4 on a bitmap
    // decoded at 0.4 reads 100.
    EXPECT_EQ(m_view->GetZoomPercent(), 100);
    EXPECT_EQ(ViewRect(), (platform::gfx::Rect {0, 100, 800, 500}));
    EXPECT_EQ(m_view->ScrollRange().x, 0);
    EXPECT_EQ(m_view->ScrollRange().y, 0);

    const Picture shown = m_view->render();
    // Rendered pixels count from the view's own corner, not the window's, so the quadrants meet at
    // (400, 200).
    EXPECT_EQ(shown.pixel(100, 100), RED);
    EXPECT_EQ(shown.pixel(700, 100), GREEN);
    EXPECT_EQ(shown.pixel(100, 300), BLUE);
    EXPECT_EQ(shown.pixel(700, 300), WHITE);
    EXPECT_EQ(shown.pixel(100, 399), BLUE) << "the last row is decoded and painted too";
    SavePicture("pixhaul_imageview_fit.png");

    // A picture smaller than the box keeps its size, in the middle of the window.
    m_decodeEnds.clear();
    Show(QuadrantBitmap(300, 200));
    ASSERT_TRUE(WaitForDecodeEnd());
    EXPECT_DOUBLE_EQ(m_view->GetZoom(), 1.0);
    // The margins are (800 - 300) / 2 = 250 and (600 - 200) / 2 = 200.
    EXPECT_EQ(ViewRect(), (platform::gfx::Rect {250, 200, 550, 400}));
}

TEST_F(ImageViewTest, ZoomDecodesAgainOnlyWhenItNeedsMorePixelsAndKeepsTheCentre) {
    m_view->SetFitBox(800, 600);
    Show(QuadrantBitmap(2000, 1000));
    ASSERT_TRUE(WaitForDecodeEnd());
    // Kept to compare by identity: the same pointer after a zoom shows that no other bitmap took
    // its place.
    const BitmapPtr fitted = m_view->GetDocument()->GetBitmap();

    m_view->SetZoom(0.405);
    EXPECT_EQ(m_view->GetDocument()->GetBitmap(), fitted) << "0.01 above the decoded scale repaints only";
    EXPECT_FALSE(m_view->DecodeThreadRunning());
    // 0.405 / 0.4 = 1.0125, shown as 101.
    EXPECT_EQ(m_view->GetZoomPercent(), 101);
    // Back to the fitted zoom, so the step to 1.0 starts from the unscrolled view on which the
    // scroll positions below are based.
    m_view->SetZoom(0.4);

    m_decodeEnds.clear();
    m_view->SetZoom(1.0);
    ASSERT_TRUE(WaitForDecodeEnd());
    EXPECT_EQ(m_decodeEnds, std::vector<int> {1});
    EXPECT_EQ(m_view->GetDocument()->GetWidth(), 2000) << "decoded again at the new scale";
    // The window (800 x 400) kept its centre: picture pixel (1000, 500) is still in the middle.
    EXPECT_EQ(m_view->ScrollPosition().x, 600);
    // Half of what does not fit lies before the window: (2000 - 800) / 2 = 600 across and (1000 -
    // 400) / 2 = 300 down.
    EXPECT_EQ(m_view->ScrollPosition().y, 300);
    const Picture shown = m_view->render();
    // Two pixels either side of the middle: (398 + 600, 198 + 300) is picture pixel (998, 498),
    // still red, and (402, 202) is (1002, 502), already white.
    EXPECT_EQ(shown.pixel(398, 198), RED);
    EXPECT_EQ(shown.pixel(402, 202), WHITE);
    EXPECT_EQ(m_view->GetZoomPercent(), 100);
}

TEST_F(ImageViewTest, AHalfDecodedPictureShowsWhatHasArrived) {
    // Rows 0 to 49 of the only frame arrive; from row 50 on the decoder hands back empty bands
    // until the gate opens.
    Show(SlowPicture(200, 100, 1, 0, 0, 50));
    EXPECT_EQ(ViewRect(), (platform::gfx::Rect {300, 250, 500, 350}));
    ASSERT_TRUE(PumpUntil([&] { return m_view->render().pixel(10, 49) == RED; }));
    // Row 49 is the last one before the gate. The extra time would let a row beyond it show up if
    // the decoder or the view let one through.
    PumpFor(100);
    const Picture half = m_view->render();
    EXPECT_EQ(half.pixel(10, 10), RED);
    EXPECT_EQ(half.pixel(190, 49), GREEN);
    EXPECT_EQ(half.pixel(10, 50), BLACK) << "rows not decoded show the background";
    EXPECT_EQ(half.pixel(190, 99), BLACK);
    // No end is reported while the decoder keeps answering with empty bands: nothing new is
    // neither completion nor failure.
    EXPECT_TRUE(m_decodeEnds.empty());
    EXPECT_GT(m_view->refreshes, 0);
    sendMouse(*m_view, MouseAction::Hover, 20, 20);
    EXPECT_EQ(m_view->CurrentCursor(), CursorShape::Busy);
    SavePicture("pixhaul_imageview_half.png");

    OpenGate();
    ASSERT_TRUE(WaitForDecodeEnd());
    EXPECT_EQ(m_decodeEnds, std::vector<int> {1});
    const Picture whole = m_view->render();
    EXPECT_EQ(whole.pixel(10, 99), BLUE);
    EXPECT_EQ(whole.pixel(190, 99), WHITE);
    sendMouse(*m_view, MouseAction::Hover, 21, 20);
    EXPECT_EQ(m_view->CurrentCursor(), CursorShape::Arrow);
}

TEST_F(ImageViewTest, AStopThatTimesOutLeavesTheDocumentToTheThread) {
    // The decoder hangs inside its first step until the gate opens.
    std::shared_ptr<ImageDocument> document = SlowPicture(40, 30, 1, 0, 0, -1);
    // The document is moved into the view below, so the test keeps no strong reference and the
    // weak one shows when the last owner lets go.
    const std::weak_ptr<ImageDocument> watch = document;
    m_view->SetDocument(std::move(document));
    // Not through Show, whose DecodeStep is called on this thread; here the first step has to be
    // taken, and held, by the decode thread.
    m_view->StartDecodeThread();
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(GatePath() + ".held"); })) << "the thread is inside the step";
    // The thread's report of its start, posted before the step, reaches the window while the step
    // hangs: the window answers it (and paints) without waiting for the step's end.
    platform::ui::DoEvents();
    // Taking the document away stops the decode, but the step cannot return while the gate is
    // shut, so the wait for the thread runs out and the view beeps.
    m_view->SetDocument(nullptr);
    EXPECT_EQ(m_player.beeps, std::vector<int> {platform::sound::MB_ICONASTERISK}) << "the stop timed out";
    // The view is destroyed while the thread is still inside the step, so from here on the thread
    // has to manage without it.
    m_view.reset();
    EXPECT_FALSE(watch.expired()) << "the hung thread still holds the document";

    OpenGate();
    // The step returns on the decode thread some time after the gate opens, so the release is
    // polled for and not expected at once.
    ASSERT_TRUE(PumpUntil([&] { return watch.expired(); })) << "the thread let the document go when it ended";
}

TEST_F(ImageViewTest, AnimationWaitsForASlowFrameInsteadOfSkippingIt) {
    // Frame 1 is held from its first row, while frames 0 and 2 have no gate. The delay of 0 in the
    // file makes the view use its default.
    Show(SlowPicture(60, 40, 3, 0, 1, 0));
    EXPECT_EQ(m_view->TimerInterval(VIEW_TIMER_ANIMATION), DEFAULT_FRAME_DELAY_MS) << "frames without a delay";
    ASSERT_TRUE(PumpUntil([&] { return m_view->WaitingForFrame(); }));
    EXPECT_EQ(m_view->ShownPage(), 0);
    // While the view waits for a frame the timer is off; the frame's arrival, not a tick, has to
    // move the animation on.
    EXPECT_FALSE(m_view->TimerActive(VIEW_TIMER_ANIMATION));
    // Long enough for a wrong skip to show: frame 2 has no gate of its own, so only the order of
    // decoding keeps it back.
    PumpFor(250);
    EXPECT_EQ(m_view->ShownPage(), 0) << "frame 2 is ready only after frame 1";

    OpenGate();
    ASSERT_TRUE(PumpUntil([&] { return m_view->ShownPage() == 1; }));
    EXPECT_TRUE(m_view->TimerActive(VIEW_TIMER_ANIMATION));
    // Frame k above 0 is plain grey 60 x k, so this value proves that frame 1 is painted and not
    // merely counted.
    EXPECT_EQ(m_view->render().pixel(5, 5), RGB(60, 60, 60));
    ASSERT_TRUE(PumpUntil([&] { return m_view->ShownPage() == 2; }));
    ASSERT_TRUE(PumpUntil([&] { return m_view->ShownPage() == 0; })) << "the animation goes round";
}

// A view that follows its window: shrinking the window makes a picture that fitted scroll, and
// growing it again shows the whole picture without scrolling.
TEST_F(ImageViewTest, AViewFollowingItsWindowScrollsAfterAResize) {
    m_view->SetZoom(1.0);
    Show(QuadrantBitmap(700, 500));
    // Ties the view to the window's resize handler, which the end of the test removes again.
    m_view->FollowParentSize();
    ASSERT_TRUE(WaitForDecodeEnd());
    for (const platform::gfx::Point size : {platform::gfx::Point {400, 300}, platform::gfx::Point {800, 600}}) {
        SCOPED_TRACE(size.x);
        platform::ui::setWindowRect(*m_host, {0, 0, size.x, size.y});
        // The view fills what the window's client area has room for, centred, and scrolls the rest.
        auto expected = [&] {
            // The size is read again at each poll, because the resize may take effect only while
            // events are dispatched. With a 400 x 300 client area the result is {0, 0, 400, 300},
            // with 800 x 600 it is {50, 50, 750, 550}.
            const platform::gfx::Point client = platform::ui::clientSize(*m_host);
            const int w = std::min(700, client.x), h = std::min(500, client.y);
            return platform::gfx::Rect {(client.x - w) / 2, (client.y - h) / 2, (client.x - w) / 2 + w,
                                        (client.y - h) / 2 + h};
        };
        ASSERT_TRUE(PumpUntil([&] { return ViewRect() == expected(); }));
        const platform::gfx::Point client = platform::ui::clientSize(*m_host);
        // The range is what does not fit: 700 - 400 = 300 across and 500 - 300 = 200 down for the
        // small window, and 0 both ways for the large one.
        EXPECT_EQ(m_view->ScrollRange().x, std::max(0, 700 - client.x));
        EXPECT_EQ(m_view->ScrollRange().y, std::max(0, 500 - client.y));
        EXPECT_EQ(m_view->ScrollRange().x > 0, size.x == 400);
    }
    // The handler works on the view, and TearDown destroys the view before the window, so it must
    // not stay behind.
    platform::ui::setResizeHandler(*m_host, {});
}

// The decode thread starts the decode itself: a decoder that hangs in its start holds that thread,
// while the window's thread goes on (here: pumping until the decoder says it is held, then opening
// its gate). Had the start run on the window's thread, the decoder would have given up and failed.
TEST_F(ImageViewTest, ADecoderHangingInItsStartHoldsOnlyTheDecodeThread) {
    m_view->SetFitBox(800, 600);
    // Show is avoided here as well: its DecodeStep on this thread could enter the start that is
    // meant to hang on the other one.
    m_view->SetDocument(SlowPicture(40, 30, 1, 0, 0, -2));
    m_view->FitToParent();
    m_view->StartDecodeThread();
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(GatePath() + ".held"); }));
    EXPECT_TRUE(m_decodeEnds.empty());
    OpenGate();
    ASSERT_TRUE(WaitForDecodeEnd());
    // A start that gave up at the shut gate would have ended the decode without this 1.
    EXPECT_EQ(m_decodeEnds, std::vector<int> {1});
    EXPECT_EQ(m_view->render().pixel(5, 5), RED) << "the decoded picture is shown";
}

TEST_F(ImageViewTest, LeftDragPansAScrollablePicture) {
    m_view->SetZoom(1.0);
    Show(QuadrantBitmap(2000, 1000));
    ASSERT_TRUE(WaitForDecodeEnd());
    EXPECT_EQ(ViewRect(), (platform::gfx::Rect {0, 0, 800, 600}));
    // 2000 - 800 = 1200 across and 1000 - 600 = 400 down.
    EXPECT_EQ(m_view->ScrollRange().x, 1200);
    EXPECT_EQ(m_view->ScrollRange().y, 400);
    sendMouse(*m_view, MouseAction::Hover, 400, 300);
    EXPECT_EQ(m_view->CurrentCursor(), CursorShape::OpenHand);

    sendMouse(*m_view, MouseAction::Press, 400, 300);
    EXPECT_TRUE(m_view->Panning());
    EXPECT_EQ(m_view->CurrentCursor(), CursorShape::ClosedHand);
    sendMouse(*m_view, MouseAction::Move, 300, 250);
    // The picture follows the hand: moving 100 left and 50 up uncovers as much on the right and
    // below, so the position grows by (100, 50).
    EXPECT_EQ(m_view->ScrollPosition().x, 100);
    EXPECT_EQ(m_view->ScrollPosition().y, 50);
    // Measured from the press this would be 3400 across and 3300 down, far beyond the range, and
    // both are cut to its end.
    sendMouse(*m_view, MouseAction::Move, -3000, -3000);
    EXPECT_EQ(m_view->ScrollPosition().x, 1200) << "panning stops at the scroll range";
    EXPECT_EQ(m_view->ScrollPosition().y, 400);
    sendMouse(*m_view, MouseAction::Release, -3000, -3000);
    EXPECT_FALSE(m_view->Panning());
    // Scrolled to (1200, 400), the view's last pixel is picture pixel (1999, 999), the last of the
    // white quadrant.
    EXPECT_EQ(m_view->render().pixel(799, 599), WHITE);

    // The result is the distance really moved, not the one asked for: -5000 from 1200 stops at 0,
    // and 10 more down is nothing at the lower end.
    const platform::gfx::Point applied = m_view->ScrollBy(-5000, 10);
    EXPECT_EQ(applied.x, -1200);
    EXPECT_EQ(applied.y, 0);
    EXPECT_EQ(m_view->ScrollPosition().x, 0);
    EXPECT_EQ(m_view->render().pixel(0, 599), BLUE);
}

TEST_F(ImageViewTest, RubberBandSelectsInPicturePixels) {
    m_view->selectionEnabled = true;
    m_view->SetFitBox(800, 600);
    Show(QuadrantBitmap(2000, 1000));
    ASSERT_TRUE(WaitForDecodeEnd());

    sendMouse(*m_view, MouseAction::Press, 100, 50);
    sendMouse(*m_view, MouseAction::Move, 101, 50);
    EXPECT_FALSE(m_view->DrawingBand()) << "a band starts after half the drag distance";
    sendMouse(*m_view, MouseAction::Move, 300, 250);
    EXPECT_TRUE(m_view->DrawingBand());
    EXPECT_EQ(m_view->CurrentCursor(), CursorShape::Cross);
    sendMouse(*m_view, MouseAction::Release, 300, 250);
    EXPECT_FALSE(m_view->DrawingBand());
    EXPECT_EQ(m_view->selectionsChanged, 1);
    // View pixels divided by the zoom of 0.4: 100 becomes 250, 50 becomes 125, 300 becomes 750 and
    // 250 becomes 625.
    EXPECT_EQ(m_view->GetSelectionRect(SELECTION_PICTURE), (platform::gfx::Rect {250, 125, 750, 625}));
    EXPECT_EQ(m_view->GetSelectionRect(SELECTION_WINDOW), (platform::gfx::Rect {100, 50, 300, 250}));

    const Picture outlined = m_view->render();
    int outline = 0;
    // Walks the top edge, 200 pixels from x 100 to 299. No picture colour may remain there, and
    // more than 50 pixels must be white.
    for (int x = 100; x < 300; ++x) {
        const Color c = outlined.pixel(x, 50);
        EXPECT_TRUE(c == WHITE || c == BLACK) << "x " << x;
        outline += c == WHITE ? 1 : 0;
    }
    EXPECT_GT(outline, 50) << "dotted white on black";
    // Inside the outline the picture is not tinted or covered.
    EXPECT_EQ(outlined.pixel(150, 100), RED);
    SavePicture("pixhaul_imageview_selection.png");

    // A click inside the selection goes to the owner; the selection stays.
    sendMouse(*m_view, MouseAction::Hover, 150, 100);
    EXPECT_EQ(m_view->CurrentCursor(), CursorShape::SizeAll);
    sendMouse(*m_view, MouseAction::Press, 150, 100);
    sendMouse(*m_view, MouseAction::Release, 150, 100);
    EXPECT_EQ(m_view->selectionClicks, 1);
    EXPECT_FALSE(m_view->GetSelectionRect(SELECTION_PICTURE).empty());

    // A drag of two pixels is a click: no selection, and the earlier one is gone.
    sendMouse(*m_view, MouseAction::Press, 400, 300);
    sendMouse(*m_view, MouseAction::Move, 402, 302);
    EXPECT_TRUE(m_view->DrawingBand());
    sendMouse(*m_view, MouseAction::Release, 402, 302);
    EXPECT_TRUE(m_view->GetSelectionRect(SELECTION_PICTURE).empty());
    // Dropping the selection with a click does not call OnSelectionChanged; the count is still the
    // one from the first band.
    EXPECT_EQ(m_view->selectionsChanged, 1);
    EXPECT_EQ(m_view->render().pixel(100, 50), RED) << "the outline was erased";
}

TEST_F(ImageViewTest, ShiftDragBandsAScrollablePictureAndScrollsAtTheEdge) {
    m_view->selectionEnabled = true;
    m_view->SetZoom(1.0);
    Show(QuadrantBitmap(2000, 1000));
    ASSERT_TRUE(WaitForDecodeEnd());

    // A plain left drag would pan a picture that scrolls, so Shift is what asks for a band here.
    sendMouse(*m_view, MouseAction::Press, 400, 300, MouseButton::Left, MK_SHIFT);
    EXPECT_FALSE(m_view->Panning());
    sendMouse(*m_view, MouseAction::Move, 700, 500, MouseButton::Left, MK_SHIFT);
    EXPECT_TRUE(m_view->DrawingBand());
    EXPECT_FALSE(m_view->TimerActive(VIEW_TIMER_AUTOSCROLL));
    // 799 is the last column of the 800 wide view, and reaching it starts the timer; y 500 is far
    // from the lower edge, so only x scrolls.
    sendMouse(*m_view, MouseAction::Move, 799, 500, MouseButton::Left, MK_SHIFT);
    ASSERT_TRUE(m_view->TimerActive(VIEW_TIMER_AUTOSCROLL));
    EXPECT_EQ(m_view->TimerInterval(VIEW_TIMER_AUTOSCROLL), AUTOSCROLL_PERIOD_MS);
    // Fired by hand and without dispatching events in between, so exactly one tick counts: 800 /
    // 40 = 20.
    m_view->FireTimer(VIEW_TIMER_AUTOSCROLL);
    EXPECT_EQ(m_view->ScrollPosition().x, 20) << "a fortieth of the width per tick";
    EXPECT_EQ(m_view->ScrollPosition().y, 0);
    SavePicture("pixhaul_imageview_band.png");
    sendMouse(*m_view, MouseAction::Release, 799, 500, MouseButton::Left, MK_SHIFT);
    EXPECT_FALSE(m_view->TimerActive(VIEW_TIMER_AUTOSCROLL));
    // The band kept its start on the picture while the picture scrolled under it.
    EXPECT_EQ(m_view->GetSelectionRect(SELECTION_PICTURE), (platform::gfx::Rect {400, 300, 819, 500}));

    m_view->CancelSelection();
    EXPECT_TRUE(m_view->GetSelectionRect(SELECTION_PICTURE).empty());
}

TEST_F(ImageViewTest, RightAndDoubleClicksReachTheOwner) {
    Show(QuadrantBitmap(300, 200));
    ASSERT_TRUE(WaitForDecodeEnd());
    int rightPresses = 0, doubleClicks = 0;
    // Outside what a click in the view could give, so a menu callback that never ran cannot pass.
    platform::gfx::Point menuAt {-1, -1};
    m_view->onRightClick = [&] { ++rightPresses; };
    m_view->onDoubleClick = [&] { ++doubleClicks; };
    m_view->onContextMenu = [&](int x, int y) { menuAt = {x, y}; };

    sendMouse(*m_view, MouseAction::Press, 10, 20, MouseButton::Right);
    sendMouse(*m_view, MouseAction::Release, 10, 20, MouseButton::Right);
    EXPECT_EQ(rightPresses, 1);
    // The callback receives screen coordinates although the mouse events are given in the view's
    // own pixels.
    const platform::gfx::Point screen = m_view->clientToScreen({10, 20});
    EXPECT_EQ(menuAt.x, screen.x);
    EXPECT_EQ(menuAt.y, screen.y);
    EXPECT_NE(screen.x, 10) << "the view lies inside its window, so screen and view pixels differ";
    sendMouse(*m_view, MouseAction::DoubleClick, 10, 20);
    EXPECT_EQ(doubleClicks, 1);
}

} // namespace
} // namespace imaging
