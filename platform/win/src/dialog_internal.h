// The dialog manager's pieces shared with the message box, the file dialog
// and the driver: parsed templates, an in-memory template writer, and the
// scripted answers.
#pragma once

#include "win/dialog.h"
#include "win/driver.h"

#include <functional>
#include <string>
#include <vector>

namespace dlg::detail {

// A template written in memory (the extended layout), for the layer's own
// dialogs. Coordinates are dialog units.
class TemplateWriter {
public:
    TemplateWriter(DWORD style, DWORD exStyle, int x, int y, int cx, int cy, std::wstring_view caption,
                   int pointSize, std::wstring_view face);
    void Add(std::wstring_view cls, std::wstring_view text, int id, DWORD style, int x, int y, int cx, int cy,
             DWORD exStyle = 0);
    // The finished template (aligned; valid while the writer lives).
    LPCDLGTEMPLATEW Get();

private:
    void U16(WORD v);
    void U32(DWORD v);
    void Text(std::wstring_view s);
    void Align4();
    std::vector<BYTE> bytes_;
    WORD count_ = 0;
    std::vector<DWORD> aligned_;
};

// Does a dialog's scripted answer in order; false (recorded as a driver
// failure) when an action could not be done.
bool ApplyAnswer(HWND dialog, int templateId, const drv::Answer& answer);

// The template id of a dialog created from the resources, or 0.
int TemplateIdOf(HWND dialog);
// Names the template of a dialog made from a copy or in memory (the layer's
// own dialogs, property pages), so that dumps show which one it is.
void SetTemplateId(HWND dialog, int templateId);

// A modal dialog from a template in memory that the driver leaves to the
// script's later steps instead of answering it (a file dialog a script
// asked to see).
INT_PTR ModalForScript(LPCDLGTEMPLATEW dialogTemplate, HWND owner, DLGPROC proc, LPARAM param);

// The modal message loop of a dialog: runs until done() or the dialog is
// gone. A WM_QUIT ends it early: true, with its code in *quitCode.
bool RunModalLoop(HWND dialog, const std::function<bool()>& done, int* quitCode);
// Ends a modal run: the owner comes back before the dialog goes (so
// activation returns to it), the dialog is destroyed, and a WM_QUIT the
// loop took is posted again for the caller's loop.
void CloseModal(HWND dialog, HWND owner, bool ownerWasEnabled, bool quit, int quitCode);

}  // namespace dlg::detail
