// Dynamic Data Exchange between processes of one user, over a Unix socket
// per process in a private folder (README: "DDE"). A server process lists on
// its socket; each client connection gets a hidden proxy window that stands
// for the client, so the server's windows see the usual WM_DDE_INITIATE /
// WM_DDE_EXECUTE / WM_DDE_TERMINATE messages and answer with WM_DDE_ACK.
// The client side is the DDEML subset of a client-only application.
#pragma once

#include "win/heap.h"
#include "win/types.h"
#include "win/window.h"

#include <string>

#define WM_DDE_FIRST 0x03E0
#define WM_DDE_INITIATE (WM_DDE_FIRST)
#define WM_DDE_TERMINATE (WM_DDE_FIRST + 1)
#define WM_DDE_ADVISE (WM_DDE_FIRST + 2)
#define WM_DDE_UNADVISE (WM_DDE_FIRST + 3)
#define WM_DDE_ACK (WM_DDE_FIRST + 4)
#define WM_DDE_DATA (WM_DDE_FIRST + 5)
#define WM_DDE_REQUEST (WM_DDE_FIRST + 6)
#define WM_DDE_POKE (WM_DDE_FIRST + 7)
#define WM_DDE_EXECUTE (WM_DDE_FIRST + 8)
#define WM_DDE_LAST (WM_DDE_FIRST + 8)

// Global atoms: process-wide, names compared ignoring case, counted
// references. 0 for an empty name or when the table is full.
ATOM GlobalAddAtomW(LPCWSTR name);
ATOM GlobalFindAtomW(LPCWSTR name);
// 0 when the last reference went (or the atom is unknown: then the atom is
// returned and nothing changes).
ATOM GlobalDeleteAtom(ATOM atom);

// lParam packing of DDE messages. WM_DDE_EXECUTE carries the command
// memory itself; WM_DDE_ACK (in answer to an execute) a packed pair of
// status and memory handle; other messages the two words.
LPARAM PackDDElParam(UINT msg, UINT_PTR lo, UINT_PTR hi);
BOOL UnpackDDElParam(UINT msg, LPARAM lParam, UINT_PTR* lo, UINT_PTR* hi);
BOOL FreeDDElParam(UINT msg, LPARAM lParam);
LPARAM ReuseDDElParam(LPARAM lParam, UINT msgIn, UINT msgOut, UINT_PTR lo, UINT_PTR hi);

// The status word of WM_DDE_ACK.
#define DDE_FACK 0x8000
#define DDE_FBUSY 0x4000

// Server side. Starts listening on this process's socket; the messages go
// to the top-level windows of the calling thread (normally the user-
// interface thread, which must pump messages). FALSE when the socket
// folder is unsafe (not ours, or not private) or the socket cannot be made.
// A second call does nothing and returns TRUE.
BOOL DdeStartServer();
// Closes the socket and removes its file. Open conversations end.
void DdeStopServer();

// Another process of this user has a top-level window of the class (and
// title, null: any): a proxy handle that is no window here (IsWindow is
// false) stands for it, else null. FindWindowW asks this after its own
// windows.
HWND DdeFindRemoteWindow(LPCWSTR className, LPCWSTR windowName);

// The folder of the sockets: $XDG_RUNTIME_DIR/velloranpdf, else
// $XDG_CACHE_HOME (or ~/.cache)/velloranpdf/run; made with mode 0700.
// Empty when it is not owned by us, not a folder or not private.
std::string DdeSocketFolder();

// DDEML client subset.
typedef struct DdeStringHandle* HSZ;
typedef struct DdeConversation* HCONV;
typedef struct DdeDataHandle* HDDEDATA;
typedef HDDEDATA (
    *PFNCALLBACK)(UINT type, UINT fmt, HCONV conv, HSZ hsz1, HSZ hsz2, HDDEDATA data, ULONG_PTR data1, ULONG_PTR data2);

#define APPCMD_CLIENTONLY 0x00000010L
#define CP_WINANSI 1004
#define CP_WINUNICODE 1200
#define CF_TEXT 1
#define CF_UNICODETEXT 13
#define XTYP_EXECUTE 0x4050
#define TIMEOUT_ASYNC 0xFFFFFFFF

#define DMLERR_NO_ERROR 0
#define DMLERR_DLL_USAGE 0x4004
#define DMLERR_EXECACKTIMEOUT 0x4005
#define DMLERR_INVALIDPARAMETER 0x4006
#define DMLERR_NO_CONV_ESTABLISHED 0x400a
#define DMLERR_NOTPROCESSED 0x4009
#define DMLERR_SYS_ERROR 0x400f

// Only client-only instances (APPCMD_CLIENTONLY) are supported.
UINT DdeInitializeW(DWORD* inst, PFNCALLBACK callback, DWORD cmd, DWORD reserved);
BOOL DdeUninitialize(DWORD inst);
HSZ DdeCreateStringHandleW(DWORD inst, LPCWSTR text, int codePage);
BOOL DdeFreeStringHandle(DWORD inst, HSZ hsz);
// Talks to the first server process that acknowledges service and topic.
HCONV DdeConnect(DWORD inst, HSZ service, HSZ topic, void* context);
BOOL DdeDisconnect(HCONV conv);
// XTYP_EXECUTE only: data is CF_UNICODETEXT (wide characters, `len` in
// bytes of wchar_t, terminator included or not) or CF_TEXT (bytes of the
// ANSI code page). Non-null on a positive acknowledgement; the status word
// goes to *result.
HDDEDATA DdeClientTransaction(const BYTE* data,
                              DWORD len,
                              HCONV conv,
                              HSZ item,
                              UINT fmt,
                              UINT type,
                              DWORD timeout,
                              DWORD* result);
BOOL DdeFreeDataHandle(HDDEDATA data);
UINT DdeGetLastError(DWORD inst);
