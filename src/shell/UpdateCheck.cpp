// The update check and the .pdf association offer.
#include "shell/DisplayModel.h"
#include "shell/GlobalPrefs.h"
#include "shell/Prefs.h"

#include "shell/UpdateCheck.h"

#include "base/GrowArray.h"
#include "base/HttpUtil.h"
#include "base/Log.h"
#include "base/TextOps.h"
#include "base/Translations.h"
#include "base/UITask.h"
#include "base/WinUtil.h"
#include "features/CorvinaDialogsUI.h"
#include "shell/AppGlobals.h"
#include "shell/AppTools.h"
#include "shell/AppUtil.h"
#include "shell/GlobalPrefs.h"
#include "shell/Prefs.h"
#include "shell/Restrictions.h"

#include "win/codepage.h"
#include "win/msgbox.h"
#include "win/registry.h"
#include "win/shell.h"
#include "win/time.h"


// While these stay null, EvaluateUpdateInfo and OfferDefaultReaderAssociation show the viewer's
// own dialogs.
bool (*gUpdateDialogHook)(HWND frame, const wchar_t* version, bool* skip) = nullptr;
bool (*gAssociateDialogHook)(HWND frame, bool* dontAskAgain) = nullptr;

namespace {

constexpr uint64_t kSecondsPerDay = 86400;
constexpr size_t kUpdateAnswerMaxBytes = 64u << 10;

// StartUpdateCheck stores the halves as int32_t. Casting each back to uint32_t keeps a low half
// such as 0x80000000 from sign-extending over the high half.
uint64_t FileTimeValue(const FileTimeI& ft) {
    return ((uint64_t)(uint32_t)ft.dwHighDateTime << 32) | (uint32_t)ft.dwLowDateTime;
}

uint64_t NowFileTime() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
}

// The download's callback and the UI task that evaluates its answer, in one
// object: OnDone runs on the download thread and hands the finished request
// over to the UI thread, which evaluates it and deletes both.
class UpdateDownloadTask : public UITask, public HttpReqCallback {
  public:
    UpdateDownloadTask(HWND frame, bool autoCheck) : frame(frame), autoCheck(autoCheck) {
        name = "UpdateDownloadTask";
    }
    ~UpdateDownloadTask() override { delete request; }
    // Runs on the download thread. If posting fails, deleting this also deletes the request
    // through the destructor.
    void OnDone(HttpGetRequest* req) override {
        request = req;
        if (!PostUITask(this)) {
            delete this;
        }
    }
    void Perform() override { ProcessUpdateCheckResult(request, autoCheck, frame); }

    HWND frame;
    bool autoCheck;
    HttpGetRequest* request = nullptr;
};

}  // namespace

void ShowWarningBox(HWND owner, const wchar_t* text, const wchar_t* caption) {
    MessageBoxW(owner, text, caption ? caption : translations::Translate("Warning"), MB_ICONEXCLAMATION);
}

// A missing or empty registry value falls back to kDefaultUpdateUrl. Version 1.2, for example,
// gives the address plus "?v=1.2".
std::wstring UpdateCheckUrl() {
    wchar_t* stored = ReadRegStr(HKEY_CURRENT_USER, kUpdateUrlKey, kUpdateUrlValue);
    std::wstring url = stored && *stored ? stored : kDefaultUpdateUrl;
    free(stored);
    wchar_t* own = text::Utf8ToWide(kOwnVersion);
    url += L"?v=";
    url += own;
    free(own);
    return url;
}

// Automatic checks need an earlier recorded check at least a day old. The time is recorded when
// the request starts, so a failed check still counts.
void StartUpdateCheck(HWND frame, bool autoCheck) {
    if (!HasPermission(Perm_InternetAccess) || gRunsAsPlugin || !gGlobalPrefs) {
        return;
    }
    uint64_t now = NowFileTime();
    if (autoCheck) {
        uint64_t last = FileTimeValue(gGlobalPrefs->timeOfLastUpdateCheck);
        if (last == 0) {
            return;
        }
        // FILETIME ticks are 100 ns, so dividing by 10,000,000 gives seconds. A check 12 hours ago
        // gives 43,200 < 86,400 and is skipped. A stored time later than now does not block the
        // check.
        if (now >= last && (now - last) / 10000000 < kSecondsPerDay) {
            return;
        }
    }
    // A version text is a line; a long answer is not one. Never in the
    // clear: an address that is not https is not asked.
    auto* task = new UpdateDownloadTask(frame, autoCheck);
    new HttpGetRequest(UpdateCheckUrl().c_str(), task, kUpdateAnswerMaxBytes, true);
    gGlobalPrefs->timeOfLastUpdateCheck.dwHighDateTime = (int32_t)(now >> 32);
    gGlobalPrefs->timeOfLastUpdateCheck.dwLowDateTime = (int32_t)(uint32_t)now;
}

// Copies the URL, error and body into an UpdateCheckResult. A null URL becomes empty, and a
// missing body stays empty.
void ProcessUpdateCheckResult(const HttpGetRequest* request, bool autoCheck, HWND frame) {
    if (!request) {
        return;
    }
    UpdateCheckResult result;
    result.url = request->url ? request->url : L"";
    result.error = request->error;
    if (request->data && request->data->Get()) {
        result.data.assign(request->data->Get(), request->data->Len());
    }
    ProcessUpdateCheckResult(&result, autoCheck, frame);
}

void ProcessUpdateCheckResult(const UpdateCheckResult* result, bool autoCheck, HWND frame) {
    if (!IsWindow(frame) || !IsWindowVisible(frame) || !result) {
        return;
    }
    unsigned err = EvaluateUpdateInfo(*result, frame, autoCheck);
    // Automatic checks stay silent on failure. A manual check shows the code in hex, so
    // kUpdateInvalidAnswer appears as 0x2ee5.
    if (err != 0 && !autoCheck) {
        wchar_t* msg = text::FormatW(translations::Translate("Can't connect to the Internet (error %#x)."), err);
        ShowWarningBox(frame, msg, translations::Translate("VelloranPDF Update"));
        free(msg);
    }
}

unsigned EvaluateUpdateInfo(const UpdateCheckResult& result, HWND frame, bool autoCheck) {
    if (result.error) {
        return result.error;
    }
    std::wstring base = UpdateCheckUrl();
    // Cutting at the appended query leaves the stored address, and the answer's URL must start
    // with it.
    base.resize(base.find(L"?v="));
    if (!text::StartsWithW(result.url.c_str(), base.c_str()) || !IsValidVersionText(result.data.c_str())) {
        return kUpdateInvalidAnswer;
    }
    // The body is read in the ANSI code page with every CR LF removed, so a trailing line break
    // does not spoil the comparison.
    wchar_t* version = text::CodePageToWide(result.data.c_str(), CP_ACP);
    wchar_t* clean = text::ReplaceAllW(version, L"\r\n", L"");
    free(version);
    const wchar_t* caption = translations::Translate("VelloranPDF Update");
    if (CompareWithOwnVersion(clean) <= 0) {
        if (!autoCheck) {
            MessageBoxW(frame, translations::Translate("You have the latest version."), caption, MB_ICONINFORMATION);
        }
        free(clean);
        return 0;
    }
    // Only automatic checks honour the skipped version, compared case-insensitively. A manual
    // check offers it again.
    if (autoCheck && gGlobalPrefs->versionToSkip && text::EqualIW(clean, gGlobalPrefs->versionToSkip)) {
        free(clean);
        return 0;
    }
    bool skip = false;
    bool download;
    if (gUpdateDialogHook) {
        download = gUpdateDialogHook(frame, clean, &skip);
    } else {
        download = Dialog_UpdateAvailable(frame, clean, &skip) == IDYES;
    }
    // Skip and download can both apply. The prefs are saved even when neither is chosen.
    if (skip) {
        text::ReplaceWithCopyW(&gGlobalPrefs->versionToSkip, clean);
    }
    if (download) {
        OpenLinkInBrowser(kDownloadPageUrl);
    }
    prefs::Save();
    free(clean);
    return 0;
}

bool OfferDefaultReaderAssociation(HWND frame) {
    if (IsPortableInstall() || !HasPermission(Perm_RegistryAccess) || gRunsAsPlugin || !gGlobalPrefs) {
        return false;
    }
    // Returns true without asking when the program is already the handler.
    if (IsRegisteredPdfHandler()) {
        return true;
    }
    // With associateSilently set, no dialog appears and the stored associatedExtensions decides.
    // Otherwise the answer is stored, ".pdf" for yes and null for no.
    if (!gGlobalPrefs->associateSilently) {
        bool dontAsk = false;
        bool yes;
        if (gAssociateDialogHook) {
            yes = gAssociateDialogHook(frame, &dontAsk);
        } else {
            yes = Dialog_AssociateWithPdf(frame, &dontAsk) == IDYES;
        }
        gGlobalPrefs->associateSilently = dontAsk;
        text::ReplaceWithCopyW(&gGlobalPrefs->associatedExtensions, yes ? L".pdf" : nullptr);
    }
    if (gGlobalPrefs->associatedExtensions && text::EqualIW(gGlobalPrefs->associatedExtensions, L".pdf")) {
        RegisterAsPdfHandler();
        return true;
    }
    return false;
}
