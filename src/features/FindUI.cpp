// Find commands and the find thread of a document window.
#include "features/FindUI.h"

#include "base/FileUtil.h"
#include "base/TextOps.h"
#include "base/Translations.h"
#include "base/UITask.h"
#include "features/CorvinaDialogsUI.h"
#include "features/InverseSearch.h"
#include "features/PdfSync.h"
#include "features/SelectionUI.h"
#include "shell/Commands.h"
#include "shell/DisplayModel.h"
#include "shell/DisplayModes.h"
#include "shell/GlobalPrefs.h"
#include "shell/AppGlobals.h"
#include "shell/AppTools.h"
#include "shell/Notifications.h"
#include "shell/Restrictions.h"
#include "shell/ShellWindows.h"
#include "shell/Toolbar.h"
#include "shell/WindowInfo.h"

#include "win/commctrl.h"
#include "win/controls.h"
#include "win/dynlibs.h"
#include "win/module.h"
#include "win/msgbox.h"
#include "win/sync.h"
#include "win/thread.h"
#include "win/window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cwchar>
#include <cstdlib>
#include <cwctype>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

// The notification group for find progress and results; a new search removes the previous search's
// notifications by this group.
constexpr int kFindGroup = 2;

// What a window without a find box keeps of the search (UI thread only).
struct FindState {
    // Stands in for the find box text when the window has no box, and is kept in step when it
    // does.
    std::wstring text;
    // Takes the place of the edit control's modified flag when there is no box; set means the next
    // search restarts with the text.
    bool modified = false;
    bool matchCase = false;
    // The match that typing in the find box brought into view is still the
    // window's selection (until the next search starts).
    bool typedMatchShown = false;
};
// Keyed by window pointer. Entries of closed windows are pruned before every lookup, so a new
// window at a freed address starts with fresh state.
std::map<const WindowInfo*, FindState> gFindStates;
LaterCommandHandler gPrevLaterHandler = nullptr;

FindState& StateOf(WindowInfo* win) {
    // Closed windows' states go first.
    for (auto it = gFindStates.begin(); it != gFindStates.end();) {
        it = WindowInfoStillValid(it->first) ? std::next(it) : gFindStates.erase(it);
    }
    // The first use for a window creates a default state.
    return gFindStates[win];
}

std::wstring FindBoxText(WindowInfo* win) {
    if (!win->findBoxWnd) {
        return StateOf(win).text;
    }
    int len = GetWindowTextLengthW(win->findBoxWnd);
    // One extra character makes room for the terminator GetWindowTextW writes. The string is then
    // cut to the count actually copied, which is 0 on failure.
    std::wstring s((size_t)(len > 0 ? len : 0) + 1, L'\0');
    int got = GetWindowTextW(win->findBoxWnd, s.data(), (int)s.size());
    s.resize(got > 0 ? (size_t)got : 0);
    return s;
}

void SetFindBoxText(WindowInfo* win, const std::wstring& text) {
    StateOf(win).text = text;
    if (win->findBoxWnd) {
        SetWindowTextW(win->findBoxWnd, text.c_str());
    }
}

bool FindBoxModified(WindowInfo* win) {
    if (win->findBoxWnd) {
        return SendMessageW(win->findBoxWnd, EM_GETMODIFY, 0, 0) != 0;
    }
    return StateOf(win).modified;
}

void SetFindBoxModified(WindowInfo* win, bool modified) {
    StateOf(win).modified = modified;
    if (win->findBoxWnd) {
        SendMessageW(win->findBoxWnd, EM_SETMODIFY, modified ? TRUE : FALSE, 0);
    }
}

// With a toolbar its button's checked state decides; without one the stored flag does.
bool MatchCaseChecked(WindowInfo* win) {
    if (win->toolbarWnd) {
        return SendMessageW(win->toolbarWnd, TB_ISBUTTONCHECKED, IDM_FIND_MATCH, 0) != 0;
    }
    return StateOf(win).matchCase;
}

void EnableFindButtons(WindowInfo* win, bool enable) {
    if (!win->toolbarWnd) {
        return;
    }
    for (int id : {IDM_FIND_PREV, IDM_FIND_NEXT, IDM_FIND_MATCH}) {
        SendMessageW(win->toolbarWnd, TB_ENABLEBUTTON, id, enable ? TRUE : FALSE);
    }
}

// Without a toolbar nothing disables the commands, so they count as enabled.
bool FindButtonEnabled(WindowInfo* win, int id) {
    if (!win->toolbarWnd) {
        return true;
    }
    return SendMessageW(win->toolbarWnd, TB_ISBUTTONENABLED, id, 0) != 0;
}

// White space runs become one space, and the ends lose theirs.
std::wstring NormalizeWhitespace(const wchar_t* s) {
    // For example, L"  a \t b\n" gives L"a b". A space goes in only before a non-space character
    // and only after some text, so leading and trailing runs vanish.
    std::wstring out;
    bool space = false;
    for (; s && *s; s++) {
        if (iswspace(*s)) {
            space = true;
            continue;
        }
        if (space && !out.empty()) {
            out += L' ';
        }
        space = false;
        out += *s;
    }
    return out;
}

// CHM documents and documents made only of images have no text to search.
bool SearchableDocument(WindowInfo* win) {
    return win && win->dm && !IsChm(win) && !win->dm->GetEngine()->HoldsOnlyImages();
}

// Sets the abort flag and blocks until the find thread exits. The handle stays set and open here;
// FindEndTask closes it. The flag is reset afterwards so the next search does not start already
// cancelled.
void StopFindThread(WindowInfo* win) {
    if (win->findThreadHandle) {
        win->findAbort = true;
        WaitForSingleObject(win->findThreadHandle, INFINITE);
    }
    win->findAbort = false;
}

// Everything one search needs. It is freed by the FindEndTask that ends the search, and the thread
// reaches the window only through its abort flag and posted tasks.
struct FindThreadData : public ProgressUpdateUI {
    WindowInfo* win = nullptr;
    DisplayModel* dm = nullptr;
    bool forward = true;
    bool wasModified = false;
    bool restart = false;
    // Typing found the match shown: this search reports that match again
    // rather than going past it, so Enter after typing names the first
    // match from the current page.
    bool fromTypedMatch = false;
    bool quiet = false;
    // The 1-based page shown when the search started.
    int currentPage = 1;
    std::wstring text;
    NotificationWnd* notification = nullptr;
    // Stored by StartSearch after CreateThread returns. The thread may finish before that, so it
    // waits for the value.
    std::atomic<HANDLE> thread{nullptr};

    void ReportProgress(int current, int total) override;
    // Polled by the finder through ProgressUpdateUI and by the stop watch.
    bool IsCanceled() override { return win->findAbort.load(); }
};

// Carries one progress report to the UI thread. It does nothing once the window is gone or the
// search has been called off.
class UpdateFindStatusTask : public UITask {
  public:
    UpdateFindStatusTask(WindowInfo* win, NotificationWnd* wnd, int current, int total)
        : win(win), wnd(wnd), current(current), total(total) {}
    void Perform() override {
        if (!WindowInfoStillValid(win) || win->findAbort) {
            return;
        }
        if (win->notifications && win->notifications->Contains(wnd)) {
            wnd->SetProgress(current, total);
        } else {
            // The user closed the progress: that ends the search.
            win->findAbort = true;
        }
    }

  private:
    WindowInfo* win;
    NotificationWnd* wnd;
    int current, total;
};

// Runs on the find thread. Quiet searches have no notification and report nothing.
void FindThreadData::ReportProgress(int current, int total) {
    if (!notification || IsCanceled()) {
        return;
    }
    UpdateFindStatusTask* task = new UpdateFindStatusTask(win, notification, current, total);
    if (!PostUITask(task)) {
        delete task;
    }
}

// Jumps only when a navigation point is wanted, when the match's first page is not shown, or when
// a fit zoom is active. Then the match becomes the text selection, and the selection's rectangles
// are brought into view.
void ScrollToFoundText(WindowInfo* win, bool addNavPoint) {
    DisplayModel* dm = win->dm;
    TextFinder* f = dm->textFinder;
    if (f->IsEmpty()) {
        return;
    }
    int fromPage, fromGlyph, toPage, toGlyph;
    f->GetGlyphRange(&fromPage, &fromGlyph, &toPage, &toGlyph);
    float zoom = dm->GetZoomVirtual();
    if (addNavPoint || !dm->IsPageShown(fromPage) || zoom == ZOOM_FIT_PAGE || zoom == ZOOM_FIT_CONTENT) {
        dm->JumpToPage(fromPage, 0, addNavPoint, -1);
    }
    dm->textSelection->CopyFrom(f);
    ExtendTextSelectionToCursor(win, false);
    std::vector<DisplayModel::PageRect> rects;
    for (const SelectedPageRect& r : win->selectedPageRects) {
        rects.push_back({r.pageNo, r.rect});
    }
    dm->RevealRect(rects);
    ScheduleCanvasRepaint(win, 0);
}

// limitReached: a page searched had its text cut short by the memory
// limit, so "no match" would not be the truth.
void HideFindUI(WindowInfo* win, NotificationWnd* wnd, bool success, bool flag, int foundPage, bool limitReached) {
    // The buttons come back even when the notification has already been closed.
    EnableFindButtons(win, true);
    if (!wnd || !win->notifications || !win->notifications->Contains(wnd)) {
        return;
    }
    // A match found after looping around beeps and says "(again)". A finished search with no match
    // reports the memory limit or "No matches". A cancelled or superseded search only removes its
    // notification.
    if (success) {
        // LabelOfPage returns a new string, freed below.
        wchar_t* label = win->dm ? win->dm->GetEngine()->LabelOfPage(foundPage) : nullptr;
        const char* fmt = flag ? "Found text at page %s (again)" : "Found text at page %s";
        wchar_t* msg = text::FormatW(translations::Translate(fmt), label ? label : L"");
        if (flag) {
            MessageBeep(MB_ICONASTERISK);
        }
        wnd->SetMessage(msg, kNotificationTimeoutMs, flag);
        free(msg);
        free(label);
    } else if (flag && limitReached) {
        wnd->SetMessage(translations::Translate("The memory limit was reached before the search ended"),
                        kNotificationTimeoutMs, true);
    } else if (flag) {
        wnd->SetMessage(translations::Translate("No matches were found"), kNotificationTimeoutMs, false);
    } else {
        win->notifications->RemoveNotification(wnd);
    }
}

// Ends a search on the UI thread. Its destructor closes the thread handle and frees the data
// whether Perform acted or not, so a stale task still cleans up.
class FindEndTask : public UITask {
  public:
    FindEndTask(FindThreadData* data,
                bool found,
                HANDLE thread,
                bool modifiedOrCancelled,
                bool loopedAround,
                bool limitReached)
        : data(data),
          found(found),
          thread(thread),
          modifiedOrCancelled(modifiedOrCancelled),
          loopedAround(loopedAround),
          limitReached(limitReached) {}
    ~FindEndTask() override {
        CloseHandle(thread);
        delete data;
    }
    void Perform() override {
        WindowInfo* win = data->win;
        // A newer search has cleared or replaced the handle, so this result is no longer wanted.
        if (!WindowInfoStillValid(win) || win->findThreadHandle != thread) {
            return;
        }
        // The document may have been closed or replaced while the task was
        // on its way: its finder is then gone.
        if (win->dm && win->dm == data->dm) {
            if (found) {
                // Here modifiedOrCancelled holds wasModified, so a search with new text records a
                // navigation point.
                ScrollToFoundText(win, modifiedOrCancelled);
                HideFindUI(win, data->notification, true, loopedAround, win->dm->textFinder->FindPage(), false);
                // Only a quiet search's match is remembered, so that Enter can confirm it.
                StateOf(win).typedMatchShown = data->quiet;
            } else {
                ClearFoundText(win);
                // Here modifiedOrCancelled means cancelled: only a search that ran its course says
                // nothing was found.
                HideFindUI(win, data->notification, false, !modifiedOrCancelled, 0, limitReached);
            }
        }
        // Cleared so that StopFindThread no longer waits on the handle this task's destructor
        // closes.
        win->findThreadHandle = nullptr;
    }

  private:
    FindThreadData* data;
    bool found;
    HANDLE thread;
    bool modifiedOrCancelled;
    bool loopedAround;
    bool limitReached;
};

// Reading a page's text can take long (pages that draw for minutes): a
// search that is called off stops the reading too. Whoever calls it off sets
// the window's flag and waits for the find thread; this watches the flag
// for the thread and stops the readings it waits for.
class FindStopWatch {
  public:
    // The watcher thread holds the lock except while waiting. When it sees the cancel it trips the
    // switch once and exits.
    explicit FindStopWatch(FindThreadData* data)
        : watcher([this, data] {
              std::unique_lock<std::mutex> guard(lock);
              while (!done) {
                  if (data->IsCanceled()) {
                      // Tripping the switch cuts short the page reading the finder is waiting on.
                      stop.Stop();
                      return;
                  }
                  // Waking every 15 ms bounds how long a cancel takes to reach the switch; the
                  // destructor's notify ends the wait at once.
                  wake.wait_for(guard, std::chrono::milliseconds(15));
              }
          }) {}
    ~FindStopWatch() {
        {
            // done is set under the lock so the watcher cannot miss it between its check and its
            // wait.
            std::lock_guard<std::mutex> guard(lock);
            done = true;
        }
        wake.notify_all();
        // Joining means the watcher never outlives data or the switch.
        watcher.join();
    }
    FindStopWatch(const FindStopWatch&) = delete;
    FindStopWatch& operator=(const FindStopWatch&) = delete;
    AbortSwitch stop;

  private:
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
    std::thread watcher;
};

DWORD FindTextThreadProc(LPVOID param) {
    FindThreadData* data = (FindThreadData*)param;
    TextFinder* f = data->dm->textFinder;
    bool found;
    bool looped = false;
    bool limitReached = false;
    {
        // Gone before the end is posted: the window then frees data.
        FindStopWatch watch(data);
        // The switch lives in watch, so the finder is given it here and it is taken back below
        // before watch is destroyed.
        f->SetStopSwitch(&watch.stop);
        f->ClearLimitReached();
        if (data->forward != f->IsForward()) {
            // Turning round starts from the other end of the last match.
            f->SetDirection(data->forward);
        }
        // restart starts from scratch at the page that was shown, with the current text.
        if (data->restart) {
            f->SetText(data->text.c_str());
            found = f->FindStartingAtPage(data->currentPage, data);
        } else {
            // Rewinding makes FindNext return the shown match again rather than the one after it.
            if (data->fromTypedMatch) {
                f->RewindToMatch();
            }
            found = f->FindNext(data) != nullptr;
        }
        // Nothing was found from here, so the search wraps round: it starts again from page 1 (or
        // from the last page when backward). This is skipped when new text already started on that
        // very page; for example, a forward search with new text typed on page 1 has already
        // covered every page.
        if (!data->IsCanceled() && !found) {
            int start = data->forward ? 1 : data->dm->PageCount();
            if (!data->wasModified || start != data->currentPage) {
                f->SetText(data->text.c_str());
                found = f->FindStartingAtPage(start, data);
                looped = true;
            }
        }
        limitReached = f->LimitReached();
        f->SetStopSwitch(nullptr);
    }
    // CreateThread can run this before StartSearch stores the handle; waiting keeps the end task's
    // handle from being null.
    while (!data->thread.load()) {
        Sleep(1);
    }
    HANDLE thread = data->thread.load();
    bool cancelled = data->IsCanceled();
    FindEndTask* task;
    // A cancelled search is reported as not found with modifiedOrCancelled set, so its
    // notification just goes away.
    if (cancelled || !found) {
        task = new FindEndTask(data, false, thread, cancelled, false, limitReached);
    } else {
        // looped tells HideFindUI to say "(again)".
        task = new FindEndTask(data, true, thread, data->wasModified, looped, false);
    }
    // Posting fails only before the dispatch window exists or after the
    // program's loop ended; the task (and the handle the window may still
    // wait on) is then left alone.
    PostUITask(task);
    return 0;
}

// Consumes the find commands, even without a window, and passes every other command on.
bool FindCommand(WindowInfo* win, HWND frame, int cmdId, LPARAM lParam) {
    switch (cmdId) {
        case IDM_FIND_FIRST:
            if (win) {
                StartFindFromMenu(win);
            }
            return true;
        case IDM_FIND_NEXT:
            if (win) {
                FindForward(win);
            }
            return true;
        case IDM_FIND_PREV:
            if (win) {
                FindBackward(win);
            }
            return true;
        case IDM_FIND_MATCH:
            if (win) {
                ToggleMatchCase(win);
            }
            return true;
        case IDM_FIND_NEXT_SEL:
        case IDM_FIND_PREV_SEL:
            if (win) {
                FindSelectionText(win, cmdId == IDM_FIND_NEXT_SEL);
            }
            return true;
        default:
            break;
    }
    return gPrevLaterHandler && gPrevLaterHandler(win, frame, cmdId, lParam);
}

}  // namespace

// A search for the selected text that cannot have all of it yet.
const char* const kSelectionTextMissing =
    "The selection was not searched for: the text of page %s is still being read. Try again in a moment.";

bool HasFindUI(WindowInfo* win) {
    // With no document loaded the find UI stays; with one, only a searchable document has it.
    return !win->dm || SearchableDocument(win);
}

void SetFindText(WindowInfo* win, const wchar_t* text) {
    SetFindBoxText(win, text ? text : L"");
    // Marked modified so that the next search restarts with this text.
    SetFindBoxModified(win, true);
}

void StartFindFromMenu(WindowInfo* win) {
    if (!SearchableDocument(win)) {
        return;
    }
    GlyphSelection* sel = win->dm->textSelection;
    int missing = 0;
    // The selection fills an empty find box, but only once the text of all its pages has been
    // read. Otherwise a notice names the page, and the box or dialog still opens.
    if (sel && !sel->IsEmpty() && FindBoxText(win).empty() && !AwaitSelectionText(win, &missing)) {
        // Part of the selection would be searched for as if it were all.
        ReportSelectionTextMissing(win, missing, kSelectionTextMissing);
    } else if (sel && !sel->IsEmpty() && FindBoxText(win).empty()) {
        wchar_t* t = sel->ExtractText(L" ");
        std::wstring s = NormalizeWhitespace(t);
        free(t);
        if (!s.empty()) {
            SetFindText(win, s.c_str());
        }
    }
    bool showToolbar = gGlobalPrefs && gGlobalPrefs->showToolbar;
    // The box is used only when it is visible: toolbar on, not full screen, not presenting.
    if (win->findBoxWnd && showToolbar && !win->isFullScreen && win->presentationState == PM_DISABLED) {
        if (GetFocus() == win->findBoxWnd) {
            // When the box already has focus, WM_SETFOCUS is sent again so the box handles it as a
            // fresh focus.
            SendMessageW(win->findBoxWnd, WM_SETFOCUS, 0, 0);
        } else {
            SetFocus(win->findBoxWnd);
        }
        return;
    }
    // The find box is hidden: the Find dialog asks.
    bool matchCase = MatchCaseChecked(win);
    std::wstring previous = FindBoxText(win);
    wchar_t* findText = Dialog_Find(win->frameWnd, previous.c_str(), &matchCase);
    // The dialog is modal, so the window or its document may be gone when it returns; cancel gives
    // null.
    if (!findText || !WindowInfoStillValid(win) || !SearchableDocument(win)) {
        free(findText);
        return;
    }
    SetFindText(win, findText);
    free(findText);
    if (matchCase != MatchCaseChecked(win)) {
        // A running search must not see the finder change under it.
        StopFindThread(win);
        if (win->toolbarWnd) {
            SendMessageW(win->toolbarWnd, TB_CHECKBUTTON, IDM_FIND_MATCH, matchCase ? TRUE : FALSE);
        } else {
            StateOf(win).matchCase = matchCase;
        }
        win->dm->textFinder->SetSensitive(matchCase);
    }
    // The dialog always searches forward.
    StartFindThread(win, true, false);
}

void FindForward(WindowInfo* win) {
    // The button is disabled while a search runs, and that also blocks the menu and key command.
    if (SearchableDocument(win) && FindButtonEnabled(win, IDM_FIND_NEXT)) {
        StartFindThread(win, true, false);
    }
}

void FindBackward(WindowInfo* win) {
    if (SearchableDocument(win) && FindButtonEnabled(win, IDM_FIND_PREV)) {
        StartFindThread(win, false, false);
    }
}

void ToggleMatchCase(WindowInfo* win) {
    if (!SearchableDocument(win)) {
        return;
    }
    // With a toolbar the button's own checked state is read below instead.
    if (!win->toolbarWnd) {
        StateOf(win).matchCase = !StateOf(win).matchCase;
    }
    // A running search must not see the finder change under it.
    StopFindThread(win);
    win->dm->textFinder->SetSensitive(MatchCaseChecked(win));
    // Marked modified so that the next search restarts under the new case rule.
    SetFindBoxModified(win, true);
}

void FindSelectionText(WindowInfo* win, bool forward) {
    // Only a selection that is shown counts.
    if (!SearchableDocument(win) || !win->selectionVisible) {
        return;
    }
    GlyphSelection* sel = win->dm->textSelection;
    if (!sel || sel->IsEmpty()) {
        return;
    }
    int missing = 0;
    if (!AwaitSelectionText(win, &missing)) {
        ReportSelectionTextMissing(win, missing, kSelectionTextMissing);
        return;
    }
    wchar_t* t = sel->ExtractText(L" ");
    std::wstring s = NormalizeWhitespace(t);
    free(t);
    if (s.empty()) {
        return;
    }
    SetFindBoxText(win, s);
    StopFindThread(win);
    // Clearing the modified flag and making the selection the finder's last result make the search
    // go on from the selection to its next or previous occurrence.
    SetFindBoxModified(win, false);
    win->dm->textFinder->SetLastResult(sel);
    StartFindThread(win, forward, false);
}

namespace {
void StartSearch(WindowInfo* win, bool forward, bool quiet, bool fromTypedMatch);
}  // namespace

void StartFindThread(WindowInfo* win, bool forward, bool quiet) {
    StartSearch(win, forward, quiet, false);
}

namespace {

// Equal only when both have the same start page and glyph and the same end page and glyph.
bool SameRange(GlyphSelection* a, GlyphSelection* b) {
    int a0, a1, a2, a3, b0, b1, b2, b3;
    a->GetGlyphRange(&a0, &a1, &a2, &a3);
    b->GetGlyphRange(&b0, &b1, &b2, &b3);
    return a0 == b0 && a1 == b1 && a2 == b2 && a3 == b3;
}

// fromTypedMatch: Enter in the find box, which first confirms the match
// that typing showed.
void StartSearch(WindowInfo* win, bool forward, bool quiet, bool fromTypedMatch) {
    if (!SearchableDocument(win)) {
        return;
    }
    // A running search is stopped first. Its end task then finds another handle and only frees its
    // data.
    StopFindThread(win);
    // Read and cleared at once: a typed match counts only for the very next search.
    bool typedMatchShown = StateOf(win).typedMatchShown;
    StateOf(win).typedMatchShown = false;
    if (win->notifications) {
        win->notifications->RemoveGroup(kFindGroup);
    }
    FindThreadData* data = new FindThreadData();
    data->win = win;
    data->dm = win->dm;
    data->forward = forward;
    data->wasModified = FindBoxModified(win);
    data->text = FindBoxText(win);
    SetFindBoxModified(win, false);
    // With empty text nothing is searched, and the modified flag stays cleared.
    if (data->text.empty()) {
        delete data;
        return;
    }
    DisplayModel* dm = win->dm;
    TextFinder* f = dm->textFinder;
    data->currentPage = dm->CurrentPage();
    // Page texts not extracted yet come in on helper threads, from here in
    // the search's direction, while the finder walks the pages.
    if (dm->textStore) {
        unsigned cores = std::thread::hardware_concurrency();
        // The cores, capped at 4, minus one for the finder itself. For example, 8 cores give 3
        // helpers, 2 give 1, and 1 or an unknown count (0) give none.
        int helpers = (int)std::min(cores == 0 ? 1u : cores, 4u) - 1;
        dm->textStore->StartBackgroundFill(helpers, data->currentPage, forward);
    }
    int findPage = f->FindPage();
    PageLayoutInfo* pi = dm->ValidPageNo(findPage) ? dm->PageLayoutAt(findPage) : nullptr;
    // Restart when the text changed, when the last match's page is not valid, or when none of that
    // page is visible.
    data->restart = data->wasModified || !pi || DisplayModel::VisibleRatio(*pi) == 0;
    data->quiet = quiet;
    // All must hold: the caller asked, typing showed a match, there is no restart, both the search
    // and the finder go forward, and the selection is still exactly the finder's match.
    data->fromTypedMatch = fromTypedMatch && typedMatchShown && !data->restart && forward && f->IsForward() &&
                           !f->IsEmpty() && dm->textSelection && SameRange(dm->textSelection, f);
    // Quiet searches show neither progress nor a result message.
    if (!quiet) {
        NotificationWnd* wnd =
            new NotificationWnd(win->canvasWnd, translations::Translate("Searching %d of %d..."), win->notifications);
        if (win->notifications) {
            win->notifications->Add(wnd, kFindGroup);
        }
        data->notification = wnd;
    }
    EnableFindButtons(win, false);
    // Cleared before the thread starts, so a pending end task from an earlier search no longer
    // matches.
    win->findThreadHandle = nullptr;
    HANDLE h = CreateThread(nullptr, 0, FindTextThreadProc, data, 0, nullptr);
    // When no thread starts, the data is freed here and the buttons come back.
    if (!h) {
        EnableFindButtons(win, true);
        delete data;
        return;
    }
    win->findThreadHandle = h;
    // The thread waits for this store before posting its end.
    data->thread = h;
}

}  // namespace

void ClearFoundText(WindowInfo* win) {
    DeleteSelection(win, true);
    ScheduleCanvasRepaint(win, 0);
}

namespace {

void DeleteSynchronizer(Synchronizer* sync) {
    delete sync;
}

// The find box: every change starts a quiet search, Enter a shown one.
void FindBoxChanged(WindowInfo* win) {
    StartFindThread(win, true, true);
}

void FindBoxEnter(WindowInfo* win, bool backward) {
    // Forward Enter confirms the match typing showed; backward Enter simply searches backward.
    StartSearch(win, !backward, false, !backward);
}

bool InverseSearchHook(WindowInfo* win, int x, int y) {
    return RunInverseSearch(win, x, y);
}

void HideForwardSearchMarks(WindowInfo* win) {
    win->forwardSearchMarks.rects.clear();
    win->forwardSearchMarksVisible = false;
}

void ShowSyncNotice(WindowInfo* win, const wchar_t* text) {
    PostNotification(win, text, true, false, 1);
}

// Whether the window's SyncTeX file cannot be read because the library that
// reads it is missing (a pdfsync file needs none).
bool SyncTexLibraryMissing(WindowInfo* win) {
    // The cast succeeds only for a SyncTeX synchronizer, so other sync files never report the
    // library.
    return dynamic_cast<SyncTex*>(win->synchronizer) && !dynlib::Loads(dynlib::kSynctex);
}

// "Synchronization file cannot be opened", followed, when the SyncTeX
// library is what is missing, by the library and the package to install.
void ShowCannotOpenSyncNotice(WindowInfo* win) {
    std::wstring text = translations::Translate("Synchronization file cannot be opened");
    if (SyncTexLibraryMissing(win)) {
        // The text is converted from UTF-8; a failed conversion leaves nothing after the colon.
        wchar_t* missing = text::Utf8ToWide(dynlib::MissingText(dynlib::kSynctex).c_str());
        text += L": ";
        text += missing ? missing : L"";
        free(missing);
    }
    ShowSyncNotice(win, text.c_str());
}

std::wstring ProgramFolder() {
    wchar_t buf[4096];
    // GetModuleFileNameW returns the buffer size when the path is cut short, so n of 4096 or more,
    // like 0, yields an empty folder.
    DWORD n = GetModuleFileNameW(nullptr, buf, 4096);
    if (n == 0 || n >= 4096) {
        return std::wstring();
    }
    wchar_t* dir = PathGetDir(buf);
    std::wstring s = dir ? dir : L"";
    free(dir);
    return s;
}

}  // namespace

// False when inverse search does not apply: no permission, plugin mode, no loaded PDF, no sync
// file, or a click off the pages. True once the click is handled, even if only with a notice. The
// synchronizer is opened on first use and kept.
bool RunInverseSearch(WindowInfo* win, int x, int y) {
    if (!HasPermission(Perm_DiskAccess) || PluginModeFlag() || !win->dm || !win->filePath ||
        win->dm->GetEngineKind() != Engine_PDF) {
        return false;
    }
    HideForwardSearchMarks(win);
    ScheduleCanvasRepaint(win, 0);
    if (!win->synchronizer) {
        Synchronizer* sync = nullptr;
        int res = OpenSynchronizerFor(win->filePath, win->dm->GetEngine(), &sync);
        // A missing sync file is silent.
        if (res == kSyncNoSyncFile) {
            return false;
        }
        if (res != kSyncOk || !sync) {
            delete sync;
            ShowSyncNotice(win, translations::Translate("Synchronization file cannot be opened"));
            return true;
        }
        win->synchronizer = sync;
        // The first working synchronizer turns the TeX enhancements setting on.
        gGlobalPrefs->enableTeXEnhancements = true;
    }
    DisplayModel* dm = win->dm;
    int page = dm->PageAtPoint(x, y);
    if (!dm->ValidPageNo(page)) {
        return false;
    }
    // The screen point becomes page coordinates, truncated to integers.
    DoublePoint pt = dm->ScreenToPage(page, IntPoint(x, y));
    IntPoint ipt = pt.ToInt();
    wchar_t* srcFile = nullptr;
    unsigned line = 0, col = 0;
    int res = win->synchronizer->PointToSource(page, ipt, &srcFile, &line, &col);
    if (res != kSyncOk || !srcFile) {
        free(srcFile);
        if (res == kSyncCannotOpen && SyncTexLibraryMissing(win)) {
            ShowCannotOpenSyncNotice(win);
        } else {
            ShowSyncNotice(win, translations::Translate("No synchronization info at this position"));
        }
        return true;
    }
    if (!FileExists(srcFile)) {
        // The source may have moved along with the PDF.
        wchar_t* dir = PathGetDir(win->filePath);
        // For example, source C:\old\a.tex with the PDF in D:\new gives D:\new\a.tex to try.
        wchar_t* alt = PathJoin(dir, PathGetBaseName(srcFile));
        if (alt && wcscmp(alt, srcFile) != 0 && FileExists(alt)) {
            free(srcFile);
            srcFile = alt;
            alt = nullptr;
        }
        free(alt);
        free(dir);
    }
    wchar_t* detected = nullptr;
    // An empty setting lets DetectTeXEditors propose a command, which is freed at the end.
    const wchar_t* cmd = gGlobalPrefs->inverseSearchCmdLine;
    if (!cmd || !*cmd) {
        detected = DetectTeXEditors(nullptr);
        cmd = detected;
    }
    // The command is split into arguments before the file name goes in, and
    // started without a shell: a file name runs nothing of its own.
    std::wstring folder = ProgramFolder();
    HANDLE process = nullptr;
    bool started =
        cmd && *cmd &&
        RunInverseSearchCommand(cmd, srcFile, line, col, folder.empty() ? nullptr : folder.c_str(), &process);
    // The started process is not waited for; only its handle is closed.
    if (process) {
        CloseHandle(process);
    }
    if (!started) {
        ShowSyncNotice(win, translations::Translate(
                                "Cannot start inverse search command. Please check the command line in the settings."));
    }
    free(detected);
    free(srcFile);
    return true;
}

void ReportForwardSearchResult(WindowInfo* win,
                               const wchar_t* file,
                               unsigned line,
                               unsigned col,
                               int result,
                               unsigned page,
                               const std::vector<IntRect>& rects) {
    (void)col;
    HideForwardSearchMarks(win);
    DisplayModel* dm = win->dm;
    // Marks are shown only for a successful result with rectangles on a valid, laid-out page
    // outside CHM documents. Every other case becomes a notice below.
    if (result == kSyncOk && !rects.empty() && dm && !IsChm(win) && dm->ValidPageNo((int)page) &&
        dm->PageLayoutAt((int)page)) {
        ForwardSearchMarks& marks = win->forwardSearchMarks;
        marks.page = (int)page;
        // Fade step 0 draws at full strength; see DrawForwardSearchHighlight.
        marks.fadeStep = 0;
        std::vector<DisplayModel::PageRect> reveal;
        IntRect bound;
        for (const IntRect& r : rects) {
            marks.rects.push_back(r.ToDoubleRect());
            // The union of all rectangles is revealed in one move.
            bound = IntRect::Union(bound, r);
        }
        win->forwardSearchMarksVisible = true;
        if (!gGlobalPrefs->forwardSearch.highlightPermanent) {
            // Without permanent highlighting a 400 ms timer runs on the canvas.
            SetTimer(win->canvasWnd, FORWARD_SEARCH_TIMER_ID, 400, nullptr);
        }
        if (!dm->IsPageVisible((int)page)) {
            dm->JumpToPage((int)page, 0, true, -1);
        }
        reveal.push_back({(int)page, bound.ToDoubleRect()});
        // When RevealRect returns false, a repaint is scheduled here so the marks still get drawn.
        if (!dm->RevealRect(reveal)) {
            ScheduleCanvasRepaint(win, 0);
        }
        if (IsIconic(win->frameWnd)) {
            ShowWindow(win->frameWnd, SW_RESTORE);
        }
        return;
    }
    // kSyncCannotOpen shows its own notice, and an unlisted code shows nothing.
    wchar_t* msg = nullptr;
    switch (result) {
        case kSyncNoSyncFile:
            msg = text::FormatW(L"%s", translations::Translate("No synchronization file found"));
            break;
        case kSyncCannotOpen:
            ShowCannotOpenSyncNotice(win);
            break;
        case kSyncBadPage:
            msg = text::FormatW(translations::Translate("Page number %u inexistant"), page);
            break;
        case kSyncNoInfoHere:
            msg = text::FormatW(L"%s", translations::Translate("No synchronization info at this position"));
            break;
        case kSyncUnknownSource:
            msg = text::FormatW(translations::Translate("Unknown source file (%s)"), file ? file : L"");
            break;
        case kSyncNoLineRecords:
            msg = text::FormatW(translations::Translate("Source file %s has no synchronization point"),
                                file ? file : L"");
            break;
        case kSyncNoRecordNearLine:
        case kSyncNoPointForLine:
            msg = text::FormatW(translations::Translate("No result found around line %u in file %s"), line,
                                file ? file : L"");
            break;
        default:
            break;
    }
    if (msg) {
        ShowSyncNotice(win, msg);
        free(msg);
    }
}

void DrawForwardSearchHighlight(WindowInfo* win, HDC hdc) {
    DisplayModel* dm = win->dm;
    const ForwardSearchMarks& marks = win->forwardSearchMarks;
    if (!dm || !dm->ValidPageNo(marks.page) || IsChm(win) || !dm->PageLayoutAt(marks.page) ||
        !dm->IsPageVisible(marks.page)) {
        return;
    }
    const ForwardSearch& fs = gGlobalPrefs->forwardSearch;
    float zoom = dm->GetZoomReal();
    std::vector<IntRect> rects;
    for (const DoubleRect& r : marks.rects) {
        IntRect rc = dm->PageToScreen(marks.page, r);
        // With an offset of 1 or more, each mark becomes a bar at that offset from the page's left
        // edge (taken as 0 when the page starts left of the view). Its width is highlightWidth, or
        // 15 when that is below 1, scaled by zoom, and it reaches 4 pixels above and below the
        // rectangle. For example, offset 10 at zoom 1.5 starts 15 pixels right of the edge.
        if (fs.highlightOffset >= 1) {
            IntRect pageOnScreen = dm->PageLayoutAt(marks.page)->screenRect;
            rc.x = std::max(0, pageOnScreen.x) + (int)(fs.highlightOffset * zoom);
            rc.dx = (int)((fs.highlightWidth >= 1 ? fs.highlightWidth : 15) * zoom);
            rc.y -= 4;
            rc.dy += 8;
        }
        rects.push_back(rc);
    }
    // 95 fades to 0 over five steps; for example, step 2 gives 95*3/5 = 57.
    BYTE alpha = (BYTE)(int)(95 * (5 - marks.fadeStep) / 5);
    IntRect view = dm->GetViewPort();
    // Drawing is clipped to the viewport.
    FillRectsWithAlpha(hdc, rects, (COLORREF)fs.highlightColor, alpha, IntRect(0, 0, view.dx, view.dy));
}

void ShowForwardSearch(WindowInfo* win, const wchar_t* file, unsigned line, unsigned col) {
    if (!win || !win->synchronizer || !win->dm) {
        return;
    }
    unsigned page = 0;
    GrowArray<IntRect> found;
    // SourceToRects fills page and found; the result code decides how they are used.
    int res = win->synchronizer->SourceToRects(file, line, col, &page, found);
    std::vector<IntRect> rects(found.begin(), found.end());
    ReportForwardSearchResult(win, file, line, col, res, page, rects);
}

void InstallFindUI() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    // The old handler is saved first so that FindCommand can pass other commands on.
    gPrevLaterHandler = gLaterCommandHandler;
    gLaterCommandHandler = FindCommand;
    gCanvasFeatures.inverseSearch = InverseSearchHook;
    gCanvasFeatures.paintForwardSearchMarks = DrawForwardSearchHighlight;
    gDeleteSynchronizerHook = DeleteSynchronizer;
    gFindBoxChangedHook = FindBoxChanged;
    gFindBoxEnterHook = FindBoxEnter;
}
