// Lengths, copies, comparisons and in-place clean-up of the text toolkit.
#include "TextOps.h"

#include "Crash.h"
#include "win/crt.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// Case folding of the comparisons that ignore case: ASCII letters only, as
// the runtime's case-insensitive comparisons do in the "C" locale.
inline unsigned FoldAscii(unsigned c) {
    // Only 'A' to 'Z' move, by 32 ('Q', 81, becomes 'q', 113); bytes above 127 and wide characters
    // outside ASCII pass unchanged, and nothing folds to or from 0.
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

inline bool IsWsW(wchar_t c) {
    return win_iswspace(c) != 0;
}

// Shared by the narrow and wide forms: the "same pointer / exactly one null"
// answer of every comparison, or -1 when both strings must be looked at.
template <typename C>
int NullCompare(const C* a, const C* b) {
    // Two nulls are the same pointer, so they count as equal.
    if (a == b) {
        return 1;
    }
    if (!a || !b) {
        return 0;
    }
    return -1;
}

template <typename C>
size_t LenOf(const C* s) {
    size_t n = 0;
    while (s[n]) {
        n++;
    }
    return n;
}

// Length of s, but never looking past its first n characters.
template <typename C>
size_t LenUpTo(const C* s, size_t n) {
    size_t len = 0;
    // The bound is tested first, so s[n] is never read; DupN can therefore take a buffer of n
    // characters with no terminator. For "abc", n 2 gives 2 and n 10 gives 3.
    while (len < n && s[len]) {
        len++;
    }
    return len;
}

template <typename C>
C* DupLen(const C* s, size_t len) {
    // One more element than len, for the terminator; null when malloc fails.
    C* res = (C*)malloc((len + 1) * sizeof(C));
    if (!res) {
        return nullptr;
    }
    memcpy(res, s, len * sizeof(C));
    res[len] = 0;
    return res;
}

template <typename C>
bool EqualFoldN(const C* a, const C* b, size_t n) {
    // Folded values only match when both are zero or both non-zero, so reaching a terminator in a
    // means b ended at the same place. EqualI passes SIZE_MAX so that only the terminators end the
    // walk.
    for (size_t i = 0; i < n; i++) {
        if (FoldAscii((unsigned)a[i]) != FoldAscii((unsigned)b[i])) {
            return false;
        }
        if (!a[i]) {
            return true;
        }
    }
    return true;
}

template <typename C>
bool EqualExactN(const C* a, const C* b, size_t n) {
    // StartsWith relies on this: when s is shorter than the prefix, its terminator meets a
    // non-zero prefix character and fails.
    for (size_t i = 0; i < n; i++) {
        if (a[i] != b[i]) {
            return false;
        }
        if (!a[i]) {
            return true;
        }
    }
    return true;
}

// White space is skipped in both strings before every comparison. The walk
// stops as soon as either string is used up, so trailing white space only
// matches trailing white space.
template <typename C, typename IsSpace>
bool EqualNoSpaceFold(const C* a, const C* b, IsSpace isSpace) {
    int r = NullCompare(a, b);
    if (r >= 0) {
        return r == 1;
    }
    while (*a && *b) {
        while (isSpace(*a)) {
            a++;
        }
        while (isSpace(*b)) {
            b++;
        }
        if (FoldAscii((unsigned)*a) != FoldAscii((unsigned)*b)) {
            return false;
        }
        // After skipping, a terminator in a means b's folded character was also zero, so both
        // ended together.
        if (!*a) {
            return true;
        }
        a++;
        b++;
    }
    // Reached when one string ends without a skip: "a b " against "AB" stops with a on ' ' and b
    // on its terminator, so the answer is false.
    return *a == *b;
}

// Every run of white space becomes one space; runs at both ends go.
template <typename C, typename IsSpace>
size_t NormalizeWsImpl(C* s, IsSpace isSpace) {
    // Writes never overtake reads, so the string is rebuilt in place. "  a   b " (8 characters)
    // becomes "a b" and the function returns 5.
    const C* src = s;
    C* dst = s;
    while (isSpace(*src)) {
        src++;
    }
    while (*src) {
        if (isSpace(*src)) {
            while (isSpace(*src)) {
                src++;
            }
            // A space is written only when more text follows, which is how a trailing run is
            // dropped.
            if (*src) {
                *dst++ = ' ';
            }
        } else {
            *dst++ = *src++;
        }
    }
    *dst = 0;
    // The gap between reader and writer is the number of characters removed.
    return (size_t)(src - dst);
}

template <typename C>
size_t TransCharsImpl(C* s, const C* from, const C* to) {
    // Positions of `from` beyond the end of `to` read as its terminator and
    // cut the string, rather than reading past the end of `to`.
    size_t toLen = LenOf(to);
    size_t count = 0;
    for (C* c = s; *c; c++) {
        const C* found = from;
        // A linear search in from, so when a character appears in from twice, its first index
        // wins.
        while (*found && *found != *c) {
            found++;
        }
        if (!*found) {
            continue;
        }
        size_t idx = (size_t)(found - from);
        *c = idx < toLen ? to[idx] : 0;
        count++;
        // Everything after a cut is no longer part of the string. With from "-" and to "", "a-b"
        // becomes "a" and the count is 1.
        if (!*c) {
            break;
        }
    }
    return count;
}

template <typename C>
size_t CopyToBufImpl(C* buf, size_t bufSize, const C* s) {
    if (bufSize == 0) {
        CrashTrap("CopyToBuf with a buffer size of 0");
    }
    // Null copies nothing and leaves an empty string. With bufSize 4, "hello" gives "hel" and
    // returns 3.
    size_t n = s ? LenUpTo(s, bufSize - 1) : 0;
    if (n > 0) {
        // memmove because buf and s may overlap.
        memmove(buf, s, n * sizeof(C));
    }
    buf[n] = 0;
    return n;
}

}  // namespace

namespace text {

size_t Len(const char* s) {
    return s ? strlen(s) : 0;
}

size_t LenW(const wchar_t* s) {
    return s ? wcslen(s) : 0;
}

char* Dup(const char* s) {
    return s ? DupLen(s, strlen(s)) : nullptr;
}

wchar_t* DupW(const wchar_t* s) {
    return s ? DupLen(s, wcslen(s)) : nullptr;
}

// Copies up to n characters, stopping early at a terminator; the copy is always terminated.
char* DupN(const char* s, size_t n) {
    return s ? DupLen(s, LenUpTo(s, n)) : nullptr;
}

wchar_t* DupNW(const wchar_t* s, size_t n) {
    return s ? DupLen(s, LenUpTo(s, n)) : nullptr;
}

void ReplaceWithCopy(char** var, const char* s) {
    // Copy before freeing: s may be the string held in *var.
    char* copy = Dup(s);
    free(*var);
    *var = copy;
}

void ReplaceWithCopyW(wchar_t** var, const wchar_t* s) {
    wchar_t* copy = DupW(s);
    free(*var);
    *var = copy;
}

bool Equal(const char* a, const char* b) {
    int r = NullCompare(a, b);
    return r >= 0 ? r == 1 : strcmp(a, b) == 0;
}

bool EqualW(const wchar_t* a, const wchar_t* b) {
    int r = NullCompare(a, b);
    return r >= 0 ? r == 1 : wcscmp(a, b) == 0;
}

bool EqualI(const char* a, const char* b) {
    int r = NullCompare(a, b);
    return r >= 0 ? r == 1 : EqualFoldN(a, b, SIZE_MAX);
}

bool EqualIW(const wchar_t* a, const wchar_t* b) {
    int r = NullCompare(a, b);
    return r >= 0 ? r == 1 : EqualFoldN(a, b, SIZE_MAX);
}

// At most n characters are compared, and strings that end together before n are equal.
bool EqualN(const char* a, const char* b, size_t n) {
    int r = NullCompare(a, b);
    return r >= 0 ? r == 1 : EqualExactN(a, b, n);
}

bool EqualNI(const char* a, const char* b, size_t n) {
    int r = NullCompare(a, b);
    return r >= 0 ? r == 1 : EqualFoldN(a, b, n);
}

bool EqualNoSpaceI(const char* a, const char* b) {
    return EqualNoSpaceFold(a, b, [](char c) { return IsWs(c); });
}

bool EqualNoSpaceIW(const wchar_t* a, const wchar_t* b) {
    return EqualNoSpaceFold(a, b, IsWsW);
}

bool StartsWith(const char* s, const char* prefix) {
    int r = NullCompare(s, prefix);
    // With an empty prefix, the comparison reads nothing and is true for any non-null s.
    return r >= 0 ? r == 1 : EqualExactN(s, prefix, strlen(prefix));
}

bool StartsWithW(const wchar_t* s, const wchar_t* prefix) {
    int r = NullCompare(s, prefix);
    return r >= 0 ? r == 1 : EqualExactN(s, prefix, wcslen(prefix));
}

bool StartsWithI(const char* s, const char* prefix) {
    int r = NullCompare(s, prefix);
    return r >= 0 ? r == 1 : EqualFoldN(s, prefix, strlen(prefix));
}

bool StartsWithIW(const wchar_t* s, const wchar_t* prefix) {
    int r = NullCompare(s, prefix);
    return r >= 0 ? r == 1 : EqualFoldN(s, prefix, wcslen(prefix));
}

bool EndsWithW(const wchar_t* s, const wchar_t* suffix) {
    int r = NullCompare(s, suffix);
    if (r >= 0) {
        return r == 1;
    }
    size_t len = wcslen(s), suffixLen = wcslen(suffix);
    // The length test keeps s + len - suffixLen inside s. EndsWithIW(L"file.pdf", L".PDF") is
    // true.
    return len >= suffixLen && EqualExactN(s + len - suffixLen, suffix, suffixLen);
}

bool EndsWithIW(const wchar_t* s, const wchar_t* suffix) {
    int r = NullCompare(s, suffix);
    if (r >= 0) {
        return r == 1;
    }
    size_t len = wcslen(s), suffixLen = wcslen(suffix);
    return len >= suffixLen && EqualFoldN(s + len - suffixLen, suffix, suffixLen);
}

bool IsEmptyW(const wchar_t* s) {
    return !s || !*s;
}

bool IsWs(char c) {
    // Covers tab, line feed, vertical tab, form feed and carriage return.
    return c == ' ' || (c >= 9 && c <= 13);
}

void ToLowerInPlaceW(wchar_t* s) {
    for (; *s; s++) {
        *s = win_towlower(*s);
    }
}

// L"  ab \t" (6 characters) gives start 2 and end 4, so it becomes L"ab" and the function returns
// 4. For a string of only white space, end stays at start, and the result is empty.
size_t TrimWsW(wchar_t* s) {
    size_t len = wcslen(s);
    size_t start = 0;
    while (start < len && IsWsW(s[start])) {
        start++;
    }
    size_t end = len;
    while (end > start && IsWsW(s[end - 1])) {
        end--;
    }
    // memmove because the kept part and the start of s overlap.
    memmove(s, s + start, (end - start) * sizeof(wchar_t));
    s[end - start] = 0;
    return len - (end - start);
}

size_t NormalizeWs(char* s) {
    return NormalizeWsImpl(s, [](char c) { return IsWs(c); });
}

size_t NormalizeWsW(wchar_t* s) {
    return NormalizeWsImpl(s, IsWsW);
}

// "\r\nab\r\n\ncd\r\n" (12 bytes) becomes "ab\ncd", and the function returns 5.
size_t NormalizeNewlines(char* s, char* end) {
    auto isNewline = [](char c) { return c == '\r' || c == '\n'; };
    const char* src = s;
    char* dst = s;
    while (src < end && isNewline(*src)) {
        src++;
    }
    while (src < end) {
        if (isNewline(*src)) {
            while (src < end && isNewline(*src)) {
                src++;
            }
            // A run at the very end is dropped instead of becoming LF.
            if (src < end) {
                *dst++ = '\n';
            }
        } else {
            *dst++ = *src++;
        }
    }
    // dst reaches end only when nothing was dropped; the range is then left as it came, without a
    // terminator written.
    if (dst < end) {
        *dst = 0;
    }
    return (size_t)(dst - s);
}

size_t RemoveSpacesW(wchar_t* s) {
    wchar_t* dst = s;
    const wchar_t* src = s;
    for (; *src; src++) {
        // Only L' ' goes; tabs and other white space stay. The result counts the spaces removed.
        if (*src != L' ') {
            *dst++ = *src;
        }
    }
    *dst = 0;
    return (size_t)(src - dst);
}

size_t TransChars(char* s, const char* from, const char* to) {
    return TransCharsImpl(s, from, to);
}

size_t TransCharsW(wchar_t* s, const wchar_t* from, const wchar_t* to) {
    return TransCharsImpl(s, from, to);
}

wchar_t* ReplaceAllW(const wchar_t* s, const wchar_t* find, const wchar_t* repl) {
    size_t findLen = LenW(find);
    size_t replLen = LenW(repl);
    // An empty find would be found at the same position forever, so the text is just copied.
    if (findLen == 0) {
        return DupW(s);
    }
    // The pieces between the occurrences of find, joined by repl.
    size_t count = 0;
    // The search resumes after each match, so occurrences never overlap: in "aaa", "aa" is counted
    // once.
    for (const wchar_t* p = wcsstr(s, find); p; p = wcsstr(p + findLen, find)) {
        count++;
    }
    if (count == 0) {
        return DupW(s);
    }
    size_t len = wcslen(s);
    // Non-overlapping occurrences cannot total more than len, so this cannot go below zero.
    size_t resLen = len - count * findLen;
    // Refuses lengths whose (resLen + 1) * sizeof(wchar_t) byte count would overflow size_t.
    if (replLen > 0 && count > (SIZE_MAX / sizeof(wchar_t) - 1 - resLen) / replLen) {
        return nullptr;
    }
    resLen += count * replLen;
    wchar_t* res = (wchar_t*)malloc((resLen + 1) * sizeof(wchar_t));
    if (!res) {
        return nullptr;
    }
    wchar_t* dst = res;
    const wchar_t* piece = s;
    // Resuming at piece = p + findLen finds the same occurrences the counting loop found. "a.b.c"
    // with "." and "::" gives count 2, length 5 - 2 + 4 = 7, and "a::b::c".
    for (const wchar_t* p = wcsstr(s, find); p; p = wcsstr(piece, find)) {
        wmemcpy(dst, piece, (size_t)(p - piece));
        dst += p - piece;
        wmemcpy(dst, repl, replLen);
        dst += replLen;
        piece = p + findLen;
    }
    size_t tail = wcslen(piece);
    wmemcpy(dst, piece, tail);
    dst[tail] = 0;
    return res;
}

size_t CopyToBuf(char* buf, size_t bufSize, const char* s) {
    return CopyToBufImpl(buf, bufSize, s);
}

size_t CopyToBufW(wchar_t* buf, size_t bufSize, const wchar_t* s) {
    return CopyToBufImpl(buf, bufSize, s);
}

char* MemToHex(const unsigned char* data, size_t len) {
    // Keeps len * 2 + 1 from overflowing.
    if (len > (SIZE_MAX - 1) / 2) {
        return nullptr;
    }
    char* res = (char*)malloc(len * 2 + 1);
    if (!res) {
        return nullptr;
    }
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < len; i++) {
        // The high nibble comes first, in lower-case digits: byte 0x3F becomes "3f".
        res[2 * i] = digits[data[i] >> 4];
        res[2 * i + 1] = digits[data[i] & 0xF];
    }
    res[len * 2] = 0;
    return res;
}

}  // namespace text
