// Resources of the program's module: dialog templates, string tables,
// accelerator tables, icons, cursors, bitmaps and data files, compiled into
// the binary by vpdf_rc in the layouts Windows stores them in.
//
// The generated table registers itself (RegisterResourceTable) before main
// runs; the layer itself holds no resources, so it does not depend on the
// program's resource library. Only the program's own module has resources:
// a null module or GetModuleHandleW(nullptr). Language choice: the language
// asked for, then its primary language with SUBLANG_NEUTRAL, then
// LANG_NEUTRAL, then US English, then any language the resource has.
// FindResourceW, LoadStringW and LoadAcceleratorsW ask for the user's
// interface language (GetUserDefaultUILanguage).
#pragma once

#include "win/heap.h"
#include "win/module.h"
#include "win/types.h"

#include <cstddef>


// An integer id where a type or name text is expected: a "pointer" below
// 0x10000, an address no text can have.
#define MAKEINTRESOURCEW(i) ((LPWSTR)(ULONG_PTR)(WORD)(i))
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)

#define RT_CURSOR MAKEINTRESOURCEW(1)
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_MENU MAKEINTRESOURCEW(4)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_ACCELERATOR MAKEINTRESOURCEW(9)
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_GROUP_CURSOR MAKEINTRESOURCEW(12)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)

// One resource of a generated table. A type or name is the text when it is
// not null (upper-case; lookups ignore case), else the integer id.
struct ResourceEntry {
    const wchar_t* typeName;
    WORD typeId;
    const wchar_t* name;
    WORD nameId;
    LANGID language;
    const BYTE* data;  // 4-byte aligned; null when size is 0
    DWORD size;
};

// Adds a table of resources that stays in place for the whole run. A
// resource that an earlier table already has (same type, name and
// language) is not looked at.
void RegisterResourceTable(const ResourceEntry* entries, size_t count);

struct HRSRC__;
typedef HRSRC__* HRSRC;

// Null with ERROR_RESOURCE_DATA_NOT_FOUND for a module without resources,
// ERROR_RESOURCE_TYPE_NOT_FOUND when no resource has the type,
// ERROR_RESOURCE_NAME_NOT_FOUND when none of the type has the name.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);
// The resource's bytes; LockResource gives their address. They are part of
// the program and read-only.
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);

// Copies string `id` of the string table into buffer (terminated) and
// returns its length in characters. The text is cut at whole characters to
// size - 1 UTF-16 units, the room the same buffer has on Windows. A missing
// string gives 0 and an empty buffer. The read-only pointer form
// (size 0) is not offered: it gives 0 with ERROR_INVALID_PARAMETER.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size);

// Accelerator tables.
#define FVIRTKEY 0x01
#define FNOINVERT 0x02
#define FSHIFT 0x04
#define FCONTROL 0x08
#define FALT 0x10

struct ACCEL {
    BYTE fVirt;
    WORD key;
    WORD cmd;
};
typedef ACCEL* LPACCEL;

struct HACCEL__;
typedef HACCEL__* HACCEL;

// The table lives as long as the program; loading it again gives the same
// handle. Null with the errors of FindResourceW.
HACCEL LoadAcceleratorsW(HINSTANCE instance, LPCWSTR name);
// With a null `entries`, the number of entries; else copies up to `count`
// of them and returns how many it copied.
int CopyAcceleratorTableW(HACCEL table, LPACCEL entries, int count);
