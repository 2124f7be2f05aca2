// Comparisons of wide texts without regard to case, as the certificate code
// makes them: every character folded with win_towupper.
#pragma once

#include "win/crt.h"

#include <string>

inline bool EqualNoCase(const wchar_t* a, const wchar_t* b) {
    for (; *a && *b; a++, b++) {
        if (win_towupper(*a) != win_towupper(*b)) {
            return false;
        }
    }
    return *a == *b;
}

// Whether `hay` contains `needle`; an empty needle is in every text.
inline bool ContainsNoCase(const std::wstring& hay, const std::wstring& needle) {
    if (needle.empty()) {
        return true;
    }
    for (size_t i = 0; i + needle.size() <= hay.size(); i++) {
        size_t j = 0;
        while (j < needle.size() && win_towupper(hay[i + j]) == win_towupper(needle[j])) {
            j++;
        }
        if (j == needle.size()) {
            return true;
        }
    }
    return false;
}
