// The registry: two hives kept as text files, HKEY_CURRENT_USER and
// HKEY_LOCAL_MACHINE, and HKEY_CLASSES_ROOT as the merged view of their
// "Software\Classes" keys (a key there is the user's when the user hive has
// it, else the machine's; subkey lists are the union of both).
//
// Where the hives live: the folder $VPDF_REGISTRY holds both (tests);
// otherwise HKEY_CURRENT_USER is in $XDG_CONFIG_HOME/VelloranPDF.Zol/registry
// and HKEY_LOCAL_MACHINE in /etc/VelloranPDF.Zol/registry. The files are
// named "HKCU" and "HKLM". The place is looked up on every call, so a change
// of the variables takes effect at once.
//
// Every call reads the hive again when its file changed on disk (device,
// inode, size, modification or status time differ), so several processes see each
// other's writes. Every change rewrites the whole hive: a temporary file in
// the same folder, written, synced and renamed over the hive (a symbolic link
// at the hive's place stays a link: the file it names is replaced, as the file
// replacer follows links). The hive is read and written under one lock, the
// replacer's lock on the hive file itself (NFS grants it through a descriptor
// open for writing), so that concurrent writers do not lose each other's
// changes. A writer waits for another as every writer of a file does
// (WaitForWriteLock): a stopped one holds it 30 s at most, then the change
// fails with ERROR_SHARING_VIOLATION and standard error names the holder.
// A hive written without a lock (a file system that takes none) or whose
// folder could not be synced after the rename is saved, with a warning on
// standard error. The user hive is mode 0600 in a 0700 folder (the folder is
// made 0700 again on every write); the machine hive is 0644 in a 0755
// folder, because every user reads machine-wide keys.
// The hives hold what the program trusts, so a hive file someone else
// controls is not read (standard error says why; calls get
// ERROR_ACCESS_DENIED): the user hive must belong to the user, the machine
// hive to root or the user, and neither may be writable by other users (by
// its group only when that is the owner's private group).
// A hive whose folder the process may not write cannot be changed: opening or
// creating one of its keys with a write right, and every change, fails with
// ERROR_ACCESS_DENIED and the file stays as it was. A missing hive reads as
// an empty one. A hive file with malformed lines reads without those lines
// and refuses changes (ERROR_BADDB) so that nothing the user wrote by hand is
// dropped silently. Each hive has its own lock; all calls are thread-safe.
//
// Data sizes. Wide text is WCHAR (4 bytes here), and the registry counts the
// bytes of string data in the same unit callers allocate with: a REG_SZ of n
// characters has (n + 1) * sizeof(WCHAR) bytes. Callers compute sizes with
// sizeof(WCHAR), never with a literal 2. String data is kept up to its first
// NUL and always stored with one terminator, so a read string is terminated
// whatever the writer passed. REG_MULTI_SZ is a list of non-empty strings,
// each with its terminator, and one more terminator at the end.
//
// Hive file format (UTF-8, one entry per line, LF line ends; CR before LF,
// a byte order mark, blank lines and lines starting with ';' or '#' are
// ignored; leading and trailing blanks of a line are ignored):
//   [Software\Classes\.pdf]          a key, its path from the hive's root ("[]"
//                                    is the root); parents exist implicitly
//   @=sz:"VelloranPDF.Zol"           the key's default value
//   "Name"=sz:"text"                 REG_SZ
//   "Path"=expand_sz:"%HOME%/x"      REG_EXPAND_SZ
//   "List"=multi_sz:"a","b"          REG_MULTI_SZ (no items: "multi_sz:")
//   "Enable"=dword:00000001          REG_DWORD, hexadecimal
//   "Size"=qword:0000000100000000    REG_QWORD, hexadecimal
//   "Blob"=hex:0a1b2c                REG_BINARY, two hex digits per byte
//   "Other"=hex(5):00000001          any other type (number in hex), or a
//                                    DWORD/QWORD whose size is not 4/8 bytes
// Quoted texts escape \\ \" \n \r \t, and write \u{hex} for any other
// control character and for values that have no UTF-8 form (lone
// surrogates); everything else is UTF-8 as it is. The values of a key follow
// its line in the order they were first set; keys are written sorted, and
// only keys with values or without subkeys get a line.
#pragma once

#include "win/file.h"
#include "win/types.h"

#include <memory>
#include <string>
#include <vector>

typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef LONG LSTATUS;
typedef DWORD REGSAM;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))


#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ 0x00020019
#define KEY_WRITE 0x00020006
#define KEY_EXECUTE KEY_READ
#define KEY_ALL_ACCESS 0x000F003F

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define REG_OPTION_NON_VOLATILE 0x0
#define REG_CREATED_NEW_KEY 0x1
#define REG_OPENED_EXISTING_KEY 0x2


// Opens an existing key below hKey (an empty or null subKey opens hKey again).
// ERROR_FILE_NOT_FOUND when it does not exist. KEY_WOW64_* are accepted and
// have no effect: there is one view.
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR subKey, DWORD options, REGSAM samDesired, PHKEY result);
// Opens the key, creating it and any missing parents (the parent handle needs
// KEY_CREATE_SUB_KEY for that). Class, options and security are not kept.
// Key names may not hold control characters (ERROR_INVALID_PARAMETER).
LSTATUS RegCreateKeyExW(HKEY hKey,
                        LPCWSTR subKey,
                        DWORD reserved,
                        LPWSTR keyClass,
                        DWORD options,
                        REGSAM samDesired,
                        LPSECURITY_ATTRIBUTES security,
                        PHKEY result,
                        LPDWORD disposition);
// Predefined keys may be closed; nothing happens to them.
LSTATUS RegCloseKey(HKEY hKey);

// The size protocol: with null data, *cbData receives the size; with a buffer
// smaller than the value, ERROR_MORE_DATA, *cbData the size, and the buffer
// is not touched. *type is set in both cases. A null or empty name is the
// default value. Needs KEY_QUERY_VALUE.
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cbData);
// Needs KEY_SET_VALUE. See the top for how string data is taken.
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD cbData);
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR valueName);
// Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some, as on
// Windows; ERROR_FILE_NOT_FOUND when it is missing).
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR subKey);

// Subkeys in case-insensitive order. *cchName: in, the buffer's size in
// characters with the terminator; out, the name's length. ERROR_MORE_DATA
// when the name does not fit, ERROR_NO_MORE_ITEMS past the last one. The
// class is empty and the write time zero (neither is kept).
LSTATUS RegEnumKeyExW(HKEY hKey,
                      DWORD index,
                      LPWSTR name,
                      LPDWORD cchName,
                      LPDWORD reserved,
                      LPWSTR keyClass,
                      LPDWORD cchClass,
                      FILETIME* lastWriteTime);
// Values in the order they were first set; name as in RegEnumKeyExW, data
// as in RegQueryValueExW.
LSTATUS RegEnumValueW(HKEY hKey,
                      DWORD index,
                      LPWSTR valueName,
                      LPDWORD cchValueName,
                      LPDWORD reserved,
                      LPDWORD type,
                      LPBYTE data,
                      LPDWORD cbData);

// The shell's one-call write: creates the key when missing and sets the value.
LSTATUS SHSetValueW(HKEY hKey, LPCWSTR subKey, LPCWSTR value, DWORD type, LPCVOID data, DWORD cbData);

// The hive file format as a tree, for the registry itself and its tests.
namespace reghive {

// Deepest key path accepted, as on Windows; deeper paths in a file are
// malformed lines, deeper keys cannot be created.
constexpr size_t kMaxDepth = 512;
// Largest hive file read; a larger one counts as malformed.
constexpr size_t kMaxFileSize = 64u << 20;

struct Value {
    std::wstring name;  // empty: the key's default value
    DWORD type = REG_NONE;
    std::vector<BYTE> data;  // as RegQueryValueExW returns it
};

struct Key {
    std::wstring name;
    std::vector<Value> values;                  // in the order first set
    std::vector<std::unique_ptr<Key>> subkeys;  // sorted by KeyNameLess

    Key* Subkey(const std::wstring& name) const;
    // The subkey, created when missing.
    Key* AddSubkey(const std::wstring& name);
    Value* FindValue(const std::wstring& name);
    void SetValue(Value value);
};

// Registry names compare without case (by their upper-case forms).
bool KeyNameEqual(const std::wstring& a, const std::wstring& b);
bool KeyNameLess(const std::wstring& a, const std::wstring& b);
// Whether a name can be a key name: not empty, no backslash, no control
// character, every character a Unicode scalar value.
bool ValidKeyName(const std::wstring& name);

// The stored form of value data: strings cut at their first NUL and given one
// terminator, multi-strings as a list of non-empty strings; other types as
// they are. A trailing odd part of a WCHAR in string data is dropped.
std::vector<BYTE> NormalizeData(DWORD type, const BYTE* data, size_t size);

// Reads a hive file into root (which should be empty). Malformed lines are
// skipped and counted; the result is that count (0: the file is well formed).
size_t Parse(const char* text, size_t size, Key* root);
std::string Serialize(const Key& root);

}  // namespace reghive
