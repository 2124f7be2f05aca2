// The commands that deal with files on disk: the Open dialog, Save As (a
// copy of the document, its text, or the copy with the user's marks), Rename
// of the open file, a desktop shortcut that reopens the current view, the
// previous or next document of the folder, and saving embedded files and
// downloads (LinkSaver). All need DiskAccess.
//
// A save never truncates the file it reads: Save As onto the open file
// itself (under any spelling or through a symbolic link) writes nothing,
// and any other target is written to a temporary file beside it and renamed
// into place. Suggested names from documents or URLs are made safe as one
// name in a folder.
#pragma once

#include "engines/BaseEngine.h"

#include "win/types.h"
#include "win/window.h"

#include <string>

struct WindowInfo;

void CmdOpen(HWND frame);
void CmdSaveAs(WindowInfo* win);
void CmdRename(WindowInfo* win);
void CmdCreateShortcut(WindowInfo* win);
// Ctrl+Shift+Right / Left: the next or previous PDF (or history file) of the
// document's folder in natural order, wrapping around.
bool OpenNeighbourFile(WindowInfo* win, bool forward);
// The history entry of oldPath takes newPath; an entry that newPath had is
// merged into it (open counts summed, pinned when either was).
void MoveHistoryEntryToNewPath(const wchar_t* oldPath, const wchar_t* newPath);

// Saves data that a link or attachment holds, asking for the file name.
class LinkSaver : public LinkSaverUI {
  public:
    LinkSaver(WindowInfo* owner, const wchar_t* fileName);
    ~LinkSaver();
    LinkSaver(const LinkSaver&) = delete;
    LinkSaver& operator=(const LinkSaver&) = delete;
    bool SaveAttachment(const unsigned char* data, size_t len) override;

    WindowInfo* owner;
    wchar_t* fileName;  // owned, already made safe; may be null
};

// --- pieces of the commands, for their tests ---

// The name Save As suggests for a source path (engine extension ext, with
// its dot): "doc.pdf" -> "doc", "doc.pdf:12:0" -> "doc_12_0".
std::wstring SuggestedSaveName(const wchar_t* srcPath, const wchar_t* ext);
// A file name from a document or link made safe as one name: "/", "\" and
// control characters become "_"; "", "." and ".." give "".
std::wstring SafeFileName(const wchar_t* name);
// Writes the text of every page (lines ended by CR LF) as UTF-8 with a
// byte-order mark; nothing, false and why set when the memory limit cut a
// page's text short.
bool SaveDocumentText(BaseEngine* engine, const wchar_t* path, std::string* why = nullptr);
// Copies src to dst: nothing to do when both name the same file (true);
// otherwise through a temporary file in dst's folder that is renamed.
// *err gets errno on failure, *why (when given) the failure in words.
bool CopyFileSafely(const wchar_t* src, const wchar_t* dst, int* err, std::string* why = nullptr);
// The arguments of a shortcut to the window's current view.
std::wstring ShortcutArguments(WindowInfo* win);
// The filter text of the document type ("PDF documents\1*.pdf\1"), with
// 0x01 separators.
std::wstring DocumentTypeFilter(int engineKind, const wchar_t* ext);
