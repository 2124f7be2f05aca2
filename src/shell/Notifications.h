// Notification windows: short messages stacked at the top left of a
// document window's canvas ("File %s not found", find and print progress,
// the page number). A notification shows one line, optionally highlighted,
// with a close button or a timeout, and optionally a progress bar. Each
// document window's Notifications list keeps them stacked 8 pixels apart
// and replaces older ones of the same group. UI thread only: workers report
// progress through UI tasks.
#pragma once

#include "features/ProgressUpdateUI.h"

#include "base/GrowArray.h"

#include "win/gdi.h"
#include "win/module.h"
#include "win/window.h"

struct WindowInfo;
class NotificationWnd;

constexpr const wchar_t* kNotificationClassName = L"VELLORAN_PDF_NOTIFICATION_WINDOW";
// The timeout of a notification that dismisses itself.
constexpr int kNotificationTimeoutMs = 3000;
// Place of the first notification and the gap between two.
constexpr int kNotificationTopLeft = 8;

class NotificationWndCallback {
  public:
    virtual void RemoveNotification(NotificationWnd* wnd) = 0;
    virtual ~NotificationWndCallback() = default;
};

class NotificationWnd : public ProgressUpdateUI {
  public:
    // A text notification: with timeoutMs 0 it has a close button, else it
    // closes itself after the timeout.
    NotificationWnd(HWND parent, const wchar_t* text, int timeoutMs, bool highlight, NotificationWndCallback* cb);
    // A progress notification; progressFormat has two "%d" (current, total).
    NotificationWnd(HWND parent, const wchar_t* progressFormat, NotificationWndCallback* cb);
    ~NotificationWnd() override;
    NotificationWnd(const NotificationWnd&) = delete;
    NotificationWnd& operator=(const NotificationWnd&) = delete;

    // The progress interface's report, shown as SetProgress shows it.
    void ReportProgress(int current, int total) override { SetProgress(current, total); }
    void SetProgress(int current, int total);
    bool IsCanceled() override { return isCanceled; }
    void SetMessage(const wchar_t* text, int timeoutMs, bool highlight);
    // Resizes the window to its text (init: the first sizing).
    void UpdateWindowPosition(const wchar_t* text, bool init);
    // The close button or the timer closes it.
    void Close();

    static LRESULT WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    HWND hwnd = nullptr;
    bool hasProgress = false;
    bool hasCloseButton = false;
    HFONT font = nullptr;
    bool highlight = false;
    NotificationWndCallback* callback = nullptr;
    bool isCanceled = false;
    int progress = 0;
    int progressWidth = 0;
    wchar_t* progressMsg = nullptr;
    int groupId = 0;

  private:
    void Create(HWND parent, const wchar_t* text);
    void Paint();
};

class Notifications : public NotificationWndCallback {
  public:
    Notifications() = default;
    // Destroys every notification, oldest first.
    ~Notifications() override;
    Notifications(const Notifications&) = delete;
    Notifications& operator=(const Notifications&) = delete;

    void RemoveNotification(NotificationWnd* wnd) override;
    // Adds wnd at the bottom of the stack (8 pixels below the last one).
    void Add(NotificationWnd* wnd, int groupId);
    // Removes the group's notifications, newest first.
    void RemoveGroup(int groupId);
    bool Contains(NotificationWnd* wnd) const;
    // The shown notification of the group, or null.
    NotificationWnd* FindByGroup(int groupId) const;
    NotificationWnd* FindPageNumberNotification() const;
    // After the canvas was resized: every notification back to x = 8.
    void RelayoutNotifications();
    int Count() const { return (int)wnds.Len(); }
    NotificationWnd* At(int i) const { return wnds.At(i); }
    // Full screen and presentation show the document alone: the
    // notifications are hidden while they last (the page number asked for
    // there excepted), and shown again after.
    void SetHidden(bool hide);
    bool Hidden() const { return hidden; }

  private:
    void StackBelow(NotificationWnd* wnd, NotificationWnd* above);
    GrowArray<NotificationWnd*> wnds;
    bool hidden = false;
};

void RegisterNotificationWindowClass(HINSTANCE hInstance);

// Shows text in the window's canvas: closing itself after 3 seconds when
// autoDismiss, else with a close button; a non-zero group replaces the
// group's older notifications. Null without a canvas.
NotificationWnd* PostNotification(WindowInfo* win, const wchar_t* text, bool autoDismiss, bool highlight, int groupId);
// The percentage of current out of total, clamped to 0..100 (total below 1
// counts as 1).
int ProgressPercent(int current, int total);
