// Memory the Windows way: private heaps, global memory blocks (the clipboard
// and stream currency) and local memory.
#pragma once

#include "win/types.h"

#include <cstddef>

// Private heaps: arenas of anonymous memory mappings with their own
// first-fit allocator, so that the crash handler can allocate while the C
// library's heap may be damaged. A heap grows by further mappings unless a
// maximum size was given. Each heap has its own lock. Blocks are 16-byte
// aligned.
#define HEAP_NO_SERIALIZE 0x00000001
#define HEAP_GENERATE_EXCEPTIONS 0x00000004
#define HEAP_ZERO_MEMORY 0x00000008
#define HEAP_REALLOC_IN_PLACE_ONLY 0x00000010

// Flags are not used (every heap serialises). Null with
// ERROR_NOT_ENOUGH_MEMORY when no memory can be mapped.
HANDLE HeapCreate(DWORD options, size_t initialSize, size_t maximumSize);
// Unmaps everything; blocks still allocated become invalid.
BOOL HeapDestroy(HANDLE heap);
// Null when the block does not fit (the heap's maximum, or no memory).
LPVOID HeapAlloc(HANDLE heap, DWORD flags, size_t bytes);
// Keeps the block where it is when it can (always when it shrinks), else
// moves it; with HEAP_REALLOC_IN_PLACE_ONLY a block that cannot stay fails
// and is left as it was. HEAP_ZERO_MEMORY clears the bytes added.
LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, size_t bytes);
// A null block is fine; a pointer that is no live block of this heap fails
// with ERROR_INVALID_PARAMETER and changes nothing.
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block);

// Global memory. A fixed block is its own pointer; a moveable block is a
// handle that GlobalLock turns into the pointer (it never actually moves).
// Both forms are accepted wherever a block is expected.
typedef HANDLE HGLOBAL;
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

// Other flags are accepted and not used. Null with ERROR_NOT_ENOUGH_MEMORY.
HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
// The pointer (null with ERROR_INVALID_HANDLE for what is no block); a
// moveable block counts its locks.
LPVOID GlobalLock(HGLOBAL mem);
// TRUE while a moveable block stays locked; FALSE with ERROR_SUCCESS when
// the last lock went (and always for a fixed block), FALSE with
// ERROR_NOT_LOCKED when it was not locked.
BOOL GlobalUnlock(HGLOBAL mem);
// The size asked for at allocation; 0 with ERROR_INVALID_HANDLE.
size_t GlobalSize(HGLOBAL mem);
// Null on success; the block itself (and ERROR_INVALID_HANDLE) on failure.
HGLOBAL GlobalFree(HGLOBAL mem);


// Local memory: only fixed blocks (LMEM_MOVEABLE fails with
// ERROR_INVALID_PARAMETER). They come from the C library's heap, like the
// texts FormatMessage allocates, and LocalFree frees both.
typedef HANDLE HLOCAL;
#define LMEM_FIXED 0x0000
#define LMEM_MOVEABLE 0x0002
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
HLOCAL LocalAlloc(UINT flags, size_t bytes);
// Null on success (also for null).
HLOCAL LocalFree(HLOCAL mem);
