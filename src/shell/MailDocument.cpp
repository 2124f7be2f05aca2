// Send by E-mail: the window's document is handed to xdg-email, the
// desktop's mail hand-over; a failure it reports later is shown in the
// window. Kept apart from the restrictions policy, which needs no window.
#include "shell/Restrictions.h"

#include "base/FileUtil.h"
#include "base/Owners.h"
#include "base/ShellUtil.h"
#include "base/TextOps.h"
#include "base/UITask.h"
#include "base/WinUtil.h"
#include "shell/Notifications.h"
#include "shell/WindowInfo.h"

#include "win/file.h"
#include "win/ole.h"
#include "win/process.h"
#include "win/sync.h"

#include <string>
#include <thread>
#include <vector>

using AutoFreeW = ScopedFree<wchar_t>;

namespace {

// xdg-email hands the file to the desktop's mail program and ends at once;
// when no mail program is set up it ends with a non-zero code and says
// nothing to the user, so the window says it instead.
class MailFailedTask : public UITask {
  public:
    MailFailedTask(WindowInfo* win, DWORD code) : win(win), code(code) { name = "MailFailedTask"; }
    void Perform() override {
        if (!WindowInfoStillValid(win)) {
            return;
        }
        AutoFreeW msg(text::FormatW(
            L"The document could not be handed to a mail program (xdg-email ended with code %u). Is a mail "
            L"program set up?",
            (unsigned)code));
        PostNotification(win, msg.Get(), false, true, 0);
    }

  private:
    WindowInfo* win;
    DWORD code;
};

}  // namespace

bool MailDocumentAsAttachment(WindowInfo* win) {
    const wchar_t* filePath = win ? win->filePath : nullptr;
    if (!MailAttachmentAvailable(win, filePath) || !filePath) {
        return false;
    }
    // The document goes to the mail hand-over as a file data object, its
    // file:// URI list; xdg-email takes the files of that list.
    std::vector<std::string> argv = {"xdg-email"};
    if (IDataObject* data = MakeFileDataObject(filePath, win ? win->frameWnd : nullptr)) {
        for (const std::wstring& file : FilePathsOfDataObject(data)) {
            argv.push_back("--attach");
            argv.push_back(WideToOsPath(file.c_str()));
        }
        data->Release();
    }
    DWORD error = 0;
    HANDLE process = argv.size() > 1 ? SpawnProcess("xdg-email", true, argv, std::string(), &error) : nullptr;
    if (!process) {
        if (win) {
            auto* task = new MailFailedTask(win, error ? error : 1);
            if (!PostUITask(task)) {
                delete task;
            }
        }
        return false;
    }
    // Watched off the UI thread: a mail program that opens its window may
    // keep xdg-email waiting for as long as the user writes.
    std::thread([process, win] {
        DWORD code = 0;
        if (WaitForSingleObject(process, 120 * 1000) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code) &&
            code != 0 && win) {
            auto* task = new MailFailedTask(win, code);
            if (!PostUITask(task)) {
                delete task;
            }
        }
        CloseHandle(process);
    }).detach();
    return true;
}

