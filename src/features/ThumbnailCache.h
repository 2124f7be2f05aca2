// The start page's thumbnails on disk: one PNG per document in the folder
// "VelloranPDF_Cache" of the data folder, named by the lower-case hex MD5 of
// the document's path (UTF-8, exactly as the history stores it). The shell
// renders thumbnails and hands them here; the start page reads them back.
//
// The folder is only ever touched through a handle that refuses symbolic
// links, and pruning removes nothing but files named like our own ones.
#pragma once

#include "base/GrowArray.h"
#include "shell/SettingsStructs.h"
#include "win/gdi.h"

// What the cache needs of the shell, installed at start-up (and by tests).
struct ThumbnailCacheHooks {
    // The program's data folder as a new string, or null.
    wchar_t* (*dataFolder)() = nullptr;
    // The history entries in the start page's order.
    void (*frequencyOrder)(GrowArray<FileState*>& out) = nullptr;
};
extern ThumbnailCacheHooks gThumbnailCacheHooks;

// How many entries of the frequency order keep their thumbnail file.
constexpr int kThumbnailsKept = 20;

// "<data folder>/VelloranPDF_Cache", or null without a data folder.
wchar_t* ThumbnailCacheFolder();
// The 32 lower-case hexadecimal digits naming path's thumbnail.
bool ThumbnailDigestName(const wchar_t* path, char out[33]);
// The cache file of the document at path, or null.
wchar_t* ThumbnailFilePath(const wchar_t* path);
// Replaces the entry's bitmap by the one on disk; false when there is none
// (or it is not a picture with pixels).
bool ReadCachedThumbnail(FileState* ds);
// Loads the bitmap when none is held and drops it when the document was
// written at least a second after its PNG. True when a bitmap remains.
bool HasFreshThumbnail(FileState* ds);
// Stores the entry's bitmap as its PNG (nothing without a bitmap).
void WriteThumbnailPng(FileState* ds);
// Stores bmp as the PNG of the document at docPath; true once it is in
// place. Needs no history entry: safe on any thread.
bool WriteThumbnailPngOf(const wchar_t* docPath, HBITMAP bmp);
// Removes the entry's PNG, fresh or stale, and drops its bitmap.
void DeleteThumbnailFile(FileState* ds);
// Deletes the thumbnails of every document not among the first 20 of the
// frequency order; other files and folders stay.
void PruneThumbnailCache();
