/*
 * Runs the station's main window inside one wx application per process, so GUI tests can drive it.
 * A global gtest environment starts the toolkit once. Each test's SetUp makes a fresh work folder,
 * records every dialog request in dialogs and answers it with the answer button, then runs the
 * app's init to obtain frame. Pump, RunEventLoop and PumpUntil push queued events through so tests
 * can observe their effects. TearDown closes a still-open frame and clears both test hooks.
 */
#include "StationGui.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/timer.h>
#include <wx/init.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {

// One application object per process, made when the tests start (never while they are listed).
class StationGuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        wxApp::SetInstance(new KivApp);
        static char name[] = "station_gui_tests";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        // A failed assertion here would have every test of the process reported as skipped.
        if (!wxEntryStart(argc, argv)) {
            const char* display = std::getenv("DISPLAY");
            std::fprintf(stderr, "The toolkit did not start on the display \"%s\"\n", display ? display : "");
            std::exit(1);
        }
    }
    void TearDown() override {
        if (wxTheApp) {
            // wxEntryStart runs neither OnInit nor OnExit, so OnExit is called here before
            // wxEntryCleanup.
            wxTheApp->OnExit();
            wxEntryCleanup();
        }
    }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new StationGuiEnvironment);

}  // namespace

void StationGui::SetUp() {
    std::filesystem::path base = ZELK_TEST_WORK_DIR;
    std::filesystem::create_directories(base);
    std::string pattern = (base / "gui-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    workDir = pattern;
    ASSERT_EQ(chdir(workDir.c_str()), 0);

    KivSetDialogHandlerForTesting([this](const KivDialogRequest& request) {
        dialogs.push_back(request);
        KivDialogAnswer reply;
        reply.button = answer;
        return reply;
    });
    // With realStartup false the startup hook only shows the frame.
    if (realStartup)
        KivFrame::SetStartupForTesting(nullptr);
    else
        KivFrame::SetStartupForTesting([](KivFrame& f) { f.Show(); });

    ASSERT_NE(wxTheApp, nullptr);
    ASSERT_TRUE(wxTheApp->CallOnInit());
    frame = wxGetApp().frame;
    ASSERT_NE(frame, nullptr);
    Pump();
}

void StationGui::TearDown() {
    if (FrameAlive()) {
        // Any confirmation raised by the forced close is answered yes, so closing never blocks.
        answer = wxYES;
        frame->Close(true);
    }
    // wx deletes top-level windows at idle time, so pumping lets the frame go before the hooks are
    // reset.
    Pump();
    KivFrame::SetStartupForTesting(nullptr);
    KivSetDialogHandlerForTesting(nullptr);
}

void StationGui::Pump(int rounds) {
    for (int i = 0; i < rounds; ++i) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        wxTheApp->ProcessIdle();
    }
}

void StationGui::RunEventLoop(int milliseconds) {
    wxGUIEventLoop loop;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&loop](wxTimerEvent&) { loop.Exit(); });
    timer.StartOnce(milliseconds);
    loop.Run();
}

bool StationGui::PumpUntil(const std::function<bool()>& condition) {
    // Gives up and returns false after 30 seconds, polling every 5 ms.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        Pump(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool StationGui::FrameAlive() const {
    // frame may already be destroyed, so it is compared against the live top-level list instead of
    // being dereferenced.
    for (wxWindow* window : wxTopLevelWindows) {
        if (window == frame)
            return true;
    }
    return false;
}
