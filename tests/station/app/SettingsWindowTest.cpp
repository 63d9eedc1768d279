/*
 * Tests the settings window that the main frame owns, through the real window and the fixture's
 * recorded dialog requests. Click and Tick send the button and checkbox events a user would cause,
 * so the window's own handlers run. Messages reads back the error boxes those handlers asked for.
 * ShowSettings and HideSettings open and close the window, and ids 112 and 113 press OK and
 * Cancel. Across the tests, only OK copies the controls into the values record, and the settings
 * file is written only when the window goes away.
 */
#include "KivFrameSettings.h"
#include "KivSettingsFile.h"
#include "LockHolder.h"
#include "StationGui.h"

#include "RylCrypto.h"
#include "Text.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dirdlg.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace {

class SettingsWindow : public StationGui {
protected:
    // A fatal ASSERT here stops gtest from running the test body, so every test can rely on s
    // being set.
    void SetUp() override {
        StationGui::SetUp();
        ASSERT_NE(frame->settings, nullptr);
        s = frame->settings;
    }

    // Sends the event through the window's handler, as a real press does, so the bound handler
    // runs before this returns. The id is printed when no such child exists.
    void Click(int id) {
        wxWindow* button = s->FindWindow(id);
        ASSERT_NE(button, nullptr) << id;
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(event);
    }
    // SetValue on its own sends no event, so the checkbox event is sent afterwards. SetInt carries
    // the new state for handlers that read it from the event rather than from the box.
    void Tick(wxCheckBox* box, bool on) {
        box->SetValue(on);
        wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
        event.SetInt(on);
        event.SetEventObject(box);
        box->GetEventHandler()->ProcessEvent(event);
    }
    // Keeps only message requests, in the order they were recorded; directory choosers and other
    // kinds are skipped. Each message must also be an error box with no parent.
    std::vector<wxString> Messages() const {
        std::vector<wxString> texts;
        for (const KivDialogRequest& r : dialogs) {
            if (r.kind == KivDialogRequest::Message) {
                EXPECT_EQ(r.caption, "Error");
                EXPECT_TRUE(r.style & wxICON_ERROR);
                EXPECT_EQ(r.parent, nullptr);
                texts.push_back(r.message);
            }
        }
        return texts;
    }
    // A settings file in the current directory, as the next settings window will read it.
    static void WriteSettingsFile(const SettingsData& v) {
        // The plain text is encrypted under kSettingsFileName in the current directory; any
        // nonzero result fails the calling test.
        std::wstring text = MakeSettingsText(v), name = kSettingsFileName;
        ASSERT_EQ(RylCrypto::Encrypt(nullptr, &text, &name, RylCrypto::RYLCRYPTO_OUTPUT_FILE, 0), 0);
    }
    // create_directories raises no error when the directory already exists, so a name may be asked
    // for more than once.
    std::string MakeDir(const char* name) const {
        const std::string dir = workDir + "/" + name;
        std::filesystem::create_directories(dir);
        return dir;
    }

    // Owned by the frame and never deleted here.
    KivFrameSettings* s = nullptr;
};

// Tells a hidden window from a destroyed one by looking it up in wxTopLevelWindows.
bool IsTopLevel(wxWindow* w) {
    for (wxWindow* t : wxTopLevelWindows)
        if (t == w)
            return true;
    return false;
}

TEST_F(SettingsWindow, BuiltHiddenWithTheDefaults) {
    EXPECT_EQ(s->GetParent(), frame);
    EXPECT_EQ(s->GetTitle(), "Zelk Flash Tool Setting");
    EXPECT_EQ(s->GetName(), "frame");
    EXPECT_FALSE(s->IsShown());
    EXPECT_TRUE(s->HasFlag(wxFRAME_FLOAT_ON_PARENT));
    EXPECT_TRUE(s->HasFlag(wxCLOSE_BOX));
    EXPECT_FALSE(s->HasFlag(wxRESIZE_BORDER));
    EXPECT_FALSE(s->HasFlag(wxMINIMIZE_BOX));
    EXPECT_FALSE(s->HasFlag(wxMAXIMIZE_BOX));
    EXPECT_EQ(s->GetBackgroundColour(), wxColour(240, 240, 240));
    EXPECT_TRUE(s->GetIcon().IsOk());
    // Building the window writes no settings file.
    EXPECT_FALSE(std::filesystem::exists("settings.sxml"));

    // With no file present, the record holds the defaults and every control mirrors them.
    EXPECT_EQ(s->values.Copy(), SettingsData());
    EXPECT_FALSE(s->saveCheck->GetValue());
    EXPECT_EQ(s->locationText->GetValue(), "");
    EXPECT_EQ(s->hostText->GetValue(), SettingsData().Ftp.Host);
    EXPECT_EQ(s->portText->GetValue(), "21");
    EXPECT_EQ(s->passwordText->GetValue(), "qHtWmRbN");
    EXPECT_TRUE(s->activeRadio->GetValue());
    EXPECT_FALSE(s->passiveRadio->GetValue());
    EXPECT_EQ(s->rebootText->GetValue(), "180");
    EXPECT_EQ(s->installText->GetValue(), "1500");
    EXPECT_EQ(s->wipeText->GetValue(), "1500");
    EXPECT_EQ(s->intoAndroidText->GetValue(), "300");
    EXPECT_EQ(s->tavioHostCombo->GetSelection(), 0);
}

TEST_F(SettingsWindow, OnlyTheSaveGroupIsShown) {
    s->ShowSettings();
    EXPECT_TRUE(s->IsShown());
    EXPECT_FALSE(frame->IsEnabled());

    EXPECT_EQ(s->saveCheck->GetId(), 109);
    EXPECT_EQ(s->saveCheck->GetLabel(), "Save XML log (Note1)");
    EXPECT_EQ(s->uploadCheck->GetId(), 108);
    EXPECT_EQ(s->uploadCheck->GetLabel(), "Upload XML log to FTP (Note1)");
    EXPECT_EQ(s->tavioCheck->GetId(), 110);
    EXPECT_EQ(s->tavioCheck->GetLabel(), "Tavio (Note1)");
    EXPECT_EQ(s->locationButton->GetId(), 111);
    EXPECT_EQ(s->locationButton->GetLabel(), "...");
    EXPECT_FALSE(s->locationText->IsEditable());
    EXPECT_TRUE(s->passwordText->HasFlag(wxTE_PASSWORD));
    EXPECT_TRUE(s->tavioHostCombo->HasFlag(wxCB_READONLY));
    ASSERT_EQ(s->tavioHostCombo->GetCount(), 5u);
    for (unsigned i = 0; i < 5; ++i)
        EXPECT_EQ(s->tavioHostCombo->GetString(i), SettingsData::TavioHostAt(i));

    // After ShowSettings, only the save group and the OK and Cancel buttons appear on screen.
    for (wxWindow* w : std::initializer_list<wxWindow*>{s->saveCheck, s->locationText, s->locationButton,
                                                        s->FindWindow(112), s->FindWindow(113)})
        EXPECT_TRUE(w && w->IsShownOnScreen()) << (w ? w->GetLabel() : "missing");
    // The "..." button is given at least the room its text and the theme's padding need.
    auto* probe = new wxButton(s, wxID_ANY, "...", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
    // The width is measured on a throwaway exact-fit button. For example, a best width of 14 still
    // demands at least 20.
    const int needed = probe->GetBestSize().GetWidth();
    probe->Destroy();
    EXPECT_GE(s->locationButton->GetSize().GetWidth(), std::max(20, needed));
    EXPECT_EQ(s->FindWindow(112)->GetLabel(), "OK");
    EXPECT_EQ(s->FindWindow(113)->GetLabel(), "Cancel");
    for (wxWindow* w : std::initializer_list<wxWindow*>{
             s->uploadCheck, s->hostText, s->portText, s->userText, s->passwordText, s->pathText, s->activeRadio,
             s->passiveRadio, s->rebootText, s->installText, s->wipeText, s->intoAndroidText, s->tavioCheck,
             s->tavioHostCombo})
        EXPECT_FALSE(w->IsShown()) << w->GetLabel();

    // Shown labels: "Location:" and the note, which is all blanks.
    std::vector<wxString> shownLabels;
    // Walks the tree recursively because labels may sit inside nested panels. Labels are collected
    // in child order, and empty ones are skipped.
    std::function<void(wxWindow*)> walk = [&](wxWindow* parent) {
        for (wxWindow* child : parent->GetChildren()) {
            if (auto* label = dynamic_cast<wxStaticText*>(child); label && label->IsShown() &&
                                                                   !label->GetLabel().empty())
                shownLabels.push_back(label->GetLabel());
            walk(child);
        }
    };
    walk(s);
    // The note is expected as exactly 139 blanks.
    EXPECT_EQ(shownLabels, (std::vector<wxString>{"Location:", wxString(' ', 139)}));
}

TEST_F(SettingsWindow, EnableRulesFollowTheirCheckBoxes) {
    const std::vector<wxWindow*> uploadGroup = {s->hostText,     s->portText,    s->userText,    s->passwordText,
                                                s->pathText,     s->activeRadio, s->passiveRadio};
    // On, off and on again checks both directions, and that re-enabling after a disable works.
    for (bool on : {true, false, true}) {
        Tick(s->uploadCheck, on);
        for (wxWindow* w : uploadGroup)
            EXPECT_EQ(w->IsEnabled(), on);
        // The upload writes the log into the location too.
        EXPECT_EQ(s->locationText->IsEnabled(), on);
        EXPECT_EQ(s->locationButton->IsEnabled(), on);
        // The Tavio box is unticked throughout, so its combo stays disabled whatever Upload does.
        EXPECT_FALSE(s->tavioHostCombo->IsEnabled());
    }
    // With Upload off, the location now follows the Save box alone.
    Tick(s->uploadCheck, false);
    for (bool on : {true, false}) {
        Tick(s->saveCheck, on);
        EXPECT_EQ(s->locationText->IsEnabled(), on);
        EXPECT_EQ(s->locationButton->IsEnabled(), on);
        Tick(s->tavioCheck, on);
        EXPECT_EQ(s->tavioHostCombo->IsEnabled(), on);
        // The upload group stays disabled because Upload is off.
        EXPECT_FALSE(s->hostText->IsEnabled());
    }
    // Opening the window applies the rules to the record's values again.
    s->ShowSettings();
    for (wxWindow* w : uploadGroup)
        EXPECT_FALSE(w->IsEnabled());
    // The record's Upload is false, so ShowSettings resets the box that was last ticked.
    EXPECT_FALSE(s->uploadCheck->GetValue());
    s->HideSettings();
}

TEST_F(SettingsWindow, BrowseAndOkChangeTheRecordAtOnceAndTheFileAtExit) {
    const std::string dir = MakeDir("results");
    // Records each request and answers every one as chosen, with the test's directory as the path.
    KivSetDialogHandlerForTesting([&](const KivDialogRequest& request) {
        dialogs.push_back(request);
        KivDialogAnswer reply;
        reply.chosen = true;
        reply.path = dir;
        return reply;
    });
    s->ShowSettings();
    Tick(s->saveCheck, true);
    // The browse button.
    Click(111);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, KivDialogRequest::ChooseDirectory);
    EXPECT_EQ(dialogs[0].message, "Selet result directory");
    EXPECT_TRUE(dialogs[0].style & wxDD_DIR_MUST_EXIST);
    EXPECT_EQ(dialogs[0].parent, s);
    EXPECT_EQ(s->locationText->GetValue(), dir);
    EXPECT_FALSE(s->values.Copy().SaveXmlLog);  // only OK takes the controls

    // OK validates the controls, copies them into the record, hides the window and enables the
    // frame again.
    Click(112);
    EXPECT_TRUE(Messages().empty());
    EXPECT_FALSE(s->IsShown());
    EXPECT_TRUE(frame->IsEnabled());
    SettingsData expected;
    expected.SaveXmlLog = true;
    expected.ResultPath = plat::WideFromNarrow(dir);
    EXPECT_EQ(s->values.Copy(), expected);
    // The file is still untouched after OK.
    EXPECT_FALSE(std::filesystem::exists("settings.sxml"));

    // The window goes with the main window and writes the file.
    answer = wxYES;
    // Close(true) forces the main window to close, and Pump lets the pending destruction run.
    frame->Close(true);
    Pump();
    ASSERT_FALSE(FrameAlive());
    ASSERT_TRUE(std::filesystem::exists("settings.sxml"));
    SettingsValues saved;
    // The file is read back into a fresh record to compare against what OK stored.
    ASSERT_TRUE(LoadSettingsFile(saved));
    EXPECT_EQ(saved.Copy(), expected);
}

TEST_F(SettingsWindow, BrowseCancelledKeepsTheLocation) {
    KivSetDialogHandlerForTesting([&](const KivDialogRequest& request) {
        dialogs.push_back(request);
        // A default-built answer stands for a cancelled chooser.
        return KivDialogAnswer();
    });
    s->ShowSettings();
    Tick(s->saveCheck, true);
    // ChangeValue sets the text without sending a text event.
    s->locationText->ChangeValue("/before");
    Click(111);
    EXPECT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(s->locationText->GetValue(), "/before");
    s->HideSettings();
}

// Each of the three OK presses fails on one rule, giving one message each: Save with an empty
// location, Upload with an empty host, then a reboot timeout of 1801, above the 1800 limit.
TEST_F(SettingsWindow, OkRefusesInvalidControls) {
    s->ShowSettings();
    Tick(s->saveCheck, true);
    Click(112);
    Tick(s->saveCheck, false);
    // No event is sent here, so the upload group's enabling is not involved; OK reads the box's
    // value directly.
    s->uploadCheck->SetValue(true);
    s->hostText->ChangeValue("");
    Click(112);
    s->hostText->ChangeValue("h");
    s->rebootText->ChangeValue("1801");
    Click(112);
    EXPECT_EQ(Messages(), (std::vector<wxString>{"The path has to be not empty.", "The host has to be not empty.",
                                                 "The timeout has to be a value from 0 to 1800."}));
    EXPECT_TRUE(s->IsShown());
    EXPECT_FALSE(frame->IsEnabled());
    // Every refused OK leaves the record as it was.
    EXPECT_EQ(s->values.Copy(), SettingsData());
    EXPECT_EQ(s->rebootText->GetValue(), "1801");  // the operator's input stays
    // Cancel closes the window even while the controls are invalid.
    Click(113);
    EXPECT_FALSE(s->IsShown());
}

TEST_F(SettingsWindow, CancelAndCloseBoxKeepTheRecord) {
    s->ShowSettings();
    // Ticking Save with no location and pressing Cancel must not keep the window open.
    Tick(s->saveCheck, true);
    s->hostText->ChangeValue("changed");
    // Cancel runs no validation and throws away the edits to the controls.
    Click(113);
    EXPECT_TRUE(Messages().empty());
    EXPECT_FALSE(s->IsShown());
    EXPECT_TRUE(frame->IsEnabled());
    EXPECT_EQ(s->values.Copy(), SettingsData());

    // Reopening refills the controls from the record, so the discarded edits are gone.
    s->ShowSettings();
    EXPECT_FALSE(s->saveCheck->GetValue());
    EXPECT_EQ(s->hostText->GetValue(), SettingsData().Ftp.Host);

    s->passiveRadio->SetValue(true);
    // Close(false) may be vetoed; here it succeeds, and the window is hidden as Cancel would hide
    // it.
    EXPECT_TRUE(s->Close(false));
    Pump();
    EXPECT_TRUE(IsTopLevel(s));  // hidden, never destroyed
    EXPECT_FALSE(s->IsShown());
    EXPECT_TRUE(frame->IsEnabled());
    // TransforMode false is the active mode, which the record still holds.
    EXPECT_FALSE(s->values.Copy().Ftp.TransforMode);
}

TEST_F(SettingsWindow, LoadsTheFileWhenBuilt) {
    SettingsData v;
    v.SaveXmlLog = true;
    v.ResultPath = plat::WideFromNarrow(MakeDir("loaded"));
    v.Ftp.Host = L"h<&>";
    v.Ftp.Port = 2121;
    v.Ftp.TransforMode = true;
    v.Timeout.WipeTimeout = 5000;  // above what the keyboard allows: shown and kept
    v.Tavio = true;
    v.TavioHostIndex = 3;
    WriteSettingsFile(v);
    // A second window, built after the file is written, reads that file in its constructor.
    auto* other = new KivFrameSettings(frame, "other");
    EXPECT_EQ(other->values.Copy(), v);
    EXPECT_TRUE(other->saveCheck->GetValue());
    EXPECT_TRUE(other->locationText->IsEnabled());
    EXPECT_FALSE(other->uploadCheck->GetValue());
    EXPECT_EQ(other->hostText->GetValue(), "h<&>");
    EXPECT_EQ(other->portText->GetValue(), "2121");
    EXPECT_TRUE(other->passiveRadio->GetValue());
    EXPECT_FALSE(other->activeRadio->GetValue());
    EXPECT_EQ(other->wipeText->GetValue(), "5000");
    EXPECT_EQ(other->tavioHostCombo->GetSelection(), 3);
    EXPECT_TRUE(other->tavioHostCombo->IsEnabled());
    EXPECT_FALSE(other->hostText->IsEnabled());

    other->ShowSettings();
    wxCommandEvent ok(wxEVT_BUTTON, ID_SETTINGS_OK);
    // Calls the handler directly, since this window is not the frame's settings window.
    other->OnOk(ok);
    EXPECT_FALSE(other->IsShown());
    EXPECT_EQ(other->values.Copy(), v);
    // Destroy only schedules deletion; Pump carries it out before the next case.
    other->Destroy();
    Pump();
}

// The location check at start-up (show, then hide at once) and at every hiding.
TEST_F(SettingsWindow, LocationCheckAppliesOnlyWhenTheStoredSettingsWriteTheLog) {
    const std::string existing = MakeDir("logs");
    struct Case {
        const char* what;
        bool save, upload;
        std::string path;
        // stays: whether HideSettings refuses to close and reports the missing location.
        bool stays;
    } cases[] = {
        {"saving into a missing directory", true, false, workDir + "/missing", true},
        {"saving into an empty location", true, false, "", true},
        {"uploading with a missing directory", true, true, workDir + "/missing", true},
        {"saving into an existing directory", true, false, existing, false},
        {"nothing written", false, false, "", false},
        {"only uploading into an empty location", false, true, "", true},
        {"only uploading with a missing directory", false, true, workDir + "/missing", true},
        {"only uploading with an existing directory", false, true, existing, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared so that Messages holds only this case's requests.
        dialogs.clear();
        SettingsData v;
        v.SaveXmlLog = c.save;
        v.UploadResult = c.upload;
        v.ResultPath = plat::WideFromNarrow(c.path);
        WriteSettingsFile(v);
        auto* other = new KivFrameSettings(frame, "other");
        other->ShowSettings();
        // Hiding runs the location check against the stored record.
        other->HideSettings();
        EXPECT_EQ(other->IsShown(), c.stays);
        EXPECT_EQ(frame->IsEnabled(), !c.stays);
        EXPECT_EQ(Messages(), c.stays ? std::vector<wxString>{"The XML log location doesn't exist."}
                                      : std::vector<wxString>{});
        if (c.stays) {
            // Unticking Save and Upload lets the operator out; the record is unchanged.
            Tick(other->saveCheck, false);
            Tick(other->uploadCheck, false);
            // Cancel closes once neither Save nor Upload is ticked, even though the location is
            // still bad.
            wxCommandEvent cancel(wxEVT_BUTTON, ID_SETTINGS_CANCEL);
            other->OnCancel(cancel);
            EXPECT_FALSE(other->IsShown());
            EXPECT_TRUE(frame->IsEnabled());
            EXPECT_EQ(other->values.Copy(), v);
        }
        other->Destroy();
        Pump();
    }
}

// While another process holds the settings file locked for far longer than the load waits, the
// window still comes up with the stored settings; a file that is only half saved meanwhile is left
// for its saver when the window goes, never replaced by the defaults.
TEST_F(SettingsWindow, AFileThatAnotherProcessHoldsIsNeverReplacedByTheDefaults) {
    SettingsData v;
    v.Ftp.Host = L"stored.example.invalid";
    v.Timeout.RebootTimeout = 240;
    for (const bool halfSaved : {false, true}) {
        SCOPED_TRACE(halfSaved ? "half saved" : "whole");
        WriteSettingsFile(v);
        if (halfSaved)
            std::filesystem::resize_file("settings.sxml", 100);
        const auto bytes = [] {
            std::ifstream in("settings.sxml", std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        const std::string before = bytes();
        // The exclusive lock is held for the holder's whole scope, so it lasts through both
        // building and destroying the window.
        LockHolder holder("settings.sxml", LOCK_EX);
        ASSERT_TRUE(holder.held());
        auto* other = new KivFrameSettings(frame, "other");
        EXPECT_EQ(other->values.Copy(), halfSaved ? SettingsData() : v);
        // Destroying the window, with Pump, is when the file would be written.
        other->Destroy();
        Pump();
        if (halfSaved) {
            EXPECT_EQ(bytes(), before) << "the half-saved file is left as it stands";
        } else {
            // The whole file, whether left alone or rewritten, must still load as the stored
            // values.
            SettingsValues stored;
            ASSERT_TRUE(LoadSettingsFile(stored));
            EXPECT_EQ(stored.Copy(), v);
        }
    }
}

// With no file at start, closing the main window writes one holding the defaults.
TEST_F(SettingsWindow, ExitWritesTheDefaultsWithoutAFile) {
    answer = wxYES;
    frame->Close(true);
    Pump();
    ASSERT_FALSE(FrameAlive());
    std::wstring text, name = kSettingsFileName;
    // Decrypting the file from disk must give exactly the text built from a default record.
    ASSERT_EQ(RylCrypto::Decrypt(nullptr, &name, &text, RylCrypto::RYLCRYPTO_INPUT_FILE, 0), 0);
    EXPECT_EQ(text, MakeSettingsText(SettingsData()));
}

// At start-up the window is shown and hidden at once; it must stay hidden, and open again later.
TEST_F(SettingsWindow, StartupShowAndHideLeavesItClosedAndReady) {
    int shownEvents = 0;
    // Skip lets the window's own show handling run as well. Only show events, not hide events, are
    // counted.
    s->Bind(wxEVT_SHOW, [&](wxShowEvent& event) {
        event.Skip();
        if (event.IsShown())
            ++shownEvents;
    });
    s->ShowSettings();
    s->HideSettings();
    Pump();
    EXPECT_FALSE(s->IsShown());
    EXPECT_TRUE(frame->IsEnabled());
    // Reset so that only the later reopening is counted, not the start-up pair.
    shownEvents = 0;
    s->ShowSettings();
    Pump();
    EXPECT_TRUE(s->IsShown());
    // At least one show event proves the window really opened again after the start-up pair.
    EXPECT_GE(shownEvents, 1);
    EXPECT_FALSE(frame->IsEnabled());
    s->HideSettings();
    Pump();
    EXPECT_FALSE(s->IsShown());
}

}  // namespace
