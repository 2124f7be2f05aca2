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
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using AutoFreeW = ScopedFree<wchar_t>;

namespace {

int gPortable = -1;

// The folder that holds path, as a new string.
wchar_t* FolderOf(const wchar_t* path) {
    return path ? PathGetDir(path) : nullptr;
}

bool IsInstalled(const wchar_t* exe) {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        AutoFreeW loc(ReadRegStr(root, kUninstallKey, L"InstallLocation"));
        if (!loc.Get()) {
            continue;
        }
        AutoFreeW installed(text::EndsWithIW(loc, L".exe") ? text::DupW(loc) : PathJoin(loc, PathGetBaseName(exe)));
        if (PathIsSameFile(installed, exe)) {
            return true;
        }
        break;
    }
    AutoFreeW programFiles(GetSpecialFolder(CSIDL_PROGRAM_FILES, false));
    if (!programFiles.Get()) {
        return false;
    }
    AutoFreeW dir(FolderOf(exe));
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
    std::string os = WideToOsPath(dir);
    if (mkdir(os.c_str(), 0700) == 0) {
        // Whatever the umask.
        chmod(os.c_str(), 0700);
    } else if (errno != EEXIST) {
        return false;
    }
    struct stat st;
    return stat(os.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

wchar_t* ClassesKey(const wchar_t* sub) {
    return text::FormatW(L"Software\\Classes\\%s", sub);
}

std::string DesktopApplicationsFolder() {
    return XdgDataHome() + "/applications";
}

bool WriteTextFile(const std::string& path, const std::string& content) {
    std::wstring wpath = OsPathToWide(path.c_str());
    return FileWriteAll(wpath.c_str(), content.data(), content.size());
}

// Writes the desktop entry and the user's default for PDF files.
void WriteDesktopAssociation(const wchar_t* exe) {
    std::string entry;
    if (!MakePdfDesktopEntry(WideToOsPath(exe), &entry)) {
        return;
    }
    std::string apps = DesktopApplicationsFolder();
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

}  // namespace

bool ComputePortableInstall(const wchar_t* exe) {
    if (!exe || IsInstalled(exe)) {
        return false;
    }
    AutoFreeW dir(FolderOf(exe));
    AutoFreeW settings(PathJoin(dir, kSettingsFileName));
    return FileExists(settings);
}

bool IsPortableInstall() {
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

wchar_t* AppDataFilePath(const wchar_t* fileName) {
    AutoFreeW dir;
    if (IsPortableInstall()) {
        AutoFreeW exe(ProgramFilePath());
        dir.Set(FolderOf(exe));
    } else {
        AutoFreeW base(GetLocalAppDataLowPath());
        if (!base.Get()) {
            base.Set(GetSpecialFolder(CSIDL_APPDATA, true));
        }
        if (!base.Get()) {
            return nullptr;
        }
        dir.Set(PathJoin(base, kAppDataFolderName));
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
    if (!DesktopExecLine({exePath}, &exec)) {
        return false;
    }
    char* name = text::WideToUtf8(translations::Translate("PDF Document"));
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
    char* old = FileReadAll(wpath.c_str(), &size);
    std::string text = old ? std::string(old, size) : std::string();
    free(old);

    // Lines of the file; the key in [Default Applications] is replaced or
    // added, everything else stays as it is.
    std::vector<std::string> lines;
    size_t pos = 0;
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
    int groupEnd = -1;
    for (size_t i = 0; i < lines.size() && !done; i++) {
        std::string l = lines[i];
        if (!l.empty() && l.back() == '\r') {
            l.pop_back();
        }
        if (!l.empty() && l[0] == '[') {
            if (inGroup) {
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
            lines.insert(lines.begin() + groupEnd, line);
        } else {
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
    AutoFreeW openCmd(text::FormatW(L"\"%s\" \"%%1\" %%*", exe.Get()));
    bool ok = WriteRegStr(hkey, openKey, nullptr, openCmd);
    AutoFreeW printKey(text::FormatW(L"%s\\shell\\print\\command", progKey.Get()));
    AutoFreeW printCmd(text::FormatW(L"\"%s\" -print-to-default \"%%1\"", exe.Get()));
    WriteRegStr(hkey, printKey, nullptr, printCmd);
    AutoFreeW printToKey(text::FormatW(L"%s\\shell\\printto\\command", progKey.Get()));
    AutoFreeW printToCmd(text::FormatW(L"\"%s\" -print-to \"%%2\" \"%%1\"", exe.Get()));
    WriteRegStr(hkey, printToKey, nullptr, printToCmd);
    if (!ok) {
        return;
    }
    WriteRegStr(hkey, pdfKey, nullptr, kProgId);
    AutoFreeW progidsKey(ClassesKey(L".pdf\\OpenWithProgids"));
    WriteRegStr(hkey, progidsKey, kProgId, L"");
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
        ClearUserChoiceKeyDacl(HKEY_CURRENT_USER);
        AutoFreeW choice(text::FormatW(L"%s\\UserChoice", kFileExtsPdfKey));
        RegDeleteKeyW(HKEY_CURRENT_USER, choice);
    }
    WriteDesktopAssociation(exe);
}

bool IsRegisteredPdfHandler() {
    AutoFreeW choiceKey(text::FormatW(L"%s\\UserChoice", kFileExtsPdfKey));
    AutoFreeW choice(ReadRegStr(HKEY_CURRENT_USER, choiceKey, L"Progid"));
    if (choice.Get()) {
        return text::EqualW(choice, kProgId);
    }
    AutoFreeW app(ReadRegStr(HKEY_CURRENT_USER, kFileExtsPdfKey, L"Application"));
    if (app.Get() && !text::EqualIW(app, kExeName)) {
        return false;
    }
    AutoFreeW progId(ReadRegStr(HKEY_CURRENT_USER, kFileExtsPdfKey, L"Progid"));
    if (progId.Get() && !text::EqualW(progId, kProgId)) {
        return false;
    }
    AutoFreeW pdf(ReadRegStr(HKEY_CLASSES_ROOT, L".pdf", nullptr));
    if (!pdf.Get() || !text::EqualW(pdf, kProgId)) {
        return false;
    }
    AutoFreeW shellKey(text::FormatW(L"%s\\shell", kProgId));
    AutoFreeW verb(ReadRegStr(HKEY_CLASSES_ROOT, shellKey, nullptr));
    if (!verb.Get() || !text::EqualIW(verb, L"open")) {
        return false;
    }
    AutoFreeW cmdKey(text::FormatW(L"%s\\shell\\open\\command", kProgId));
    AutoFreeW cmd(ReadRegStr(HKEY_CLASSES_ROOT, cmdKey, nullptr));
    if (!cmd.Get() || !wcsstr(cmd, L"\"%1\"")) {
        return false;
    }
    WStrArray args;
    SplitCommandLine(cmd, args);
    bool hasArg = false;
    for (size_t i = 0; i < args.Len(); i++) {
        hasArg |= text::EqualW(args.At(i), L"%1");
    }
    if (!hasArg || args.Len() == 0) {
        return false;
    }
    AutoFreeW exe(ProgramFilePath());
    return exe.Get() && PathIsSameFile(args.At(0), exe);
}

void RegisterAsPdfHandler() {
    if (!HasPermission(Perm_RegistryAccess)) {
        return;
    }
    WritePdfAssociation(HKEY_CURRENT_USER);
    WritePdfAssociation(HKEY_LOCAL_MACHINE);
    if (gGlobalPrefs) {
        text::ReplaceWithCopyW(&gGlobalPrefs->associatedExtensions, L".pdf");
        gGlobalPrefs->associateSilently = false;
    }
}

namespace {

struct EditorRule {
    const wchar_t* binaryName;
    const wchar_t* inverseSearchArgs;
    int type;  // 0: the value is the program; 1: its folder; 2: a file in its folder
    HKEY regRoot;
    const wchar_t* regKey;
    const wchar_t* regValue;  // null: the key's default value
};

#define UNINSTALL L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
#define APP_PATHS L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\"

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
            result = cmd.StealData();
        }
    }
    // Editors installed the way this system installs programs: on the PATH.
    for (const std::wstring& cmd : InstalledEditorCommands()) {
        size_t quote = cmd.find(L'"', 1);
        std::wstring exe = quote == std::wstring::npos ? cmd : cmd.substr(1, quote - 1);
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

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == 0x0B || c == 0x0C;
}

void DeletePreviousWord(HWND hwnd) {
    DWORD start = 0, end = 0;
    SendMessageW(hwnd, EM_GETSEL, (WPARAM)&start, (LPARAM)&end);
    int len = GetWindowTextLengthW(hwnd);
    std::vector<wchar_t> buf((size_t)len + 1);
    GetWindowTextW(hwnd, buf.data(), len + 1);
    std::wstring text(buf.data());
    size_t caret = std::min<size_t>(start, text.size());
    // Ctrl+Backspace typed a DEL character before the caret.
    if (caret > 0 && text[caret - 1] == 0x7F) {
        text.erase(caret - 1, 1);
        caret--;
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

bool HandleEditControlMessage(UINT msg, HWND hwnd, WPARAM wParam) {
    switch (msg) {
        case WM_SETFOCUS:
            if (gClickFocusEdit != hwnd) {
                PostMessageW(hwnd, kEditSelectAllMsg, 0, 0);
            }
            return false;
        case WM_LBUTTONDOWN:
            gClickFocusEdit = GetFocus() != hwnd ? hwnd : nullptr;
            return false;
        case WM_LBUTTONUP:
            if (gClickFocusEdit == hwnd) {
                DWORD start = 0, end = 0;
                SendMessageW(hwnd, EM_GETSEL, (WPARAM)&start, (LPARAM)&end);
                if (start == end) {
                    PostMessageW(hwnd, kEditSelectAllMsg, 0, 0);
                }
            }
            gClickFocusEdit = nullptr;
            return false;
        case WM_KEYDOWN:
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
    rect.dx = std::min(work.dx, (int)(work.dy * 0.7727272727272727));
    rect.x = work.x + (work.dx - rect.dx) / 2;
    return rect;
}

void FitWindowRectToWorkArea(IntRect& rect, const IntRect& work, int captionDy) {
    if (rect.dx < 50 || rect.dx > work.dx) {
        rect.dx = std::min(work.dx, (int)(work.dy * 0.7727272727272727));
    }
    if (rect.dy < 50 || rect.dy > work.dy) {
        rect.dy = work.dy;
    }
    IntRect caption(rect.x, rect.y + captionDy / 2, rect.dx, captionDy / 2);
    if (IntRect::Intersect(caption, work).IsEmpty()) {
        rect.x = work.x;
        rect.y = work.y;
    }
}

void EnsureWindowRectVisible(IntRect& rect) {
    IntRect work = GetWorkAreaForRect(rect);
    FitWindowRectToWorkArea(rect, work, GetSystemMetrics(SM_CYCAPTION));
}

bool SendDdeCommand(const wchar_t* command) {
    DWORD inst = 0;
    if (DdeInitializeW(&inst, nullptr, APPCMD_CLIENTONLY, 0) != DMLERR_NO_ERROR) {
        return false;
    }
    bool ok = false;
    HSZ service = DdeCreateStringHandleW(inst, L"CORVINA", CP_WINUNICODE);
    HSZ topic = DdeCreateStringHandleW(inst, L"control", CP_WINUNICODE);
    if (service && topic) {
        HCONV conv = DdeConnect(inst, service, topic, nullptr);
        if (conv) {
            DWORD bytes = (DWORD)((wcslen(command) + 1) * sizeof(wchar_t));
            HDDEDATA answer = DdeClientTransaction((const BYTE*)command, bytes, conv, nullptr, CF_UNICODETEXT,
                                                   XTYP_EXECUTE, 10000, nullptr);
            if (answer) {
                DdeFreeDataHandle(answer);
                ok = true;
            }
            DdeDisconnect(conv);
        }
    }
    if (topic) {
        DdeFreeStringHandle(inst, topic);
    }
    if (service) {
        DdeFreeStringHandle(inst, service);
    }
    DdeUninitialize(inst);
    return ok;
}
