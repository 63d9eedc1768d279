/*
 * Builds the settings frame and keeps the one settings record, values. The constructor builds a
 * scrolled grid of controls, loads the record from the settings file and copies it into the
 * controls. The frame hides every group except Save XML log and the OK and Cancel buttons, but the
 * hidden controls still take part in every copy. ShowSettings disables the main window and
 * refreshes the controls from values. OK validates the controls through a SettingsForm, replaces
 * values with them and then hides the frame. The destructor writes values back unless the load
 * could not read the stored settings.
 */
#include "KivFrameSettings.h"

#include "KivDialogs.h"
#include "KivFrame.h"
#include "KivResources.h"
#include "KivSettingsFile.h"

#include "Paths.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dirdlg.h>
#include <wx/gbsizer.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

// clang-format off
wxBEGIN_EVENT_TABLE(KivFrameSettings, wxFrame)
    EVT_CLOSE(KivFrameSettings::OnClose)
    EVT_BUTTON(ID_SETTINGS_BROWSE, KivFrameSettings::OnBrowseResultDir)
    EVT_BUTTON(ID_SETTINGS_OK, KivFrameSettings::OnOk)
    EVT_BUTTON(ID_SETTINGS_CANCEL, KivFrameSettings::OnCancel)
    EVT_CHECKBOX(ID_SETTINGS_UPLOAD, KivFrameSettings::OnUploadResultChecked)
    EVT_CHECKBOX(ID_SETTINGS_SAVE_XML_LOG, KivFrameSettings::OnSaveXmlLogChecked)
    EVT_CHECKBOX(ID_SETTINGS_TAVIO, KivFrameSettings::OnServiceChecked)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

// No resize border and no minimize or maximize box; wxFRAME_FLOAT_ON_PARENT keeps the frame above
// the main window.
constexpr long kStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxFRAME_FLOAT_ON_PARENT;

void ShowError(const wxString& text) { KivMessageBox(text, "Error", wxOK | wxICON_ERROR, nullptr); }

}  // namespace

KivFrameSettings::KivFrameSettings(wxWindow* parent, const wxString& title)
    : wxFrame(parent, wxID_ANY, title, wxDefaultPosition, wxSize(600, 560), kStyle, "frame") {
    wxIconBundle icons = LoadIconResource("MAIN");
    if (!icons.IsEmpty())
        SetIcons(icons);
    SetBackgroundColour(wxColour(240, 240, 240));
    // Bound here rather than in the event table; it relies on wantShown, which starts false, so a
    // show notice before ShowSettings hides the frame again.
    Bind(wxEVT_SHOW, &KivFrameSettings::OnShown, this);
    CreateControls();
    // Order matters: every control must exist before ValuesToControls dereferences it, and values
    // must be loaded first or the controls would show defaults.
    LoadSettings();
    ValuesToControls();
    Centre(wxBOTH);
}

// Saves values, not the controls, so edits never accepted with OK are not written.
KivFrameSettings::~KivFrameSettings() { SaveSettings(); }

bool KivFrameSettings::CreateControls() {
    auto* panel = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxSize(600, 560), wxHSCROLL | wxVSCROLL);
    panel->SetScrollRate(10, 10);
    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    frameSizer->Add(panel, 1, wxEXPAND);
    SetSizer(frameSizer);

    // Grid layout: column 0 and column 6 hold 10 x 10 blank margins, column 1 holds the group
    // checkboxes spanning five columns, column 2 the labels, and columns 3 to 5 the fields.
    auto* grid = new wxGridBagSizer(5, 5);
    std::vector<wxWindow*> hidden;
    // Labels created with shown false are collected so they can be hidden after the whole grid is
    // laid out.
    auto label = [&](const wxString& text, int row, int column, bool shown) {
        auto* l = new wxStaticText(panel, wxID_ANY, text);
        grid->Add(l, wxGBPosition(row, column), wxDefaultSpan, wxALIGN_CENTER_VERTICAL);
        if (!shown)
            hidden.push_back(l);
        return l;
    };
    // The validator rejects non-digit keystrokes and maxLength caps the count. With 5, the port
    // text holds at most 99999; with 4, each timeout holds at most 9999 seconds.
    auto digits = [&](int width, unsigned long maxLength) {
        auto* t = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(width, -1), 0,
                                 wxTextValidator(wxFILTER_DIGITS));
        t->SetMaxLength(maxLength);
        return t;
    };
    // Spans the control over the given number of columns and stretches it to their full width.
    auto wide = [&](wxWindow* control, int row, int column, int columns) {
        grid->Add(control, wxGBPosition(row, column), wxGBSpan(1, columns), wxEXPAND | wxALIGN_CENTER_VERTICAL);
    };

    grid->Add(new wxStaticText(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(10, 10)), wxGBPosition(0, 0));

    uploadCheck = new wxCheckBox(panel, ID_SETTINGS_UPLOAD, "Upload XML log to FTP (Note1)");
    grid->Add(uploadCheck, wxGBPosition(1, 1), wxGBSpan(1, 5));
    label("Host:", 2, 2, false);
    hostText = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(250, -1));
    wide(hostText, 2, 3, 1);
    label("Port:", 2, 4, false);
    portText = digits(50, 5);
    grid->Add(portText, wxGBPosition(2, 5), wxDefaultSpan, wxALIGN_CENTER_VERTICAL);
    label("User:", 3, 2, false);
    userText = new wxTextCtrl(panel, wxID_ANY);
    wide(userText, 3, 3, 3);
    label("Password:", 4, 2, false);
    passwordText = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    wide(passwordText, 4, 3, 3);
    label("Path:", 5, 2, false);
    pathText = new wxTextCtrl(panel, wxID_ANY);
    wide(pathText, 5, 3, 3);

    auto* transferRow = new wxBoxSizer(wxHORIZONTAL);
    auto* transferLabel = new wxStaticText(panel, wxID_ANY, "Transfer mode:");
    // wxRB_GROUP starts a group, so Active and Passive exclude each other. Only passiveRadio is
    // read back; Active is simply its opposite.
    activeRadio = new wxRadioButton(panel, wxID_ANY, "Active", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    passiveRadio = new wxRadioButton(panel, wxID_ANY, "Passive");
    transferRow->Add(transferLabel, 0, wxALIGN_CENTER_VERTICAL);
    transferRow->Add(activeRadio, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
    transferRow->Add(passiveRadio, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
    grid->Add(transferRow, wxGBPosition(6, 2), wxGBSpan(1, 4));

    saveCheck = new wxCheckBox(panel, ID_SETTINGS_SAVE_XML_LOG, "Save XML log (Note1)");
    grid->Add(saveCheck, wxGBPosition(7, 1), wxGBSpan(1, 5));
    // The only label created shown, because the Save group is the visible one.
    label("Location:", 8, 2, true);
    auto* locationRow = new wxBoxSizer(wxHORIZONTAL);
    // Read-only: the location changes only through the browse button or by loading values.
    locationText = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
    // 20 pixels wide, or as wide as the theme needs for its text and padding.
    locationButton = new wxButton(panel, ID_SETTINGS_BROWSE, "...", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
    locationButton->SetMinSize(wxSize(std::max(20, locationButton->GetBestSize().GetWidth()), -1));
    locationRow->Add(locationText, 1, wxALIGN_CENTER_VERTICAL);
    locationRow->Add(locationButton, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(locationRow, wxGBPosition(8, 3), wxGBSpan(1, 3), wxEXPAND);

    auto* timeoutTitle = new wxStaticText(panel, wxID_ANY, "Timeout");
    grid->Add(timeoutTitle, wxGBPosition(9, 1), wxGBSpan(1, 5));
    // Pairs each label with the address of its member pointer, so the loop both creates the text
    // and stores it in the right field.
    struct Limit {
        const char* label;
        wxTextCtrl** text;
    } limits[] = {
        {"Reboot:", &rebootText},
        {"Install image (Note2):", &installText},
        {"Wipe data (Note2):", &wipeText},
        {"Into Android:", &intoAndroidText},
    };
    // The four limits fill rows 10 to 13, leaving row 14 free for the Tavio group.
    int row = 10;
    std::vector<wxWindow*> secondsLabels;
    for (const Limit& limit : limits) {
        label(limit.label, row, 2, false);
        *limit.text = digits(40, 4);
        auto* seconds = new wxStaticText(panel, wxID_ANY, " seconds");
        secondsLabels.push_back(seconds);
        auto* limitRow = new wxBoxSizer(wxHORIZONTAL);
        limitRow->Add(*limit.text, 0, wxALIGN_CENTER_VERTICAL);
        limitRow->Add(seconds, 0, wxALIGN_CENTER_VERTICAL);
        grid->Add(limitRow, wxGBPosition(row, 3), wxGBSpan(1, 3));
        ++row;
    }

    tavioCheck = new wxCheckBox(panel, ID_SETTINGS_TAVIO, "Tavio (Note1)");
    grid->Add(tavioCheck, wxGBPosition(14, 1), wxGBSpan(1, 5));
    label("Host:", 15, 2, false);
    wxArrayString hosts;
    // The list comes from SettingsData. Because the combo is read-only, its text can only be a
    // listed host or empty.
    for (int i = 0; i < SettingsData::kTavioHostCount; ++i)
        hosts.Add(SettingsData::TavioHostAt(i));
    tavioHostCombo = new wxComboBox(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, hosts,
                                    wxCB_READONLY);
    wide(tavioHostCombo, 15, 3, 3);

    grid->Add(new wxStaticText(panel, wxID_ANY, wxString(' ', 139)), wxGBPosition(17, 1), wxGBSpan(1, 5));
    auto* line = new wxStaticLine(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL);
    grid->Add(line, wxGBPosition(18, 1), wxGBSpan(1, 5), wxEXPAND);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(panel, ID_SETTINGS_OK, "OK"));
    buttons->Add(new wxButton(panel, ID_SETTINGS_CANCEL, "Cancel"), 0, wxLEFT, 5);
    grid->Add(buttons, wxGBPosition(19, 1), wxGBSpan(1, 5), wxALIGN_CENTER_HORIZONTAL);
    // Right-hand margin, mirroring the spacer at column 0.
    grid->Add(new wxStaticText(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(10, 10)),
              wxGBPosition(19, 6));
    panel->SetSizer(grid);

    // Only the Save group and the buttons are shown; the other groups keep their values hidden.
    hidden.insert(hidden.end(), {uploadCheck, hostText, portText, userText, passwordText, pathText, transferLabel,
                                 activeRadio, passiveRadio, timeoutTitle, rebootText, installText, wipeText,
                                 intoAndroidText, tavioCheck, tavioHostCombo, line});
    // The seconds labels were collected apart from the other controls, so they are added to the
    // hidden list here.
    hidden.insert(hidden.end(), secondsLabels.begin(), secondsLabels.end());
    for (wxWindow* w : hidden)
        w->Hide();
    // Called after hiding, so the scrolled area is sized for the controls that are still shown.
    panel->FitInside();
    return true;
}

bool KivFrameSettings::ShowSettings() {
    // Disabling the parent makes the frame act as a modal window; HideSettings enables the parent
    // again.
    if (wxWindow* parent = GetParent())
        parent->Disable();
    // Reloads from values, so edits left behind by Cancel or the close box are discarded each time
    // the frame opens.
    ValuesToControls();
    // Set before Show so that OnShown does not hide the frame again.
    wantShown = true;
    Show();
    return true;
}

bool KivFrameSettings::HideSettings() {
    // The log is written also when it is only uploaded.
    if ((saveCheck->GetValue() || uploadCheck->GetValue()) && !CheckXmlLogLocation())
        return true;
    // From here on, a late show notice hides the frame again.
    wantShown = false;
    Hide();
    if (wxWindow* parent = GetParent()) {
        parent->Enable();
        // Brings the main window back to the front once the floating frame is gone.
        parent->Raise();
    }
    return true;
}

bool KivFrameSettings::CheckXmlLogLocation() {
    // Reads the stored values, not the controls. After OK, ControlsToValues has just stored the
    // controls, so the check sees what was accepted.
    bool applies;
    std::wstring path;
    {
        std::lock_guard<std::mutex> guard(values.lock);
        applies = values.SaveXmlLog || values.UploadResult;
        // The fields are copied under the lock, and DirectoryExists then runs outside it, so
        // workers reading values never wait on the file system.
        path = values.ResultPath;
    }
    // With neither saving nor uploading stored, the method returns true without looking at the
    // path.
    if (!applies || plat::DirectoryExists(path))
        return true;
    ShowError("The XML log location doesn't exist.");
    return false;
}

// wxGTK marks a window shown when its map notice arrives, also when it was hidden again before
// (shown and hidden at once at start-up); it would then never show again.
void KivFrameSettings::OnShown(wxShowEvent& event) {
    // Lets the default handling of the show event go on as well.
    event.Skip();
    if (event.IsShown() && !wantShown)
        Hide();
}

void KivFrameSettings::OnOk(wxCommandEvent&) {
    // On a failed check the error has already been shown; nothing is stored and the frame stays
    // open.
    if (!ValidateControls())
        return;
    // Stored before HideSettings so that the location check there sees the values just accepted.
    ControlsToValues();
    HideSettings();
}

// Leaves values untouched; the next ShowSettings restores the controls from them.
void KivFrameSettings::OnCancel(wxCommandEvent&) { HideSettings(); }

// The close box hides the window like Cancel; it is destroyed only with the main window.
void KivFrameSettings::OnClose(wxCloseEvent&) { HideSettings(); }

void KivFrameSettings::OnBrowseResultDir(wxCommandEvent&) {
    wxString dir;
    // The location changes only when the dialog returns a directory; wxDD_DIR_MUST_EXIST limits
    // the choice to existing directories.
    if (KivChooseDirectory(this, "Selet result directory", wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST, &dir))
        locationText->SetValue(dir);
}

// Each checkbox runs the whole rule set, so the rules cannot drift apart whichever box changed.
void KivFrameSettings::OnUploadResultChecked(wxCommandEvent&) { ApplyEnableRules(); }
void KivFrameSettings::OnSaveXmlLogChecked(wxCommandEvent&) { ApplyEnableRules(); }
void KivFrameSettings::OnServiceChecked(wxCommandEvent&) { ApplyEnableRules(); }

void KivFrameSettings::ApplyEnableRules() {
    const bool upload = uploadCheck->GetValue();
    for (wxWindow* w : std::initializer_list<wxWindow*>{hostText, portText, userText, passwordText, pathText,
                                                        activeRadio, passiveRadio})
        w->Enable(upload);
    // The log is written into the location also when it is only uploaded.
    const bool writesLog = saveCheck->GetValue() || upload;
    locationText->Enable(writesLog);
    locationButton->Enable(writesLog);
    tavioHostCombo->Enable(tavioCheck->GetValue());
}

// Takes the controls' raw strings; SettingsFormError and SettingsFormToValues do the parsing and
// checking.
SettingsForm KivFrameSettings::ControlsForm() const {
    SettingsForm f;
    f.upload = uploadCheck->GetValue();
    f.host = hostText->GetValue().ToStdWstring();
    f.port = portText->GetValue().ToStdWstring();
    f.user = userText->GetValue().ToStdWstring();
    f.password = passwordText->GetValue().ToStdWstring();
    f.uploadPath = pathText->GetValue().ToStdWstring();
    f.passive = passiveRadio->GetValue();
    f.save = saveCheck->GetValue();
    f.location = locationText->GetValue().ToStdWstring();
    f.reboot = rebootText->GetValue().ToStdWstring();
    f.install = installText->GetValue().ToStdWstring();
    f.wipe = wipeText->GetValue().ToStdWstring();
    f.intoAndroid = intoAndroidText->GetValue().ToStdWstring();
    f.tavio = tavioCheck->GetValue();
    // Keeps both the index, which is -1 when nothing is chosen, and the shown text.
    f.tavioSelection = tavioHostCombo->GetSelection();
    f.tavioText = tavioHostCombo->GetValue().ToStdWstring();
    return f;
}

bool KivFrameSettings::ValidateControls() {
    // An empty message means every check passed.
    const std::wstring error = SettingsFormError(ControlsForm());
    if (error.empty())
        return true;
    ShowError(error);
    return false;
}

bool KivFrameSettings::ControlsToValues() {
    // The record is built apart from values and then goes in with a single Assign, rather than
    // field by field.
    SettingsData v;
    SettingsFormToValues(ControlsForm(), v);
    values.Assign(v);
    return true;
}

void KivFrameSettings::ValuesToControls() {
    // Works from a copy, so values is not touched while the controls are being filled.
    const SettingsForm f = SettingsFormFromValues(values.Copy());
    uploadCheck->SetValue(f.upload);
    // ChangeValue and the checkbox SetValue calls send no change events, so the enable rules are
    // applied explicitly at the end.
    hostText->ChangeValue(f.host);
    portText->ChangeValue(f.port);
    userText->ChangeValue(f.user);
    passwordText->ChangeValue(f.password);
    pathText->ChangeValue(f.uploadPath);
    activeRadio->SetValue(!f.passive);
    passiveRadio->SetValue(f.passive);
    saveCheck->SetValue(f.save);
    locationText->ChangeValue(f.location);
    rebootText->ChangeValue(f.reboot);
    installText->ChangeValue(f.install);
    wipeText->ChangeValue(f.wipe);
    intoAndroidText->ChangeValue(f.intoAndroid);
    tavioCheck->SetValue(f.tavio);
    // A stored index outside the list is treated as no choice. For example, an index of 5 with
    // fewer than six hosts, or -1, becomes wxNOT_FOUND.
    const bool listed = f.tavioSelection >= 0 && unsigned(f.tavioSelection) < tavioHostCombo->GetCount();
    tavioHostCombo->SetSelection(listed ? f.tavioSelection : wxNOT_FOUND);
    ApplyEnableRules();
}

// LoadSettingsFile sets storedUnread_ through the pointer, and SaveSettings later consults it.
bool KivFrameSettings::LoadSettings() { return LoadSettingsFile(values, kSettingsFileName, &storedUnread_); }

bool KivFrameSettings::SaveSettings() {
    // Settings that could not be read while another process held the file stay as they are.
    if (storedUnread_)
        return false;
    return SaveSettingsFile(values);
}

// The main window's side.

KivFrameSettings* KivFrame::CreateSettingsWindow(const wxString& title) { return new KivFrameSettings(this, title); }

// Does nothing until the settings window has been created.
void KivFrame::ShowSettingsWindow() {
    if (settings)
        settings->ShowSettings();
}
