// The data folder, the .pdf association, TeX editor detection and frame
// rectangles.
#include "shell/AppTools.h"
#include "features/InverseSearch.h"

#include "base/FileUtil.h"
#include "base/Owners.h"
#include "base/ShellUtil.h"
#include "base/StrArray.h"
#include "base/TextOps.h"
#include "base/Translations.h"
#include "base/WinUtil.h"
#include "base/WindowUtil.h"
#include "shell/GlobalPrefs.h"
#include "shell/Prefs.h"
#include "shell/Restrictions.h"

#include "win/controls.h"
#include "win/dde.h"
#include "win/file.h"
#include "win/input.h"
#include "win/window.h"
#include "win/message.h"
#include "win/metrics.h"
#include "win/shell.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using AutoFreeW = ScopedFree<wchar_t>;

namespace {

// Holds the cached answer of IsPortableInstall: -1 until it is first computed, then 0 or 1, so the
// registry and file checks run once per process unless ResetPortableInstallForTesting sets it back
// to -1.
int gPortable = -1;

// The folder that holds path, as a new string.
wchar_t* FolderOf(const wchar_t* path) {
    // A null path gives null rather than reaching PathGetDir, so callers can pass
    // ProgramFilePath's result unchecked.
    return path ? PathGetDir(path) : nullptr;
}

// The program counts as installed when the uninstall entry's InstallLocation names it, or when any
// folder above it is the Program Files folder.
bool IsInstalled(const wchar_t* exe) {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        AutoFreeW loc(ReadRegStr(root, kUninstallKey, L"InstallLocation"));
        if (!loc.Get()) {
            continue;
        }
        // An InstallLocation that ends in .exe is taken as the program itself; otherwise it is a
        // folder, and the running program's base name is joined to it before comparing.
        AutoFreeW installed(text::EndsWithIW(loc, L".exe") ? text::DupW(loc) : PathJoin(loc, PathGetBaseName(exe)));
        if (PathIsSameFile(installed, exe)) {
            return true;
        }
        // The first hive that has an InstallLocation decides this step: when it names another
        // file, the machine-wide entry is not read and the Program Files walk follows.
        break;
    }
    AutoFreeW programFiles(GetSpecialFolder(CSIDL_PROGRAM_FILES, false));
    if (!programFiles.Get()) {
        return false;
    }
    AutoFreeW dir(FolderOf(exe));
    // Walks up one folder at a time. For C:\Program Files\App\v.exe it tests C:\Program Files\App,
    // then C:\Program Files, which matches. The walk ends when PathGetDir fails or returns the
    // folder unchanged, as it does at a root.
    while (dir.Get() && *dir.Get()) {
        if (PathIsSameFile(dir, programFiles)) {
            return true;
        }
        AutoFreeW parent(PathGetDir(dir));
        if (!parent.Get() || text::EqualW(parent, dir)) {
            break;
        }
        dir.Set(parent.StealData());
    }
    return false;
}

// The per-user data folder is made private when it is made: it holds the
// settings, which may hold document passwords. A folder that exists keeps
// the mode its owner gave it (one made read-only stays so, and the settings
// in it are then left as they are).
bool EnsurePrivateFolder(const wchar_t* dir) {
    // mkdir creates only the last component, so the parent folder must already exist; otherwise
    // errno is not EEXIST and the call fails.
    std::string os = WideToOsPath(dir);
    if (mkdir(os.c_str(), 0700) == 0) {
        // Whatever the umask.
        chmod(os.c_str(), 0700);
    } else if (errno != EEXIST) {
        return false;
    }
    struct stat st;
    // An EEXIST from a regular file of that name is caught here, because only a directory passes.
    return stat(os.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

wchar_t* ClassesKey(const wchar_t* sub) {
    // The same subkey serves either hive: under HKEY_CURRENT_USER it is the user's class
    // registration, under HKEY_LOCAL_MACHINE the machine's.
    return text::FormatW(L"Software\\Classes\\%s", sub);
}

std::string DesktopApplicationsFolder() {
    return XdgDataHome() + "/applications";
}

bool WriteTextFile(const std::string& path, const std::string& content) {
    std::wstring wpath = OsPathToWide(path.c_str());
    // FileWriteAll takes a wide path, so the OS path is converted back before writing.
    return FileWriteAll(wpath.c_str(), content.data(), content.size());
}

// Writes the desktop entry and the user's default for PDF files.
void WriteDesktopAssociation(const wchar_t* exe) {
    std::string entry;
    // Each step returns on failure, so mimeapps.list is changed only after the desktop entry it
    // points to has been written.
    if (!MakePdfDesktopEntry(WideToOsPath(exe), &entry)) {
        return;
    }
    std::string apps = DesktopApplicationsFolder();
    // The folders are made with mode 0700, matching the private data folder.
    if (MakeFolders(apps, 0700) != 0) {
        return;
    }
    if (!WriteTextFile(apps + "/" + kDesktopFileName, entry)) {
        return;
    }
    std::string config = XdgConfigHome();
    if (MakeFolders(config, 0700) != 0) {
        return;
    }
    SetDefaultPdfApplication(config + "/mimeapps.list", kDesktopFileName);
}

// --- The desktop's default application for a type, read as xdg-mime reads it.

// The folders of a colon-separated list variable, or of its fallback when it
// is unset or empty; empty entries are skipped.
std::vector<std::string> FolderList(const char* variable, const char* fallback) {
    const char* value = getenv(variable);
    // An unset or empty variable falls back, so XDG_DATA_DIRS="" behaves like an unset one.
    std::string list = value && *value ? value : fallback;
    std::vector<std::string> out;
    size_t pos = 0;
    // The test is <= rather than < so that the final entry, which has no colon after it, is still
    // taken.
    while (pos <= list.size()) {
        size_t colon = list.find(':', pos);
        if (colon == std::string::npos) {
            colon = list.size();
        }
        std::string dir = list.substr(pos, colon - pos);
        // Trailing slashes are trimmed, but a lone "/" is kept. For "/a/:/b::" the result is "/a"
        // and "/b"; the two empty entries are skipped.
        while (dir.size() > 1 && dir.back() == '/') {
            dir.pop_back();
        }
        if (!dir.empty()) {
            out.push_back(dir);
        }
        pos = colon + 1;
    }
    return out;
}

std::vector<std::string> DataFolders() {
    // The user's data folder comes before the system ones, so the user's files are found first
    // everywhere these folders are searched.
    std::vector<std::string> dirs{XdgDataHome()};
    for (const std::string& d : FolderList("XDG_DATA_DIRS", "/usr/local/share:/usr/share")) {
        dirs.push_back(d);
    }
    return dirs;
}

std::vector<std::string> TextLines(const std::string& path, bool* exists) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    *exists = (bool)in;
    std::string line;
    while (in && std::getline(in, line)) {
        // Strips the CR of CRLF line endings so that key comparisons are not thrown off by it.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

bool StartsWith(const std::string& s, const std::string& prefix) {
    // A string shorter than the prefix compares unequal, because compare takes only what s has.
    return s.compare(0, prefix.size(), prefix) == 0;
}

// The first entry of a "type=a.desktop;b.desktop;" value.
std::string FirstEntry(const std::string& value) {
    // With no ';' find returns npos and the whole value is kept: "a.desktop;b.desktop;" gives
    // "a.desktop", and "a.desktop" gives itself.
    return value.substr(0, value.find(';'));
}

bool IsExecutableFile(const std::string& path) {
    struct stat st;
    // access checks with the real user id, so the file must be executable by the user running the
    // program, not merely marked executable for someone.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The desktop entry file of a desktop file id in the data folders ("vendor-
// app.desktop" also as vendor/app.desktop, and in a sub-folder of
// applications); empty when there is none.
std::string FindDesktopFile(const std::string& id) {
    // An id containing '/' is refused, so it cannot name a path outside the applications folders.
    if (id.empty() || id.find('/') != std::string::npos) {
        return std::string();
    }
    for (const std::string& dir : DataFolders()) {
        std::string apps = dir + "/applications";
        struct stat st;
        if (stat(apps.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            continue;
        }
        // Only the first dash splits the id: "kde-foo-bar.desktop" is tried as
        // kde/foo-bar.desktop.
        size_t dash = id.find('-');
        if (dash != std::string::npos) {
            std::string vendored = apps + "/" + id.substr(0, dash) + "/" + id.substr(dash + 1);
            if (access(vendored.c_str(), R_OK) == 0) {
                return vendored;
            }
        }
        if (access((apps + "/" + id).c_str(), R_OK) == 0) {
            return apps + "/" + id;
        }
        // Only one level of sub-folders is searched, and the first readable match in readdir order
        // wins; hidden entries and "." and ".." are skipped.
        if (DIR* d = opendir(apps.c_str())) {
            std::string found;
            while (dirent* e = readdir(d)) {
                std::string sub = apps + "/" + e->d_name + "/" + id;
                if (e->d_name[0] != '.' && access(sub.c_str(), R_OK) == 0) {
                    found = sub;
                    break;
                }
            }
            closedir(d);
            if (!found.empty()) {
                return found;
            }
        }
    }
    return std::string();
}

// The value of a key of the [Desktop Entry] group of a desktop file.
std::string DesktopEntryValue(const std::string& file, const std::string& key) {
    bool exists = false;
    bool inEntry = false;
    for (const std::string& line : TextLines(file, &exists)) {
        // Any group header switches groups, so a key with the same name in a later group (an
        // action group, for instance) is never returned.
        if (StartsWith(line, "[")) {
            inEntry = line == "[Desktop Entry]";
        } else if (inEntry && StartsWith(line, key + "=")) {
            return line.substr(key.size() + 1);
        }
    }
    return std::string();
}

// Every desktop file below a folder that lists the type in its MimeType.
void DesktopFilesFor(const std::string& dir, const std::string& type, std::vector<std::string>* out, int depth) {
    DIR* d = opendir(dir.c_str());
    if (!d) {
        return;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') {
            names.push_back(e->d_name);
        }
    }
    closedir(d);
    // Names are sorted so the order of the found files does not depend on readdir order; that
    // order decides ties in the preference search.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string path = dir + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // Recursion stops below eight levels of sub-folders, which also bounds a loop made by
            // a symbolic link to a folder above.
            if (depth < 8) {
                DesktopFilesFor(path, type, out, depth + 1);
            }
        } else if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0) {
            // The value is wrapped in ';' so that ";application/pdf;" matches only a whole entry,
            // not a longer type that starts with the same text.
            std::string types = ";" + DesktopEntryValue(path, "MimeType");
            if (types.find(";" + type + ";") != std::string::npos) {
                out->push_back(path);
            }
        }
    }
}

}  // namespace

// Resolves a desktop file id to the absolute program its Exec line starts; the result is empty
// when the file, the Exec line or an executable program is missing.
std::string DesktopEntryProgram(const std::string& desktopId) {
    std::string file = FindDesktopFile(desktopId);
    if (file.empty()) {
        return std::string();
    }
    std::vector<std::string> argv;
    if (!DesktopExecArgs(DesktopEntryValue(file, "Exec"), &argv) || argv.empty() || argv[0].empty()) {
        return std::string();
    }
    std::string program = argv[0];
    // A bare program name is looked up along PATH; the first executable match wins, and no match
    // leaves program empty.
    if (program.find('/') == std::string::npos) {
        std::string found;
        for (const std::string& dir : FolderList("PATH", "/usr/local/bin:/usr/bin:/bin")) {
            if (IsExecutableFile(dir + "/" + program)) {
                found = dir + "/" + program;
                break;
            }
        }
        program = found;
    }
    if (program.empty() || !IsExecutableFile(program)) {
        return std::string();
    }
    // realpath resolves symbolic links so that PathIsSameFile can match a launcher link against
    // ProgramFilePath; when it fails, the unresolved path is kept.
    char* real = realpath(program.c_str(), nullptr);
    std::string out = real ? real : program;
    free(real);
    return out;
}

// Finds the desktop file id of the default application for a type in three stages, each reached
// only when the earlier ones find nothing. The result is empty when no stage finds one.
std::string DesktopDefaultApplication(const std::string& type) {
    // The desktops named by XDG_CURRENT_DESKTOP have their own lists first.
    std::vector<std::string> prefixes;
    // XDG_CURRENT_DESKTOP="GNOME:Unity" gives the prefixes "gnome-", "unity-" and "", so
    // gnome-mimeapps.list, unity-mimeapps.list and mimeapps.list are read in each folder, in that
    // order.
    for (std::string desktop : FolderList("XDG_CURRENT_DESKTOP", "")) {
        std::transform(desktop.begin(), desktop.end(), desktop.begin(),
                       [](unsigned char c) { return (char)tolower(c); });
        prefixes.push_back(desktop + "-");
    }
    prefixes.push_back("");
    // The user's and the system's mimeapps.list: in each, the first entry
    // of the type among the default applications counts when its program
    // exists; otherwise the next list is asked.
    std::vector<std::string> listDirs{XdgConfigHome()};
    for (const std::string& d : FolderList("XDG_CONFIG_DIRS", "/etc/xdg")) {
        listDirs.push_back(d);
    }
    for (const std::string& d : DataFolders()) {
        listDirs.push_back(d + "/applications");
    }
    // The key includes '=', so "application/pdf" does not match a line for a longer type such as
    // "application/pdfx".
    const std::string key = type + "=";
    for (const std::string& dir : listDirs) {
        for (const std::string& prefix : prefixes) {
            bool exists = false;
            std::vector<std::string> lines = TextLines(dir + "/" + prefix + "mimeapps.list", &exists);
            bool inDefaults = false;
            for (const std::string& line : lines) {
                if (StartsWith(line, "[Default Applications]")) {
                    inDefaults = true;
                } else if (StartsWith(line, "[")) {
                    inDefaults = false;
                } else if (inDefaults && StartsWith(line, key)) {
                    std::string app = FirstEntry(line.substr(key.size()));
                    if (!app.empty() && !DesktopEntryProgram(app).empty()) {
                        return app;
                    }
                    // Only the first line for the type in a file counts: when its program cannot
                    // be found, the rest of that file is skipped and the next list is read.
                    break;
                }
            }
        }
    }
    // The distribution's defaults and the desktop's cache of handlers.
    const char* menuPrefix = getenv("XDG_MENU_PREFIX");
    std::vector<std::string> menuPrefixes;
    if (menuPrefix && *menuPrefix) {
        menuPrefixes.push_back(menuPrefix);
    }
    menuPrefixes.push_back("");
    for (const std::string& dir : DataFolders()) {
        for (const std::string& prefix : menuPrefixes) {
            for (const char* name : {"defaults.list", "mimeinfo.cache"}) {
                bool exists = false;
                for (const std::string& line : TextLines(dir + "/applications/" + prefix + name, &exists)) {
                    // Unlike the mimeapps.list stage, the first entry found here is returned
                    // without checking that its program exists, and no group is tracked in these
                    // files.
                    if (StartsWith(line, key)) {
                        std::string app = FirstEntry(line.substr(key.size()));
                        if (!app.empty()) {
                            return app;
                        }
                    }
                }
            }
        }
    }
    // Last, the program that declares the type with the highest initial
    // preference.
    std::string best;
    // A missing InitialPreference parses as 0, which beats the starting -1, so any file listing
    // the type can win. Ties keep the earlier file because the test is strictly greater.
    long bestPreference = -1;
    for (const std::string& dir : DataFolders()) {
        std::vector<std::string> files;
        DesktopFilesFor(dir + "/applications", type, &files, 0);
        for (const std::string& f : files) {
            long preference = strtol(DesktopEntryValue(f, "InitialPreference").c_str(), nullptr, 10);
            if (preference > bestPreference) {
                bestPreference = preference;
                // Only the file name is kept, because callers expect a desktop file id, not a
                // path.
                best = f.substr(f.find_last_of('/') + 1);
            }
        }
    }
    return best;
}

namespace {

bool DesktopDefaultIsThisProgram() {
    std::string app = DesktopDefaultApplication("application/pdf");
    // The comparison goes through the resolved Exec program, so the default matches only when it
    // launches this very executable.
    std::string program = app.empty() ? std::string() : DesktopEntryProgram(app);
    AutoFreeW exe(ProgramFilePath());
    if (program.empty() || !exe.Get()) {
        return false;
    }
    AutoFreeW wprogram(text::Utf8ToWide(program.c_str()));
    return wprogram.Get() && PathIsSameFile(wprogram, exe);
}

}  // namespace

bool ComputePortableInstall(const wchar_t* exe) {
    // A null path or an installed copy is never portable; otherwise the settings file beside the
    // executable decides.
    if (!exe || IsInstalled(exe)) {
        return false;
    }
    AutoFreeW dir(FolderOf(exe));
    AutoFreeW settings(PathJoin(dir, kSettingsFileName));
    return FileExists(settings);
}

bool IsPortableInstall() {
    // Uses the answer cached in gPortable; the first call computes it and stores it.
    if (gPortable >= 0) {
        return gPortable == 1;
    }
    AutoFreeW exe(ProgramFilePath());
    bool portable = ComputePortableInstall(exe);
    gPortable = portable ? 1 : 0;
    return portable;
}

void ResetPortableInstallForTesting() {
    gPortable = -1;
}

// Returns a new string the caller owns: the data folder when fileName is null, or the file inside
// it. The result is null when no folder can be found or made.
wchar_t* AppDataFilePath(const wchar_t* fileName) {
    AutoFreeW dir;
    if (IsPortableInstall()) {
        AutoFreeW exe(ProgramFilePath());
        // A portable copy keeps its data beside the executable, and that folder is not checked or
        // made private.
        dir.Set(FolderOf(exe));
    } else {
        AutoFreeW base(GetLocalAppDataLowPath());
        if (!base.Get()) {
            // Falls back to the roaming application-data folder; the true argument asks for it to
            // be created.
            base.Set(GetSpecialFolder(CSIDL_APPDATA, true));
        }
        if (!base.Get()) {
            return nullptr;
        }
        dir.Set(PathJoin(base, kAppDataFolderName));
        // A folder that cannot be made, or whose path is not a directory, yields null rather than
        // a path the settings could not be written to.
        if (!dir.Get() || !EnsurePrivateFolder(dir)) {
            return nullptr;
        }
    }
    if (!dir.Get()) {
        return nullptr;
    }
    if (!fileName) {
        return dir.StealData();
    }
    return PathJoin(dir, fileName);
}

bool MakePdfDesktopEntry(const std::string& exePath, std::string* entry) {
    std::string exec;
    // DesktopExecLine quotes the executable path for the Exec key; the appended %F lets the
    // launcher pass several files at once.
    if (!DesktopExecLine({exePath}, &exec)) {
        return false;
    }
    char* name = text::WideToUtf8(translations::Translate("PDF Document"));
    // When the translation cannot be converted to UTF-8, the untranslated text is written instead.
    std::string comment = name ? name : "PDF Document";
    free(name);
    *entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=VelloranPDF\n"
        "Comment=" +
        comment +
        "\n"
        "Exec=" +
        exec +
        " %F\n"
        "MimeType=application/pdf;\n"
        "Terminal=false\n"
        "Categories=Office;Viewer;\n";
    return true;
}

bool SetDefaultPdfApplication(const std::string& mimeappsPath, const std::string& desktopFile) {
    std::wstring wpath = OsPathToWide(mimeappsPath.c_str());
    size_t size = 0;
    // A missing file reads as empty text, so the loop below finds no group and a new group is
    // appended.
    char* old = FileReadAll(wpath.c_str(), &size);
    std::string text = old ? std::string(old, size) : std::string();
    free(old);

    // Lines of the file; the key in [Default Applications] is replaced or
    // added, everything else stays as it is.
    std::vector<std::string> lines;
    size_t pos = 0;
    // Splits on '\n' only; a CR stays part of its line, so lines that are not replaced are written
    // back with their CRLF intact. Text ending in '\n' yields no empty last line.
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) {
            nl = text.size();
        }
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    const std::string group = "[Default Applications]";
    const std::string key = "application/pdf";
    const std::string line = key + "=" + desktopFile + ";";
    bool inGroup = false;
    bool done = false;
    // Index just after the last entry line of the group. Blank lines and comments at the end of
    // the group do not move it, so a new line goes after the last real entry.
    int groupEnd = -1;
    for (size_t i = 0; i < lines.size() && !done; i++) {
        std::string l = lines[i];
        if (!l.empty() && l.back() == '\r') {
            l.pop_back();
        }
        if (!l.empty() && l[0] == '[') {
            if (inGroup) {
                // Reaching the next group ends the search, so only the first [Default
                // Applications] group is edited.
                break;
            }
            inGroup = l == group;
            if (inGroup) {
                groupEnd = (int)i + 1;
            }
            continue;
        }
        if (!inGroup) {
            continue;
        }
        if (!l.empty() && l[0] != '#') {
            groupEnd = (int)i + 1;
        }
        size_t eq = l.find('=');
        if (eq != std::string::npos) {
            std::string k = l.substr(0, eq);
            // Spaces before '=' are trimmed, so "application/pdf = x;" is also replaced.
            while (!k.empty() && (k.back() == ' ' || k.back() == '\t')) {
                k.pop_back();
            }
            if (k == key) {
                lines[i] = line;
                done = true;
            }
        }
    }
    if (!done) {
        if (groupEnd >= 0) {
            // Example: for "[Default Applications]", "text/plain=a.desktop;", "", "[Added
            // Associations]", groupEnd is 2, and the line is inserted before the blank line.
            lines.insert(lines.begin() + groupEnd, line);
        } else {
            // A blank line separates a new group from existing text; an empty or missing file gets
            // none.
            if (!lines.empty() && !lines.back().empty()) {
                lines.push_back("");
            }
            lines.push_back(group);
            lines.push_back(line);
        }
    }
    std::string out;
    for (const std::string& l : lines) {
        out += l;
        // Every line gets a newline, so a file that lacked a final newline gains one.
        out += '\n';
    }
    return WriteTextFile(mimeappsPath, out);
}

void WritePdfAssociation(HKEY hkey) {
    AutoFreeW exe(ProgramFilePath());
    if (!exe.Get()) {
        return;
    }
    AutoFreeW pdfKey(ClassesKey(L".pdf"));
    AutoFreeW progKey(ClassesKey(kProgId));
    AutoFreeW prev(ReadRegStr(hkey, pdfKey, nullptr));
    // The earlier handler is saved under previous.pdf; when it is already this program it is not
    // saved, so registering again keeps the real earlier handler.
    if (prev.Get() && !text::EqualW(prev, kProgId)) {
        WriteRegStr(hkey, progKey, L"previous.pdf", prev);
    }
    WriteRegStr(hkey, progKey, nullptr, translations::Translate("PDF Document"));
    AutoFreeW iconKey(text::FormatW(L"%s\\DefaultIcon", progKey.Get()));
    AutoFreeW icon(text::FormatW(L"%s,1", exe.Get()));
    WriteRegStr(hkey, iconKey, nullptr, icon);
    AutoFreeW shellKey(text::FormatW(L"%s\\shell", progKey.Get()));
    WriteRegStr(hkey, shellKey, nullptr, L"open");

    AutoFreeW openKey(text::FormatW(L"%s\\shell\\open\\command", progKey.Get()));
    // FormatW turns %% into %, so for C:\A\v.exe the command is "C:\A\v.exe" "%1" %*: the file,
    // then any further arguments.
    AutoFreeW openCmd(text::FormatW(L"\"%s\" \"%%1\" %%*", exe.Get()));
    bool ok = WriteRegStr(hkey, openKey, nullptr, openCmd);
    AutoFreeW printKey(text::FormatW(L"%s\\shell\\print\\command", progKey.Get()));
    AutoFreeW printCmd(text::FormatW(L"\"%s\" -print-to-default \"%%1\"", exe.Get()));
    WriteRegStr(hkey, printKey, nullptr, printCmd);
    AutoFreeW printToKey(text::FormatW(L"%s\\shell\\printto\\command", progKey.Get()));
    AutoFreeW printToCmd(text::FormatW(L"\"%s\" -print-to \"%%2\" \"%%1\"", exe.Get()));
    WriteRegStr(hkey, printToKey, nullptr, printToCmd);
    // Only a written open command lets .pdf be pointed at the ProgId, so the extension never names
    // a ProgId that cannot open files.
    if (!ok) {
        return;
    }
    WriteRegStr(hkey, pdfKey, nullptr, kProgId);
    AutoFreeW progidsKey(ClassesKey(L".pdf\\OpenWithProgids"));
    WriteRegStr(hkey, progidsKey, kProgId, L"");
    // The per-user choice keys and the desktop association are touched only for the current user's
    // hive.
    if (hkey != HKEY_CURRENT_USER) {
        return;
    }
    if (IsOlderThanWindows8()) {
        // The user's explicit choice is dropped so the new handler counts;
        // its access rights are never weakened for that (the key stays the
        // user's alone).
        WriteRegStr(HKEY_CURRENT_USER, kFileExtsPdfKey, L"Progid", kProgId);
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kFileExtsPdfKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
            RegDeleteValueW(key, L"Application");
            RegCloseKey(key);
        }
        // The ACL is cleared first, because RegDeleteKeyW on UserChoice can fail while the key's
        // own ACL denies it.
        ClearUserChoiceKeyDacl(HKEY_CURRENT_USER);
        AutoFreeW choice(text::FormatW(L"%s\\UserChoice", kFileExtsPdfKey));
        RegDeleteKeyW(HKEY_CURRENT_USER, choice);
    }
    WriteDesktopAssociation(exe);
}

// Each check can only refuse: the desktop's default comes first, then a UserChoice ProgId decides
// outright, and absent Application or Progid values do not count against this program.
bool IsRegisteredPdfHandler() {
    // Files are opened by the desktop's default application of the user:
    // that decides, whatever the classes keys (a machine-wide registration
    // among them) say.
    if (!DesktopDefaultIsThisProgram()) {
        return false;
    }
    // An explicit choice of another program in the user's own keys wins.
    AutoFreeW choiceKey(text::FormatW(L"%s\\UserChoice", kFileExtsPdfKey));
    AutoFreeW choice(ReadRegStr(HKEY_CURRENT_USER, choiceKey, L"Progid"));
    if (choice.Get()) {
        return text::EqualW(choice, kProgId);
    }
    AutoFreeW app(ReadRegStr(HKEY_CURRENT_USER, kFileExtsPdfKey, L"Application"));
    // The Application value is compared case-insensitively, as executable names are.
    if (app.Get() && !text::EqualIW(app, kExeName)) {
        return false;
    }
    AutoFreeW progId(ReadRegStr(HKEY_CURRENT_USER, kFileExtsPdfKey, L"Progid"));
    if (progId.Get() && !text::EqualW(progId, kProgId)) {
        return false;
    }
    return true;
}

void RegisterAsPdfHandler() {
    if (!HasPermission(Perm_RegistryAccess)) {
        return;
    }
    WritePdfAssociation(HKEY_CURRENT_USER);
    // Both hives are written; the user's hive goes first, so the per-user steps run whatever
    // happens with the machine hive.
    WritePdfAssociation(HKEY_LOCAL_MACHINE);
    // The settings record that .pdf is associated and that later association is not silent; this
    // is skipped when no settings are loaded.
    if (gGlobalPrefs) {
        text::ReplaceWithCopyW(&gGlobalPrefs->associatedExtensions, L".pdf");
        gGlobalPrefs->associateSilently = false;
    }
}

namespace {

// One way to find an editor: read a registry value and, by type, derive the executable path from
// it. The path is then checked to exist, and the inverse-search arguments are appended to build
// the command.
struct EditorRule {
    const wchar_t* binaryName;
    const wchar_t* inverseSearchArgs;
    int type;  // 0: the value is the program; 1: its folder; 2: a file in its folder
    HKEY regRoot;
    const wchar_t* regKey;
    const wchar_t* regValue;  // null: the key's default value
};

// Joined with a subkey by literal concatenation, as in UNINSTALL L"Notepad++".
#define UNINSTALL L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
#define APP_PATHS L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\"

// The order matters: the first rule that yields an existing executable gives the command returned
// and the first combo entry.
const EditorRule kEditorRules[] = {
    {L"WinEdt.exe", L"\"[Open(|%f|);SelPar(%l,8)]\"", 0, HKEY_LOCAL_MACHINE, APP_PATHS L"WinEdt.exe", nullptr},
    {L"WinEdt.exe", L"\"[Open(|%f|);SelPar(%l,8)]\"", 1, HKEY_CURRENT_USER, L"Software\\WinEdt", L"Install Root"},
    {L"notepad++.exe", L"-n%l \"%f\"", 0, HKEY_LOCAL_MACHINE, APP_PATHS L"notepad++.exe", nullptr},
    {L"notepad++.exe", L"-n%l \"%f\"", 1, HKEY_LOCAL_MACHINE, L"Software\\Notepad++", nullptr},
    {L"notepad++.exe", L"-n%l \"%f\"", 0, HKEY_LOCAL_MACHINE, UNINSTALL L"Notepad++", L"DisplayIcon"},
    {L"TeXnicCenter.exe", L"/ddecmd \"[goto('%f', '%l')]\"", 1, HKEY_LOCAL_MACHINE,
     L"Software\\ToolsCenter\\TeXnicCenterNT", L"AppPath"},
    {L"TeXnicCenter.exe", L"/ddecmd \"[goto('%f', '%l')]\"", 1, HKEY_LOCAL_MACHINE, UNINSTALL L"TeXnicCenter_is1",
     L"InstallLocation"},
    {L"TeXnicCenter.exe", L"/ddecmd \"[goto('%f', '%l')]\"", 1, HKEY_LOCAL_MACHINE, UNINSTALL L"TeXnicCenter Alpha_is1",
     L"InstallLocation"},
    {L"TEXCNTR.exe", L"/ddecmd \"[goto('%f', '%l')]\"", 1, HKEY_LOCAL_MACHINE, L"Software\\ToolsCenter\\TeXnicCenter",
     L"AppPath"},
    {L"TEXCNTR.exe", L"/ddecmd \"[goto('%f', '%l')]\"", 1, HKEY_LOCAL_MACHINE, UNINSTALL L"TeXnicCenter_is1",
     L"InstallLocation"},
    {L"WinShell.exe", L"-c \"%f\" -l %l", 1, HKEY_LOCAL_MACHINE, UNINSTALL L"WinShell_is1", L"InstallLocation"},
    {L"gvim.exe", L"\"%f\" +%l", 0, HKEY_LOCAL_MACHINE, L"Software\\Vim\\Gvim", L"path"},
    {L"gvim.exe", L"-c \":RemoteOpen +%l %f\"", 0, HKEY_LOCAL_MACHINE, L"Software\\Vim\\Gvim", L"path"},
    {L"texmaker.exe", L"\"%f\" -line %l", 2, HKEY_LOCAL_MACHINE, UNINSTALL L"Texmaker", L"UninstallString"},
    {L"TeXworks.exe", L"-p=%l \"%f\"", 1, HKEY_LOCAL_MACHINE, UNINSTALL L"{41DA4817-4D2A-4D83-AD02-6A2D95DC8DCB}_is1",
     L"InstallLocation"},
};

}  // namespace

// With a null comboBox it returns the first command found; otherwise it adds every distinct
// command to the box and returns the first. The caller owns the result, which falls back to a
// plain editor command when nothing is found.
wchar_t* DetectTeXEditors(HWND comboBox) {
    std::vector<std::wstring> seen;
    wchar_t* result = nullptr;
    for (const EditorRule& rule : kEditorRules) {
        AutoFreeW value(ReadRegStr(rule.regRoot, rule.regKey, rule.regValue));
        if (!value.Get()) {
            continue;
        }
        AutoFreeW exePath;
        if (rule.type == 0) {
            exePath.Set(text::DupW(value));
        } else if (rule.type == 1) {
            exePath.Set(PathJoin(value, rule.binaryName));
        } else {
            AutoFreeW dir(PathGetDir(value));
            exePath.Set(PathJoin(dir, rule.binaryName));
        }
        if (!exePath.Get()) {
            continue;
        }
        // A path is recorded as seen before its existence is tested, so a missing path reached by
        // several rules is checked only once.
        if (std::find(seen.begin(), seen.end(), std::wstring(exePath.Get())) != seen.end()) {
            continue;
        }
        seen.push_back(exePath.Get());
        if (!FileExists(exePath)) {
            continue;
        }
        AutoFreeW cmd(text::FormatW(L"\"%s\" %s", exePath.Get(), rule.inverseSearchArgs));
        if (!cmd.Get()) {
            continue;
        }
        if (!comboBox) {
            return cmd.StealData();
        }
        SendMessageW(comboBox, CB_ADDSTRING, 0, (LPARAM)cmd.Get());
        if (!result) {
            // The first command found is kept for the result; StealData leaves cmd empty
            // afterwards, so the box got the text before this.
            result = cmd.StealData();
        }
    }
    // Editors installed the way this system installs programs: on the PATH.
    for (const std::wstring& cmd : InstalledEditorCommands()) {
        // The command is expected to start with a quoted executable; the quote found from index 1
        // closes it. For "\"/usr/bin/gvim\" \"%f\" +%l" the executable is /usr/bin/gvim. With no
        // closing quote, the whole command serves as the key.
        size_t quote = cmd.find(L'"', 1);
        std::wstring exe = quote == std::wstring::npos ? cmd : cmd.substr(1, quote - 1);
        // Matches editors already found by the registry rules, so a program is listed once.
        if (std::find(seen.begin(), seen.end(), exe) != seen.end()) {
            continue;
        }
        seen.push_back(exe);
        if (!comboBox) {
            return text::DupW(cmd.c_str());
        }
        SendMessageW(comboBox, CB_ADDSTRING, 0, (LPARAM)cmd.c_str());
        if (!result) {
            result = text::DupW(cmd.c_str());
        }
    }
    if (!result) {
        // The fallback is added only when nothing else was, so the box is never left empty and the
        // result is never null unless the copy fails.
        result = text::DupW(L"notepad %f");
        if (comboBox) {
            SendMessageW(comboBox, CB_ADDSTRING, 0, (LPARAM)result);
        }
    }
    return result;
}

namespace {

// The edit a mouse click is giving the focus to, between the button going
// down and up.
HWND gClickFocusEdit = nullptr;

// Treats exactly the C whitespace characters as blanks: space, tab, CR, LF, vertical tab and form
// feed.
bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == 0x0B || c == 0x0C;
}

// Example: in "foo bar  " with the caret at 9, blanks are skipped back to 7, then the word back to
// 4, and 4..9 is cleared, leaving "foo ". Only the selection's start counts as the caret.
void DeletePreviousWord(HWND hwnd) {
    DWORD start = 0, end = 0;
    SendMessageW(hwnd, EM_GETSEL, (WPARAM)&start, (LPARAM)&end);
    int len = GetWindowTextLengthW(hwnd);
    std::vector<wchar_t> buf((size_t)len + 1);
    // The buffer has room for the terminating null; GetWindowTextW writes at most len characters
    // and then the null.
    GetWindowTextW(hwnd, buf.data(), len + 1);
    std::wstring text(buf.data());
    // The caret is clamped, in case the text became shorter than the reported selection start.
    size_t caret = std::min<size_t>(start, text.size());
    // Ctrl+Backspace typed a DEL character before the caret.
    if (caret > 0 && text[caret - 1] == 0x7F) {
        text.erase(caret - 1, 1);
        caret--;
        // Setting the text moves the caret, which the EM_SETSEL below replaces.
        SetWindowTextW(hwnd, text.c_str());
    }
    size_t from = caret;
    while (from > 0 && IsBlank(text[from - 1])) {
        from--;
    }
    while (from > 0 && !IsBlank(text[from - 1])) {
        from--;
    }
    SendMessageW(hwnd, EM_SETSEL, from, caret);
    SendMessageW(hwnd, WM_CLEAR, 0, 0);
}

}  // namespace

// Returns true when the message was handled here; false lets the edit's default handling run as
// well.
bool HandleEditControlMessage(UINT msg, HWND hwnd, WPARAM wParam) {
    switch (msg) {
        case WM_SETFOCUS:
            if (gClickFocusEdit != hwnd) {
                // Focus gained by keyboard selects all. The select-all is posted, so it runs after
                // the default focus handling, which could otherwise reset the selection.
                PostMessageW(hwnd, kEditSelectAllMsg, 0, 0);
            }
            return false;
        case WM_LBUTTONDOWN:
            // Recorded only when the click is what gives the edit focus; a click in an already
            // focused edit leaves normal caret placement alone.
            gClickFocusEdit = GetFocus() != hwnd ? hwnd : nullptr;
            return false;
        case WM_LBUTTONUP:
            if (gClickFocusEdit == hwnd) {
                DWORD start = 0, end = 0;
                SendMessageW(hwnd, EM_GETSEL, (WPARAM)&start, (LPARAM)&end);
                // After a click that gave focus, a drag that made a selection is kept; a plain
                // click selects all.
                if (start == end) {
                    PostMessageW(hwnd, kEditSelectAllMsg, 0, 0);
                }
            }
            gClickFocusEdit = nullptr;
            return false;
        case WM_KEYDOWN:
            // Only Ctrl+Backspace without Shift is taken. Deleting by posted message lets any DEL
            // character typed by the key reach the edit first, where DeletePreviousWord removes
            // it.
            if (wParam == VK_BACK && (GetKeyState(VK_CONTROL) & 0x8000) && !(GetKeyState(VK_SHIFT) & 0x8000)) {
                PostMessageW(hwnd, kEditDeleteWordMsg, 0, 0);
                return true;
            }
            return false;
        case kEditSelectAllMsg:
            SendMessageW(hwnd, EM_SETSEL, 0, -1);
            return true;
        case kEditDeleteWordMsg:
            DeletePreviousWord(hwnd);
            return true;
        default:
            return false;
    }
}

IntRect GetDefaultWindowRect() {
    RECT r{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
    IntRect work = IntRect::FromRECT(r);
    IntRect rect = work;
    // The work area's full height is used, with the width capped at a fixed fraction of it. For a
    // 1920x1000 work area the width is 772 and x is work.x + 574.
    rect.dx = std::min(work.dx, (int)(work.dy * 0.7727272727272727));
    rect.x = work.x + (work.dx - rect.dx) / 2;
    return rect;
}

void FitWindowRectToWorkArea(IntRect& rect, const IntRect& work, int captionDy) {
    // A width below 50 or above the work area's width falls back to the default width; the
    // position stays unless the caption test below moves it.
    if (rect.dx < 50 || rect.dx > work.dx) {
        rect.dx = std::min(work.dx, (int)(work.dy * 0.7727272727272727));
    }
    if (rect.dy < 50 || rect.dy > work.dy) {
        rect.dy = work.dy;
    }
    // The strip is the lower half of the caption bar: with captionDy 22, from rect.y + 11, 11
    // pixels high. If no part of it lies in the work area, the window goes to the work area's
    // top-left so its title bar can be reached.
    IntRect caption(rect.x, rect.y + captionDy / 2, rect.dx, captionDy / 2);
    if (IntRect::Intersect(caption, work).IsEmpty()) {
        rect.x = work.x;
        rect.y = work.y;
    }
}

void EnsureWindowRectVisible(IntRect& rect) {
    // Uses the work area of the monitor that the rectangle falls on, not always the primary one.
    IntRect work = GetWorkAreaForRect(rect);
    FitWindowRectToWorkArea(rect, work, GetSystemMetrics(SM_CYCAPTION));
}

bool SendDdeCommand(const wchar_t* command) {
    DWORD inst = 0;
    // A client-only DDE instance is enough to send commands; it is uninitialized before returning,
    // whatever the outcome.
    if (DdeInitializeW(&inst, nullptr, APPCMD_CLIENTONLY, 0) != DMLERR_NO_ERROR) {
        return false;
    }
    bool ok = false;
    HSZ service = DdeCreateStringHandleW(inst, L"CORVINA", CP_WINUNICODE);
    HSZ topic = DdeCreateStringHandleW(inst, L"control", CP_WINUNICODE);
    if (service && topic) {
        HCONV conv = DdeConnect(inst, service, topic, nullptr);
        if (conv) {
            // The byte count includes the terminating null, so the server receives a complete
            // string.
            DWORD bytes = (DWORD)((wcslen(command) + 1) * sizeof(wchar_t));
            // XTYP_EXECUTE waits up to 10000 ms; a null answer means the server refused the
            // command or did not respond in time, and the call then returns false.
            HDDEDATA answer = DdeClientTransaction((const BYTE*)command, bytes, conv, nullptr, CF_UNICODETEXT,
                                                   XTYP_EXECUTE, 10000, nullptr);
            if (answer) {
                DdeFreeDataHandle(answer);
                ok = true;
            }
            DdeDisconnect(conv);
        }
    }
    // The handles are freed one by one, because either creation could have failed while the other
    // succeeded.
    if (topic) {
        DdeFreeStringHandle(inst, topic);
    }
    if (service) {
        DdeFreeStringHandle(inst, service);
    }
    DdeUninitialize(inst);
    return ok;
}
