// Loading, saving and reloading the settings file.
#include "shell/Prefs.h"

#include "base/BencUtil.h"
#include "base/Crash.h"
#include "base/FileUtil.h"
#include "base/FileWatcher.h"
#include "base/Log.h"
#include "base/Owners.h"
#include "base/TextOps.h"
#include "base/Translations.h"
#include "base/UITask.h"
#include "shell/AppTools.h"
#include "shell/DisplayModes.h"
#include "shell/Restrictions.h"

#include "win/file.h"
#include "win/thread.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using AutoFreeW = ScopedFree<wchar_t>;
using AutoFree = ScopedFree<char>;

namespace prefs {

void (*gBeforeSave)() = nullptr;
void (*gAfterReload)(const char* oldLanguage, bool oldShowToolbar) = nullptr;
void (*gSetEbookDefaultFont)(const wchar_t* name, float size) = nullptr;

namespace {

FileWatch* gSettingsWatchToken = nullptr;
// A first start's settings, not yet written (Load with deferFirstSave).
bool gFirstSavePending = false;
// Whether the file is to be watched: a file that does not exist yet cannot
// be, so the save that makes it starts the watch.
bool gWatchWanted = false;
// The settings text as this program last read or wrote it. A change
// notification is a change only when the file now holds another text: the
// modification time cannot tell, since a program that rewrites the file in
// place truncates it and writes it within one tick of the file system's
// clock, and a reload that read the empty file between the two would
// otherwise take the write that follows for its own. Never destroyed:
// settings may still be saved while the process's static objects go.
std::string& KnownText() {
    static auto* text = new std::string();
    return *text;
}

int HexByte(const char* s) {
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    int a = val(s[0]);
    int b = a < 0 ? -1 : val(s[1]);
    return a < 0 || b < 0 ? -1 : a * 16 + b;
}

// The three keys of the older file that need more than a plain copy.
void ReadLegacyCompact(BencDict* dict, const SettingsFieldDesc* field, const char* key, void* addr) {
    if (text::Equal(key, "LastUpdate")) {
        FileTimeI* ft = (FileTimeI*)addr;
        ft->dwHighDateTime = ft->dwLowDateTime = 0;
        BencString* s = dict ? dict->GetString(key) : nullptr;
        if (!s || strlen(s->value) != 16) {
            return;
        }
        // The FILETIME's eight bytes in memory order: low word first.
        uint8_t bytes[8];
        for (int i = 0; i < 8; i++) {
            int b = HexByte(s->value + 2 * i);
            if (b < 0) {
                return;
            }
            bytes[i] = (uint8_t)b;
        }
        uint32_t low = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | ((uint32_t)bytes[3] << 24);
        uint32_t high = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | ((uint32_t)bytes[7] << 24);
        ft->dwLowDateTime = (int32_t)low;
        ft->dwHighDateTime = (int32_t)high;
    } else if (text::Equal(key, "PdfAssociateShouldAssociate")) {
        wchar_t** slot = (wchar_t**)addr;
        free(*slot);
        BencInt* v = dict ? dict->GetInt(key) : nullptr;
        *slot = v && v->value != 0 ? text::DupW(L".pdf") : nullptr;
    } else if (text::Equal(key, "Favorites")) {
        GlobalPrefs* prefs = (GlobalPrefs*)addr;
        BencDict* favDict = dict ? dict->GetDict(key) : nullptr;
        for (size_t i = 0; prefs->fileStates && i < prefs->fileStates->Len(); i++) {
            FileState* ds = (FileState*)prefs->fileStates->At(i);
            if (ds->favorites) {
                FreeStructArray(ds->favorites, &gFileStateInfo.fields[1]);
            }
            ds->favorites = new GrowArray<void*>();
            for (size_t k = 0; favDict && ds->filePath && k < favDict->Length(); k++) {
                AutoFreeW path(text::Utf8ToWide(favDict->keys.At(k)));
                BencObj* list = favDict->values.At(k);
                if (!path.Get() || !text::EqualW(path, ds->filePath) || list->type != BencType::Array) {
                    continue;
                }
                BencArray* arr = static_cast<BencArray*>(list);
                for (size_t j = 0; j + 1 < arr->Length(); j += 2) {
                    BencObj* page = arr->At(j);
                    BencObj* name = arr->At(j + 1);
                    if (page->type != BencType::Int || name->type != BencType::String) {
                        continue;
                    }
                    int64_t pageNo = static_cast<BencInt*>(page)->value;
                    AutoFreeW wname(text::Utf8ToWide(static_cast<BencString*>(name)->value));
                    if (pageNo <= 0 || pageNo > INT32_MAX || !wname.Get()) {
                        continue;
                    }
                    Favorite* fav = CreateFavoriteRecord(wname, (int)pageNo, nullptr);
                    if (fav) {
                        ds->favorites->Append(fav);
                    }
                }
            }
        }
    }
    (void)field;
}

bool IsFile(const wchar_t* path) {
    return path && FileExists(path);
}

// Whether p (or, with folder, the folder holding it) may not be written as
// its owner set it: the mode bits count for the owner even where the
// process could write anyway (as the superuser can).
bool DeniesWriting(const std::string& p) {
    struct stat st;
    if (stat(p.c_str(), &st) != 0) {
        return false;
    }
    if (st.st_uid == geteuid() && !(st.st_mode & S_IWUSR)) {
        return true;
    }
    return access(p.c_str(), W_OK) != 0 && errno == EACCES;
}

// A settings file or data folder its owner made read-only is left as it is:
// the file is neither rewritten in place nor replaced through the folder.
bool SettingsMadeReadOnly(const std::string& file) {
    size_t sep = file.rfind('/');
    std::string dir = sep == std::string::npos ? "." : sep == 0 ? "/" : file.substr(0, sep);
    return DeniesWriting(dir) || DeniesWriting(file);
}

// The settings can hold document passwords, so they stay private: the
// program's own data folder loses every right of group and others (its
// owner's stay: a folder made read-only stays so), and the file is 0600.
// Only the program's own folder of this user: a portable install keeps its
// settings beside the program, in a folder the user chose and may share on
// purpose, and a settings file kept elsewhere through a link lies in the
// user's own folder; neither is changed.
void KeepFolderPrivate() {
    if (IsPortableInstall()) {
        return;
    }
    AutoFreeW dir(AppDataFilePath(nullptr));
    if (!dir.Get()) {
        return;
    }
    std::string os = WideToOsPath(dir);
    while (os.size() > 1 && os.back() == '/') {
        os.pop_back();
    }
    // The folder itself, not one a link in its place names.
    struct stat named;
    if (lstat(os.c_str(), &named) != 0 || !S_ISDIR(named.st_mode)) {
        return;
    }
    OwnFile folder;
    struct stat st;
    if (folder.Open(os, kOwnFolderOnly) && fstat(folder.DirFd(), &st) == 0 && st.st_dev == named.st_dev &&
        st.st_ino == named.st_ino && st.st_uid == geteuid() && (st.st_mode & 077) != 0 &&
        fchmod(folder.DirFd(), st.st_mode & 0700) != 0) {
        LogF("prefs: %s cannot be made private: %s", os.c_str(), strerror(errno));
    }
}

// A save with nothing to write still leaves the file private (the file a
// link there names; this user's own regular file only).
void KeepFilePrivate(const std::string& file) {
    OwnFile f;
    struct stat st;
    if (f.Open(file, kOwnRead) && fstat(f.Fd(), &st) == 0 && st.st_uid == geteuid() &&
        (st.st_mode & 07777) != 0600 && fchmod(f.Fd(), 0600) != 0) {
        LogF("prefs: %s cannot be made private: %s", file.c_str(), strerror(errno));
    }
}

bool gLastSaveWrote = false;

// Why the settings file was not read (empty when it was, or is missing):
// while it stands, nothing is saved over it either.
std::string gRefused;

// Reads a file of the settings as the program's own trusted file: the
// settings name the commands an inverse search and "Open in" run, so a file
// another user owns or may write, one in a folder of another user's or one
// others may write, or one reached through another user's link, is not
// read, as the registry does not read such a hive; nor is a fifo or a
// device. The reason is kept in *refused (and said once per reason).
char* ReadSettingsFile(const wchar_t* path, size_t* len, std::string* refused) {
    refused->clear();
    std::string os = WideToOsPath(path);
    OwnFile f;
    std::string text;
    if (!f.Open(os, kOwnRead | kOwnPrivate)) {
        if (f.Error() == ENOENT || f.Error() == ENOTDIR) {
            return nullptr;
        }
        *refused = f.Why();
    } else if (int e = ReadOwnFile(f.Fd(), (size_t)1 << 30, &text)) {
        *refused = os + ": " + strerror(e);
    }
    if (!refused->empty()) {
        static std::string told;
        if (told != *refused) {
            told = *refused;
            LogF("prefs: the settings are not read: %s", refused->c_str());
            fprintf(stderr,
                    "the settings are not read: %s; they may have been put there by someone else. Check them, "
                    "then make them yours and private (chmod 600, and 700 for their folder)\n",
                    refused->c_str());
        }
        return nullptr;
    }
    char* data = (char*)malloc(text.size() + 2);
    if (!data) {
        return nullptr;
    }
    memcpy(data, text.data(), text.size());
    data[text.size()] = 0;
    data[text.size() + 1] = 0;
    *len = text.size();
    return data;
}

}  // namespace

bool LastSaveWrote() {
    return gLastSaveWrote;
}

char* WriteGlobalPrefs(const char* prevText, size_t prevLen, size_t* sizeOut) {
    if (!gGlobalPrefs) {
        return nullptr;
    }
    return SerializeStruct(&gGlobalPrefsInfo, gGlobalPrefs, prevText, prevLen, sizeOut);
}

bool ImportLegacyPrefs(GlobalPrefs* p, const char* text, size_t len) {
    p->rememberStatePerDocument = !p->rememberStatePerDocument;
    void* res = ReadLegacyPrefs(text, len, &gLegacyPrefsInfo, p, ReadLegacyCompact);
    p->rememberStatePerDocument = !p->rememberStatePerDocument;
    if (!res) {
        return false;
    }
    // Older files stored zoom values in other forms ("150.000",
    // "fitwidth"); the texts are written anew in the current form.
    float zoom = ParseZoomText(p->defaultZoom, ZOOM_FIT_PAGE);
    free(p->defaultZoom);
    p->defaultZoom = nullptr;
    ZoomToText(&p->defaultZoom, zoom, nullptr);
    for (size_t i = 0; p->fileStates && i < p->fileStates->Len(); i++) {
        FileState* ds = (FileState*)p->fileStates->At(i);
        if (!ds->favorites) {
            ds->favorites = new GrowArray<void*>();
        }
        zoom = ParseZoomText(ds->zoom, ZOOM_FIT_PAGE);
        free(ds->zoom);
        ds->zoom = nullptr;
        ZoomToText(&ds->zoom, zoom, nullptr);
    }
    return true;
}

bool Load(bool deferFirstSave) {
    gFirstSavePending = false;
    AutoFreeW path(AppDataFilePath(kSettingsFileName));
    size_t len = 0;
    AutoFree text(path.Get() ? ReadSettingsFile(path, &len, &gRefused) : nullptr);
    KnownText().assign(text.Get() ? text.Get() : "", text.Get() ? len : 0);
    GlobalPrefs* p = (GlobalPrefs*)ReadStructFromText(text, len, &gGlobalPrefsInfo);
    CrashIf(!p);
    FreeGlobalPrefs();
    gGlobalPrefs = p;

    bool exists = IsFile(path) || !gRefused.empty();
    if (!exists) {
        AutoFreeW legacyPath(AppDataFilePath(kLegacyPrefsFileName));
        size_t legacyLen = 0;
        std::string legacyRefused;
        AutoFree legacy(legacyPath.Get() ? ReadSettingsFile(legacyPath, &legacyLen, &legacyRefused) : nullptr);
        if (legacy.Get()) {
            ImportLegacyPrefs(p, legacy, legacyLen);
        }
    }

    if (!p->uiLanguage || translations::GetLanguageIndex(p->uiLanguage) < 0) {
        text::ReplaceWithCopy(&p->uiLanguage, translations::DetectUserLanguage());
    }
    p->defaultDisplayModeEnum = ParseDisplayMode(p->defaultDisplayMode, DM_AUTOMATIC);
    p->defaultZoomFloat = ParseZoomText(p->defaultZoom, ZOOM_ACTUAL_SIZE);
    AgeOpenCounts(p, WeeksSince2011());
    NormalizeZoomLevels(p);
    if (!p->fileStates) {
        p->fileStates = new GrowArray<void*>();
    }
    if (gSetEbookDefaultFont) {
        gSetEbookDefaultFont(p->ebookUI.fontName, p->ebookUI.fontSize * 0.8f);
    }

    if (!exists) {
        if (deferFirstSave) {
            gFirstSavePending = true;
        } else {
            Save();
        }
    }
    return true;
}

void SavePendingFirstStart() {
    if (gFirstSavePending) {
        Save();
    }
}

bool Save() {
    // Whatever this save does, it is the one a deferred first start waited
    // for: the file it writes holds the whole settings.
    gFirstSavePending = false;
    gLastSaveWrote = false;
    if (!HasPermission(Perm_SavePreferences) || !gGlobalPrefs) {
        return false;
    }
    GlobalPrefs* p = gGlobalPrefs;
    if (gBeforeSave) {
        gBeforeSave();
    }
    PurgeHistory(p, !p->rememberStatePerDocument);

    AutoFreeW modeName(text::Utf8ToWide(DisplayModeSettingsName(p->defaultDisplayModeEnum)));
    text::ReplaceWithCopyW(&p->defaultDisplayMode, modeName);
    ZoomToText(&p->defaultZoom, p->defaultZoomFloat, nullptr);

    AutoFreeW path(AppDataFilePath(kSettingsFileName));
    if (!path.Get()) {
        return false;
    }
    size_t prevLen = 0;
    std::string refused;
    AutoFree prevText(ReadSettingsFile(path, &prevLen, &refused));
    if (!gRefused.empty() || !refused.empty()) {
        // What was not read is not written over: the file stays as it is
        // until its owner looks at it.
        const std::string& why = !refused.empty() ? refused : gRefused;
        LogF("prefs: the settings were not saved: %s", why.c_str());
        fprintf(stderr, "the settings were not saved: %s; the file stays as it was\n", why.c_str());
        return false;
    }

    if (!p->rememberStatePerDocument) {
        for (size_t i = 0; p->fileStates && i < p->fileStates->Len(); i++) {
            ((FileState*)p->fileStates->At(i))->useDefaultState = true;
        }
        gFileStateInfo.fieldCount = kFileStateMinFields;
    }
    size_t len = 0;
    AutoFree newText(WriteGlobalPrefs(prevText, prevLen, &len));
    gFileStateInfo.fieldCount = kFileStateAllFields;
    if (!newText.Get()) {
        return false;
    }
    bool readOnly = SettingsMadeReadOnly(WideToOsPath(path));
    if (!readOnly) {
        KeepFolderPrivate();
    }
    if (prevText.Get() && len == prevLen && memcmp(newText.Get(), prevText.Get(), len) == 0) {
        KnownText().assign(newText.Get(), len);
        if (!readOnly) {
            KeepFilePrivate(WideToOsPath(path));
        }
        return true;
    }
    std::string why;
    if (readOnly || !WritePrivateFileAtomically(path, newText, len, &why)) {
        int err = readOnly ? EACCES : errno;
        AutoFree where(text::WideToUtf8(path));
        // Said as the warnings of a save are: in the log and on standard
        // error.
        LogF("prefs: the settings were not saved: %s cannot be written (%s); the file stays as it was",
             where.Get() ? where.Get() : "?", why.empty() ? strerror(err) : why.c_str());
        fprintf(stderr, "the settings were not saved: %s cannot be written (%s); the file stays as it was\n",
                where.Get() ? where.Get() : "?", why.empty() ? strerror(err) : why.c_str());
        return false;
    }
    KnownText().assign(newText.Get(), len);
    gLastSaveWrote = true;
    if (gWatchWanted && !gSettingsWatchToken) {
        RegisterForFileChanges();
    }
    return true;
}

bool Reload() {
    AutoFreeW path(AppDataFilePath(kSettingsFileName));
    if (!IsFile(path)) {
        return false;
    }
    AutoFree text;
    size_t len = 0;
    for (int i = 0; i < 6 && !text.Get(); i++) {
        if (i > 0) {
            Sleep(200);
        }
        std::string refused;
        text.Set(ReadSettingsFile(path, &len, &refused));
        if (!refused.empty()) {
            return false;  // said; the settings in use stay
        }
    }
    if (!text.Get()) {
        return false;
    }
    if (gGlobalPrefs && KnownText().size() == len && memcmp(KnownText().data(), text.Get(), len) == 0) {
        return true;
    }
    AutoFree oldLanguage(text::Dup(gGlobalPrefs ? gGlobalPrefs->uiLanguage : nullptr));
    bool oldShowToolbar = gGlobalPrefs && gGlobalPrefs->showToolbar;
    FreeGlobalPrefs();
    bool ok = Load();
    CrashIf(!ok);
    if (gAfterReload) {
        gAfterReload(oldLanguage, oldShowToolbar);
    }
    return true;
}

namespace {

// Watches the settings file on the watcher thread; every change posts a new
// one of these, which reloads on the UI thread.
class SettingsFileObserver : public FileChangeObserver, public UITask {
  public:
    SettingsFileObserver() { name = "SettingsFileObserver"; }
    void NotifyChanged() override { PostUITask(new SettingsFileObserver()); }
    void Perform() override { Reload(); }
};

}  // namespace

void RegisterForFileChanges() {
    gWatchWanted = true;
    if (!HasPermission(Perm_SavePreferences) || gSettingsWatchToken) {
        return;
    }
    AutoFreeW path(AppDataFilePath(kSettingsFileName));
    gSettingsWatchToken = WatchFile(path, new SettingsFileObserver());
}

void UnregisterForFileChanges() {
    gWatchWanted = false;
    UnwatchFile(gSettingsWatchToken);
    gSettingsWatchToken = nullptr;
}

}  // namespace prefs

bool WritePrivateFileAtomically(const wchar_t* path, const void* data, size_t len, std::string* why) {
    if (!path) {
        return false;
    }
    // Through a link (settings kept with the user's other dotfiles) the file
    // it names is replaced and the link stays.
    FileReplacer r;
    r.SetMode(0600, true);
    if (r.Begin(path) && r.Write(data, len) && r.Commit()) {
        // Saved; said as every writer says it when it went unlocked or the
        // folder's sync failed after the rename.
        AutoFree where(text::WideToUtf8(path));
        std::string warnings =
            r.WarningText(std::string("the settings were saved to ") + (where.Get() ? where.Get() : "?"));
        if (!warnings.empty()) {
            LogF("prefs: %s", warnings.c_str());
            fputs(warnings.c_str(), stderr);
        }
        return true;
    }
    if (why) {
        *why = r.ErrorText();
    }
    errno = r.Error();  // the cause, for the caller's message
    return false;
}
