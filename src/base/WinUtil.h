// Thin wrappers over system services that the rest of the program calls
// instead of the raw interfaces: system libraries, operating-system checks,
// the program's own path, registry values, special folders, the
// UI-definition resource, memory streams, code-page detection, Unicode
// normalisation and command-line splitting. Shell launching, processes and
// shortcuts are in ShellUtil.h.
//
// Every string returned is a new malloc block the caller frees. Failure is a
// false, null or 0 result (or a failure HRESULT) and leaves no partial
// result; nothing throws.
#pragma once

#include "base/ComStream.h"

#include "win/module.h"
#include "win/registry.h"
#include "win/types.h"

#include <cstddef>
#include <string>

class WStrArray;

// Loads a system library by its file name from the system library folder
// only, never from the current or the program's folder. Names of the
// libraries the platform provides itself ("shell32.dll") give those.
HMODULE LoadSystemLibrary(const wchar_t* dllName);

// The checks answer for the system this program behaves like: a current
// Windows 10 (version 10.0) on a 64-bit processor, running a 64-bit
// program. So the system is never older than Windows 8.
bool IsOlderThanWindows8();
// True for a 32-bit build of the program running on a 64-bit kernel (the
// kernel's machine name, uname's "machine", is a 64-bit one), which is what
// a 32-bit program on 64-bit Windows is; false otherwise, and always for a
// 64-bit build.
bool RunsUnderWow64();

// Asks for data-execution prevention where the system offers a call for it.
// Linux marks stacks and heaps non-executable for every program, so there
// is nothing to switch on here.
void EnableDataExecutionPrevention();
// Makes console output of the command-line modes appear at once: standard
// input, output and error become unbuffered. A Linux process already has
// the terminal it was started from as its console, so none is created.
void AttachConsoleIO();

// Full, normalised path of the program's executable; null on failure.
wchar_t* ProgramFilePath();

// Registry values.
//
// A value of any type as text: its bytes followed by a terminator, so a
// string value reads as its text. Null when the key or the value is missing.
// For HKEY_LOCAL_MACHINE a missing key or value is looked up once more in
// the 64-bit view, where 32-bit Windows programs find machine-wide values;
// the registry here has a single view, so the second look finds the same.
wchar_t* ReadRegStr(HKEY root, const wchar_t* subKey, const wchar_t* valueName);
// Reads at most 4 bytes of an HKEY_CURRENT_USER value into *value; true on
// success. *value keeps its content when the key or value is missing or
// larger than 4 bytes.
bool ReadRegDword(const wchar_t* subKey, const wchar_t* valueName, DWORD* value);
// REG_SZ, creating the key when missing; a null text writes an empty value.
bool WriteRegStr(HKEY root, const wchar_t* subKey, const wchar_t* valueName, const wchar_t* text);
// REG_DWORD under HKEY_CURRENT_USER, creating the key when missing.
bool WriteRegDword(const wchar_t* subKey, const wchar_t* valueName, DWORD value);
// Makes sure the association can replace the user's choice of the program
// for .pdf files (the key "...\Explorer\FileExts\.pdf\UserChoice" under
// root) without giving anyone else a right to it: the key is opened for a
// change of its access rights, which succeeds only when this user may
// rewrite its hive. A hive here is the user's own file (0600 in a 0700
// folder, rewritten so at every change), so the rights the key ends with
// are the user's alone; nothing ever makes it writable by everyone. True
// when the key exists and the user may replace it; does nothing and returns
// false when it cannot be opened so.
bool ClearUserChoiceKeyDacl(HKEY root);

// Folders and files.
//
// The path of a special folder (CSIDL_*), made when missing if create is
// set; null on failure.
wchar_t* GetSpecialFolder(int csidl, bool create);
// The folder where the program keeps per-user data that a low-integrity
// process may write (the local application data folder here), made when
// missing; null on failure.
wchar_t* GetLocalAppDataLowPath();
// The high 32 bits of a file's version number (major << 16 | minor), read
// from the version resource of a Windows program file (a PE image, such as
// a reader installed under Wine); 0 for a file without one, which includes
// every Linux program.
DWORD GetFileVersionMajorMinor(const wchar_t* path);
// The ebook window's UI definition: a copy of the program's RCDATA resource
// 3051 with one zero byte appended; null when the program has none.
char* LoadUiDefinitionResource();

// Memory streams.
//
// A memory stream holding a copy of the bytes, positioned at the start; null
// for null data or when not all bytes could be written.
IStream* StreamFromBytes(const void* data, size_t len);
// The whole stream in a new buffer followed by two zero bytes; *len gets the
// size without them. E_INVALIDARG for a null stream, E_OUTOFMEMORY for
// streams of 0xFFFFFFFE bytes and more or when memory runs out, the stream's
// error when seeking or reading fails, E_FAIL when it delivers fewer bytes
// than its size. On failure *data is null and *len 0.
HRESULT BytesFromStream(IStream* stream, char** data, size_t* len);

// Text encodings.
//
// The code-page detection object: the program's own guess (see
// DetectCodePage) behind the interface callers create it by.
extern const CLSID CLSID_CMultiLanguage;
extern const IID IID_IMultiLanguage2;

struct DetectEncodingInfo {
    UINT nLangID;
    UINT nCodePage;
    INT nDocPercent;
    INT nConfidence;
};

#define MLDETECTCP_NONE 0

struct IMultiLanguage2 : public IUnknown {
    // Guesses the code page of *srcSize bytes of src (flags and the
    // preferred code page are not used). With a guess: S_OK, encodings[0]
    // filled (the whole text, full confidence) and *scores 1; *scores must
    // be at least 1 on entry. Without one (plain ASCII, or text that reads
    // as no known encoding): S_FALSE and *scores 0. E_INVALIDARG for null
    // arguments or a negative size.
    virtual HRESULT DetectInputCodepage(DWORD flags,
                                        DWORD prefCodePage,
                                        const char* src,
                                        INT* srcSize,
                                        DetectEncodingInfo* encodings,
                                        INT* scores) = 0;

  protected:
    ~IMultiLanguage2() = default;
};

template <>
struct ComIid<IMultiLanguage2> {
    static const IID& Get() { return IID_IMultiLanguage2; }
};

// Creates the code-page detection object into *ml; does nothing and returns
// false when *ml already holds an object.
bool CreateMultiLanguageInstance(IMultiLanguage2** ml);
// A guess at the code page of text of unknown encoding: 65001 for valid
// UTF-8 with non-ASCII characters, 936 (GBK) or 950 (Big5) for text that
// reads as Chinese double-byte text, else 0 (no guess; plain ASCII too).
// Asks the detection object (CreateMultiLanguageInstance) for the first
// 0x7FFFFFFF bytes.
UINT DetectCodePage(size_t len, const char* data);
// Unicode normalisation form KC (compatibility decomposition, then canonical
// composition); null for null or for text with values that are not Unicode
// characters.
wchar_t* NormalizeToNFKC(const wchar_t* text);

// Appends the arguments of a command line, split by the Windows rules (see
// SplitCommandLineW in win/process.h), to args. A non-negative maxCount
// bounds their number: the last allowed argument is the rest of the line,
// unchanged. A null line adds nothing.
void SplitCommandLine(const wchar_t* cmdLine, WStrArray& args, int maxCount = -1);
// One argument quoted for such a command line, so that splitting gives it
// back unchanged: always in quotation marks, backslashes doubled only where
// they come before a quotation mark (an inner one or the closing one).
std::wstring QuoteCommandLineArg(const std::wstring& arg);
