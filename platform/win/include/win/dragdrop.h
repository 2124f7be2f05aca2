// Files dropped from other programs: a window that accepts files gets
// WM_DROPFILES with an HDROP, read with DragQueryFileW and freed with
// DragFinish.
#pragma once

#include "win/message.h"
#include "win/types.h"
#include "win/window.h"

#ifndef WM_DROPFILES
#define WM_DROPFILES 0x0233
#endif

struct DropFilesData;
typedef DropFilesData* HDROP;

// Sets or clears WS_EX_ACCEPTFILES.
void DragAcceptFiles(HWND hwnd, BOOL accept);
// index 0xFFFFFFFF: the number of files. Otherwise the length of the file's
// path (without the terminator), copied into buffer when given (cut to
// size - 1 characters, always terminated); 0 for an index out of range.
UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT size);
void DragFinish(HDROP drop);
