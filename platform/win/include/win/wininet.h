// The few WinINet calls of the program's plain URL download, over libcurl:
// an internet session, its time-outs, opening a URL and reading its body.
//
// InternetOpenUrlW runs the whole request before it returns (as WinINet
// does for the status line and headers, here for the body too); the body is
// then served from memory by InternetReadFile. Only http and https URLs are
// opened; an https URL follows redirects to https only, and its server is
// verified against the system's trusted certificates, host name included.
// HTTP error statuses are not errors here, as in WinINet: the body is
// whatever the server sent.
#pragma once

#include "win/types.h"

typedef void* HINTERNET;

#define INTERNET_OPEN_TYPE_PRECONFIG 0
#define INTERNET_OPEN_TYPE_DIRECT 1

#define INTERNET_OPTION_CONNECT_TIMEOUT 2
#define INTERNET_OPTION_RECEIVE_TIMEOUT 6

#define INTERNET_FLAG_RELOAD 0x80000000
#define INTERNET_FLAG_NO_CACHE_WRITE 0x04000000

#define ERROR_INTERNET_TIMEOUT 12002L
#define ERROR_INTERNET_INTERNAL_ERROR 12004L
#define ERROR_INTERNET_INVALID_URL 12005L
#define ERROR_INTERNET_UNRECOGNIZED_SCHEME 12006L
#define ERROR_INTERNET_NAME_NOT_RESOLVED 12007L
#define ERROR_INTERNET_INVALID_OPTION 12009L
#define ERROR_INTERNET_INCORRECT_HANDLE_TYPE 12018L
#define ERROR_INTERNET_CANNOT_CONNECT 12029L
#define ERROR_INTERNET_CONNECTION_ABORTED 12030L
#define ERROR_INTERNET_CONNECTION_RESET 12031L
#define ERROR_INTERNET_SEC_CERT_DATE_INVALID 12037L
#define ERROR_INTERNET_SEC_CERT_CN_INVALID 12038L
#define ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR 12040L
#define ERROR_INTERNET_INVALID_CA 12045L
#define ERROR_INTERNET_SEC_CERT_ERRORS 12055L
#define ERROR_HTTP_REDIRECT_FAILED 12156L
#define ERROR_INTERNET_SECURITY_CHANNEL_ERROR 12157L

// A session handle. The access type and proxy arguments are accepted as
// given (libcurl takes the proxy from the environment, as the system's
// preconfigured setting); flags must be 0. Null with the last error set on
// failure.
HINTERNET InternetOpenW(LPCWSTR lpszAgent,
                        DWORD dwAccessType,
                        LPCWSTR lpszProxy,
                        LPCWSTR lpszProxyBypass,
                        DWORD dwFlags);
// INTERNET_OPTION_CONNECT_TIMEOUT and INTERNET_OPTION_RECEIVE_TIMEOUT (a
// DWORD of milliseconds) on a session; URL handles opened later use them.
// The receive time-out ends a transfer during which nothing arrived for
// that long.
BOOL InternetSetOptionW(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer, DWORD dwBufferLength);
// Requests the URL (GET) with the session's agent and time-outs. No extra
// header lines are offered (lpszHeaders null or dwHeadersLength 0, else
// ERROR_INVALID_PARAMETER); the flags are accepted (there is no cache).
// Null with the last error set when the URL is refused or the transfer
// fails.
HINTERNET InternetOpenUrlW(HINTERNET hInternet,
                           LPCWSTR lpszUrl,
                           LPCWSTR lpszHeaders,
                           DWORD dwHeadersLength,
                           DWORD dwFlags,
                           DWORD_PTR dwContext);
// Copies up to dwNumberOfBytesToRead further body bytes; *read 0 at the end.
BOOL InternetReadFile(HINTERNET hFile, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead, DWORD* lpdwNumberOfBytesRead);
// Closes a session or URL handle; null fails with ERROR_INVALID_HANDLE.
BOOL InternetCloseHandle(HINTERNET hInternet);
