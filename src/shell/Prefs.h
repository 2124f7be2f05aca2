// Loading, saving and reloading the settings file (VelloranPDF_Settings.txt
// in the data folder), the one-time import of the older bencoded file
// (VelloranPDF_Prefs.dat), and watching the file for changes made by others.
//
// The file may hold decryption keys of documents, so it is kept readable by
// its owner only (0600) and written whole to a temporary file that replaces
// it (a crash or a full disk never leaves half a history).
#pragma once

#include "shell/GlobalPrefs.h"

#include <cstddef>
#include <string>

constexpr const wchar_t* kSettingsFileName = L"VelloranPDF_Settings.txt";
constexpr const wchar_t* kLegacyPrefsFileName = L"VelloranPDF_Prefs.dat";

namespace prefs {

// Makes gGlobalPrefs from the settings file (all defaults when there is
// none, after importing the older file when that exists); a first start
// writes the file at once, or, with deferFirstSave, leaves it to
// SavePendingFirstStart (or any Save) so that the start-up does not wait for
// a file synced to disk.
bool Load(bool deferFirstSave = false);
// Writes the file a deferred first start left unwritten; nothing otherwise.
void SavePendingFirstStart();
// Writes the settings when the restrictions allow it. Text identical to the
// file's is not rewritten. False when not allowed or not written. Every save
// leaves the file 0600 and the program's own data folder 0700 (or
// stricter), also one with nothing to write.
bool Save();
// Whether the last Save wrote the file (false when its text was already on
// disk, or it failed).
bool LastSaveWrote();
// Reads the file again after another program changed it.
bool Reload();
// The text of gGlobalPrefs through its top-level descriptor, merged with the
// previous text of the file (may be null; the keys the descriptors do not
// know survive): a malloc buffer starting with EF BB BF, and its size; null
// without settings or when out of memory.
char* WriteGlobalPrefs(const char* prevText, size_t prevLen, size_t* sizeOut);
// Starts (and StopWatching ends) watching the settings file; a change is
// reloaded on the UI thread.
void RegisterForFileChanges();
void UnregisterForFileChanges();

// Hooks for the windows: called before a save, to store each window's view
// into its history entry, and after a reload with the language and toolbar
// setting that were in force before it.
extern void (*gBeforeSave)();
extern void (*gAfterReload)(const char* oldLanguage, bool oldShowToolbar);
// Gives the e-book code its default font after every load: the settings'
// font name and 0.8 times its size.
extern void (*gSetEbookDefaultFont)(const wchar_t* name, float size);

// The importer of the older bencoded preferences into prefs (text of len
// bytes); false when it is not a bencoded dictionary.
bool ImportLegacyPrefs(GlobalPrefs* prefs, const char* text, size_t len);

}  // namespace prefs

// Replaces the file at path (or the file a link there names) with the bytes,
// readable and writable by the owner only, through a FileReplacer. False
// (the old file untouched, errno the cause, *why the cause in words) on any
// failure; a failed sync of the folder after the rename is logged as a
// warning (the settings are saved).
bool WritePrivateFileAtomically(const wchar_t* path, const void* data, size_t len, std::string* why = nullptr);
