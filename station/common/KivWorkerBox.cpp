/*
 * Shows a modeless dialog that looks like wxMessageBox. The icon, buttons, default button and
 * Escape answer come from the same style flags, and Open returns at once. The answer is reported
 * to the Closed callback as a wxYES, wxNO, wxCANCEL or wxOK flag. Every way of closing leads to
 * Finish: a button, the close box, Answer, or destruction without an answer, which reports
 * wxCANCEL. Finish clears the callback before calling it, so the callback runs at most once.
 */
#include "KivWorkerBox.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <algorithm>

namespace {

// The icon wxMessageBox shows for the style.
wxArtID IconOf(long style) {
    if (style & wxICON_ERROR)
        return wxART_ERROR;
    if (style & wxICON_WARNING)
        return wxART_WARNING;
    if (style & wxICON_QUESTION)
        return wxART_QUESTION;
    if (style & wxICON_NONE)
        return wxArtID();
    // With no icon flag, a Yes/No box shows the question icon and any other box shows the
    // information icon.
    return (style & wxYES) ? wxART_QUESTION : wxART_INFORMATION;
}

// Any other id, wxID_OK included, maps to wxOK.
int ButtonOf(int id) {
    switch (id) {
    case wxID_YES:
        return wxYES;
    case wxID_NO:
        return wxNO;
    case wxID_CANCEL:
        return wxCANCEL;
    default:
        return wxOK;
    }
}

}  // namespace

KivWorkerBox* KivWorkerBox::Open(wxWindow* parent, const wxString& message, const wxString& caption, long style,
                                 Closed closed) {
    auto* box = new KivWorkerBox(parent, message, caption, style, std::move(closed));
    box->Show();
    return box;
}

KivWorkerBox::KivWorkerBox(wxWindow* parent, const wxString& message, const wxString& caption, long style,
                           Closed closed)
    : wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      message_(message),
      closed_(std::move(closed)) {
    auto* text = new wxBoxSizer(wxHORIZONTAL);
    const wxArtID icon = IconOf(style);
    if (!icon.empty())
        text->Add(new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(icon, wxART_MESSAGE_BOX)), 0,
                  wxALL | wxALIGN_TOP, 10);
    text->Add(new wxStaticText(this, wxID_ANY, message), 1, wxALL | wxALIGN_CENTER_VERTICAL, 10);

    // A box with no buttons, or with Cancel alone, gets OK added. For example, wxCANCEL becomes OK
    // plus Cancel.
    long buttons = style & (wxOK | wxCANCEL | wxYES_NO);
    if (buttons == 0 || buttons == wxCANCEL)
        buttons |= wxOK;
    auto* all = new wxBoxSizer(wxVERTICAL);
    all->Add(text, 1, wxEXPAND);
    if (wxSizer* row = CreateSeparatedButtonSizer(buttons))
        all->Add(row, 0, wxEXPAND | wxALL, 10);
    // Return presses the default button, as in wxMessageBox: Cancel or No where the style makes it
    // the default, else OK or Yes.
    int defaultId = (buttons & wxOK) ? wxID_OK : wxID_YES;
    if ((style & wxCANCEL_DEFAULT) && (buttons & wxCANCEL))
        defaultId = wxID_CANCEL;
    else if ((style & wxNO_DEFAULT) && (buttons & wxNO))
        defaultId = wxID_NO;
    if (auto* button = wxDynamicCast(FindWindow(defaultId), wxButton)) {
        button->SetDefault();
        button->SetFocus();
    }
    // Escape, as the title bar's close button: Cancel where there is one, else No, else OK.
    SetEscapeId((buttons & wxCANCEL) ? wxID_CANCEL : (buttons & wxNO) ? wxID_NO : wxID_OK);
    SetSizerAndFit(all);
    // Wide enough for its caption, as a short text alone would not make it.
    SetSize(std::max(GetSize().x, FromDIP(280)), -1);
    if (style & wxCENTRE)
        CentreOnParent();

    Bind(wxEVT_BUTTON, &KivWorkerBox::OnButton, this);
    Bind(wxEVT_CLOSE_WINDOW, &KivWorkerBox::OnCloseWindow, this);
}

KivWorkerBox::~KivWorkerBox() { Finish(wxCANCEL); }

void KivWorkerBox::Answer(int id) {
    // Goes through OnButton like a real click. Any of the four ids closes the box even if that
    // button is not shown; for example, Answer(wxID_YES) on an OK-only box reports wxYES.
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(this);
    ProcessWindowEvent(click);
}

void KivWorkerBox::OnButton(wxCommandEvent& event) {
    const int id = event.GetId();
    // Other ids are skipped so their handlers still run, and the box stays open.
    if (id != wxID_OK && id != wxID_YES && id != wxID_NO && id != wxID_CANCEL) {
        event.Skip();
        return;
    }
    Finish(ButtonOf(id));
    // Destroy is deferred by wx; when the destructor later calls Finish, the callback is already
    // gone.
    Destroy();
}

// The title bar's close button answers as Escape.
void KivWorkerBox::OnCloseWindow(wxCloseEvent&) {
    Finish(ButtonOf(GetEscapeId()));
    Destroy();
}

void KivWorkerBox::Finish(int button) {
    if (!closed_)
        return;
    // Moved out and cleared before the call, so a callback that re-enters through Answer or
    // destruction does not run twice. A moved-from std::function is not guaranteed empty, hence
    // the explicit nullptr.
    Closed closed = std::move(closed_);
    closed_ = nullptr;
    closed(button);
}
