// Boxes that workers show and wait for, with the real main window: each a window of its own, so
// that several stand at once, close in any order, each releasing only its own worker, while the
// main window goes on taking input.
#include "KivDeviceRows.h"
#include "KivDialogs.h"
#include "KivWorkerBox.h"
#include "StationGui.h"

#include <wx/gdicmn.h>
#include <wx/listctrl.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

namespace {

// A connection of its own to the X server, to look at windows while the tests running beside
// this one on the display destroy theirs: the errors that brings are ignored, where the toolkit's
// connection would take them for its own and end the program. Short-lived: the toolkit's error
// handler is back when it goes.
class XServer {
public:
    XServer()
        : previous_(XSetErrorHandler([](Display*, XErrorEvent*) { return 0; })), display_(XOpenDisplay(nullptr)) {}
    ~XServer() {
        if (display_)
            XCloseDisplay(display_);  // takes in its errors first
        XSetErrorHandler(previous_);
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // The title of the window of this process that the server gives key presses to.
    wxString KeyboardWindow() const {
        Window focus = None;
        int revert = 0;
        if (!display_)
            return wxString();
        XGetInputFocus(display_, &focus, &revert);
        return focus == PointerRoot ? wxString() : OwnTitle(focus);
    }

    // The title of the window of this process that the server shows at that point of the screen.
    wxString WindowAt(const wxPoint& at) const {
        if (!display_)
            return wxString();
        const Window root = DefaultRootWindow(display_);
        int x = 0, y = 0;
        Window child = None;
        XTranslateCoordinates(display_, root, root, at.x, at.y, &x, &y, &child);
        return OwnTitle(child);
    }

    // Raises the window of this process with that title and gives it the keyboard. The toolkit
    // asks with the time of the last input it saw, which the server ignores once another client
    // took the keyboard later.
    void Focus(const wxString& title) const {
        Window root = None, parent = None, *children = nullptr;
        unsigned count = 0;
        if (!display_ || !XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
            return;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (OwnTitle(children[i]) == title && XGetWindowAttributes(display_, children[i], &attributes) &&
                attributes.map_state == IsViewable) {
                XRaiseWindow(display_, children[i]);
                XSetInputFocus(display_, children[i], RevertToParent, CurrentTime);
            }
        }
        if (children)
            XFree(children);
    }

private:
    // The title of the top-level window of this process that holds the window; empty when it is
    // none of them.
    wxString OwnTitle(Window window) const {
        for (;;) {  // up to the child of the root
            Window root = None, parent = None, *children = nullptr;
            unsigned count = 0;
            if (window == None || !XQueryTree(display_, window, &root, &parent, &children, &count))
                return wxString();
            if (children)
                XFree(children);
            if (parent == root)
                break;
            window = parent;
        }
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* pid = nullptr;
        XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                           &type, &format, &items, &after, &pid);
        bool ours = false;
        if (pid) {
            ours = items == 1 && *reinterpret_cast<unsigned long*>(pid) == static_cast<unsigned long>(getpid());
            XFree(pid);
        }
        char* name = nullptr;
        if (!ours || !XFetchName(display_, window, &name) || !name)
            return wxString();
        const wxString title = wxString::FromUTF8(name);
        XFree(name);
        return title;
    }

    XErrorHandler previous_;
    Display* display_;
};

class WorkerBoxes : public StationGui {
protected:
    void SetUp() override {
        StationGui::SetUp();
        KivSetDialogHandlerForTesting(nullptr);  // real boxes
    }
    void TearDown() override {
        for (KivWorkerBox* box : Open())
            box->Answer(wxID_OK);
        Pump();
        for (std::thread& worker : workers)
            worker.join();
        StationGui::TearDown();
    }

    // A worker thread that shows a box with the text, as its caption too, and waits for it; its
    // answer lands in the slot returned (0 until then), which outlives the worker.
    std::atomic<int>& StartWorker(const wxString& text, long style = wxOK) {
        std::atomic<int>* slot = &answers.emplace_back(0);
        workers.emplace_back([text, slot, style] { *slot = KivMessageBoxAndWait(text, text, style); });
        return *slot;
    }
    std::vector<KivWorkerBox*> Open() const {
        std::vector<KivWorkerBox*> boxes;
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* box = dynamic_cast<KivWorkerBox*>(window); box && box->IsShown())
                boxes.push_back(box);
        return boxes;
    }
    KivWorkerBox* Box(const wxString& text) const {
        for (KivWorkerBox* box : Open())
            if (box->Message() == text)
                return box;
        return nullptr;
    }

    std::deque<std::atomic<int>> answers;
    std::vector<std::thread> workers;
};

TEST_F(WorkerBoxes, StandAtOnceAndEachCloseReleasesOnlyItsWorker) {
    for (int i = 0; i < 3; ++i)
        StartWorker(wxString::Format("Box %d", i + 1));
    // Pumping returns while they stand: no box runs a loop of its own.
    ASSERT_TRUE(PumpUntil([&] { return Open().size() == 3; })) << "all three boxes stand at once";
    EXPECT_TRUE(frame->IsEnabled()) << "no box disables the main window";

    const int order[] = {2, 3, 1};
    std::vector<int> released;
    for (const int n : order) {
        KivWorkerBox* box = Box(wxString::Format("Box %d", n));
        ASSERT_NE(box, nullptr) << n;
        box->Answer(wxID_OK);
        released.push_back(n);
        ASSERT_TRUE(PumpUntil([&] { return answers[n - 1] != 0; })) << "box " << n << " released its worker";
        for (int i = 1; i <= 3; ++i) {
            const bool closed = std::find(released.begin(), released.end(), i) != released.end();
            EXPECT_EQ(answers[i - 1] != 0, closed) << "after closing box " << n << ", worker " << i;
        }
        EXPECT_EQ(Box(wxString::Format("Box %d", n)), nullptr);
    }
    for (const auto& answer : answers)
        EXPECT_EQ(answer, wxOK);
}

TEST_F(WorkerBoxes, AnswersAreTheButtonsOfEachBox) {
    const std::atomic<int>& yes = StartWorker("Yes?", wxYES_NO);
    const std::atomic<int>& no = StartWorker("No?", wxYES_NO);
    const std::atomic<int>& closedOk = StartWorker("Closed OK", wxOK);
    const std::atomic<int>& closedQuestion = StartWorker("Closed question", wxYES_NO);
    ASSERT_TRUE(PumpUntil([&] { return Open().size() == 4; }));
    Box("No?")->Answer(wxID_NO);
    Box("Yes?")->Answer(wxID_YES);
    Box("Closed OK")->Close();       // the title bar's close button
    Box("Closed question")->Close();
    ASSERT_TRUE(PumpUntil([&] { return yes && no && closedOk && closedQuestion; }));
    EXPECT_EQ(yes, wxYES);
    EXPECT_EQ(no, wxNO);
    EXPECT_EQ(closedOk, wxOK);
    EXPECT_EQ(closedQuestion, wxNO);
}

// Escape and Return, pressed for real, answer as on a message box. Return presses the default
// button: OK or Yes, unless wxCANCEL_DEFAULT or wxNO_DEFAULT makes it Cancel or No. Escape closes
// the box: Cancel where it has one, else No, else OK (wxGTK's own message box answers Cancel
// even where it shows no Cancel button; a worker's box keeps to the buttons it shows).
TEST_F(WorkerBoxes, EscapeAndReturnAnswerAsOnAMessageBox) {
    struct Case {
        const char* name;
        long style;
        int escape;
        int enter;
    };
    const Case cases[] = {
        {"OK", wxOK, wxOK, wxOK},
        {"OK/Cancel", wxOK | wxCANCEL, wxCANCEL, wxOK},
        {"OK/Cancel, Cancel default", wxOK | wxCANCEL | wxCANCEL_DEFAULT, wxCANCEL, wxCANCEL},
        {"Yes/No", wxYES_NO, wxNO, wxYES},
        {"Yes/No, No default", wxYES_NO | wxNO_DEFAULT, wxNO, wxNO},
        {"Yes/No/Cancel", wxYES_NO | wxCANCEL, wxCANCEL, wxYES},
        {"Yes/No/Cancel, No default", wxYES_NO | wxCANCEL | wxNO_DEFAULT, wxCANCEL, wxNO},
        {"Yes/No/Cancel, Cancel default", wxYES_NO | wxCANCEL | wxCANCEL_DEFAULT, wxCANCEL, wxCANCEL},
    };
    const struct {
        const char* name;
        int code;
    } keys[] = {{"Escape", WXK_ESCAPE}, {"Return", WXK_RETURN}};

    wxUIActionSimulator input;
    for (size_t c = 0; c < std::size(cases); ++c) {
        for (size_t k = 0; k < std::size(keys); ++k) {
            const wxString text = wxString::Format("%s: %s", cases[c].name, keys[k].name);
            const std::atomic<int>& answer = StartWorker(text, cases[c].style);
            ASSERT_TRUE(PumpUntil([&] { return Box(text) != nullptr; })) << text;
            KivWorkerBox* box = Box(text);
            // In a corner, away from the rows of main windows that tests running beside this one
            // on the same display click.
            const wxSize corner = wxGetDisplaySize() - box->GetSize();
            box->Move(corner.x, corner.y);
            int seen = 0;  // key presses that reached the box
            box->Bind(wxEVT_CHAR_HOOK, [&seen](wxKeyEvent& event) {
                ++seen;
                event.Skip();
            });
            // The box may take a while to be mapped on a busy machine: it is given the keyboard
            // until the X server says it has it (the toolkit learns of it later), and the key
            // pressed then, until a press reaches it.
            auto nextTry = std::chrono::steady_clock::now();
            ASSERT_TRUE(PumpUntil([&] {
                if (answer != 0)
                    return true;
                if (seen != 0 || std::chrono::steady_clock::now() < nextTry)
                    return false;
                nextTry = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
                if (XServer().KeyboardWindow() == text)
                    input.Char(keys[k].code);
                else
                    XServer().Focus(text);
                return false;
            })) << text << " answered";
            EXPECT_EQ(answer, keys[k].code == WXK_ESCAPE ? cases[c].escape : cases[c].enter) << text;
            ASSERT_TRUE(PumpUntil([&] { return Box(text) == nullptr; })) << text << " closed";
        }
    }
}

TEST_F(WorkerBoxes, TheMainWindowTakesInputWhileABoxStands) {
    ASSERT_TRUE(AddDeviceRow(frame->deviceList, "SER2", 0, nullptr));
    ASSERT_TRUE(AddDeviceRow(frame->deviceList, "SER1", 0, nullptr));
    const std::atomic<int>& answer = StartWorker("Waiting");
    ASSERT_TRUE(PumpUntil([&] { return Open().size() == 1; }));
    KivWorkerBox* box = Open().front();
    EXPECT_TRUE(frame->IsEnabled());
    EXPECT_TRUE(frame->deviceList->IsEnabled());

    // A real click on the second row selects it. The window may still be settling (mapped,
    // maximised) on a busy machine, so the row is looked up anew, and clicked again, until then.
    wxUIActionSimulator input;
    auto nextClick = std::chrono::steady_clock::now();
    EXPECT_TRUE(PumpUntil([&] {
        if (frame->deviceList->GetItemState(1, wxLIST_STATE_SELECTED) != 0)
            return true;
        if (std::chrono::steady_clock::now() < nextClick)
            return false;
        nextClick = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        wxRect row;
        if (!frame->deviceList->GetItemRect(1, row))
            return false;
        const wxPoint at = frame->deviceList->ClientToScreen(row.GetPosition() + wxPoint(20, row.height / 2));
        // Out of the way of the row, so that the click reaches the window beneath.
        if (box->GetScreenRect().Contains(at))
            box->Move(at + wxPoint(0, row.height * 2));
        // Clicked only where the X server shows this window: the main windows of tests running
        // beside this one on the same display may lie over it.
        if (XServer().WindowAt(at) != frame->GetTitle()) {
            frame->Raise();
            return false;
        }
        input.MouseMove(at);
        input.MouseClick();
        return false;
    })) << "a click selected the row";
    EXPECT_EQ(answer, 0) << "the worker still waits for its box";
    box->Answer(wxID_OK);
    ASSERT_TRUE(PumpUntil([&] { return answer != 0; }));
}

TEST_F(WorkerBoxes, ClosingTheMainWindowTakesTheBoxesAway) {
    StartWorker("First");
    StartWorker("Second");
    ASSERT_TRUE(PumpUntil([&] { return Open().size() == 2; }));
    frame->Close(true);
    ASSERT_TRUE(PumpUntil([&] { return answers[0] != 0 && answers[1] != 0; }));
    EXPECT_EQ(answers[0], wxCANCEL);
    EXPECT_EQ(answers[1], wxCANCEL);
    EXPECT_TRUE(Open().empty());
}

}  // namespace
