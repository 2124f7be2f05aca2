// The user's own marks on PDF pages (highlight, underline, strike-out,
// squiggly) and the side file that keeps them beside the document: the
// document's path with ".kdm" appended. The side file is append-only
// history: a new file gets a header comment and an "[@meta]" block, and each
// later save appends an "[@update]" block with only the marks the file does
// not hold yet.
#pragma once

#include "base/Geometry.h"
#include "base/GrowArray.h"

#include <cstdint>

enum class UserAnnotationType : int32_t {
    None = 0,
    Highlight = 1,
    Underline = 2,
    StrikeOut = 3,
    Squiggly = 4,
};

// Alpha 255 is opaque.
struct UserAnnotationColor {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const UserAnnotationColor&) const = default;
};

// One mark, kept by value in a GrowArray<UserAnnotation>.
struct UserAnnotation {
    UserAnnotationType type = UserAnnotationType::None;
    // As the engine numbers pages: the first page is 1.
    int32_t pageNo = -1;
    // The marked area in the engine's page coordinates.
    DoubleRect rect;
    UserAnnotationColor color;

    // Exact comparison of every field, the rectangle's doubles and alpha
    // included: a mark counts as stored only when it reads back identically.
    bool operator==(const UserAnnotation&) const = default;
};

// Marks from side file text (zero-terminated; null allowed). A new array the
// caller deletes (possibly empty), or null when the text is null or not a
// side file. Malformed mark sections are skipped.
GrowArray<UserAnnotation>* ParseAnnotationSideFile(const char* text);
// ParseAnnotationSideFile of documentPath + ".kdm"; null when that file is
// missing, unreadable or not a side file. A null path counts as "".
GrowArray<UserAnnotation>* LoadAnnotationSideFile(const wchar_t* documentPath);
// Appends to documentPath + ".kdm" the marks it does not hold yet: those
// after the longest common prefix of the stored and the given list. A side
// file that does not parse is replaced as a whole. True on success, also when
// there was nothing to write; false when annots is null or writing fails, in
// which case the old side file is left as it was.
bool SaveAnnotationSideFile(const GrowArray<UserAnnotation>* annots, const wchar_t* documentPath);
// True when path ends in ".kdm" (any case) and the path without it names an
// existing file that is not a folder.
bool IsAnnotationSideFile(const wchar_t* path);
