// Text subcommands.

#include "commands.h"

#include "win/codepage.h"
#include "win/kernel.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

// Appends the whole stream in 64 KiB reads; fread returns 0 both at end of file and on a read
// error, so ferror decides which of the two ended the loop.
static bool ReadAll(FILE* f, std::string& out) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        out.append(buf, n);
    }
    return !ferror(f);
}

// cp2utf8 CODEPAGE: stdin in that code page to UTF-8 on stdout.
int CmdCp2Utf8(int argc, char** argv) {
    const Command& self = *FindCommand("cp2utf8");
    if (argc != 1) {
        return Usage(self);
    }
    char* end = nullptr;
    unsigned long cp = strtoul(argv[0], &end, 10);
    // strtoul would wrap a leading minus sign and stop quietly at junk, so an empty argument,
    // trailing characters ("65001x") or a '-' are refused; the UINT_MAX test matters where
    // unsigned long is 64 bits wide.
    if (!argv[0][0] || *end || argv[0][0] == '-' || cp > UINT_MAX) {
        return Usage(self);
    }
    if (!IsValidCodePage((UINT)cp)) {
        return Fail("cp2utf8: unknown code page %s", argv[0]);
    }
    std::string in;
    if (!ReadAll(stdin, in)) {
        return Fail("cp2utf8: cannot read the input");
    }
    // Empty input is a success with empty output, because a zero-length conversion would return 0
    // and be reported below as a failure.
    if (in.empty()) {
        return 0;
    }
    if (in.size() > INT_MAX) {
        return Fail("cp2utf8: input too large");
    }
    // Two passes: the first call only counts the UTF-16 units, the second fills them; a count of 0
    // or a mismatch on the second pass is a failure.
    int nWide = MultiByteToWideChar((UINT)cp, 0, in.data(), (int)in.size(), nullptr, 0);
    std::vector<wchar_t> wide(nWide > 0 ? (size_t)nWide : 1);
    if (nWide == 0 || MultiByteToWideChar((UINT)cp, 0, in.data(), (int)in.size(), wide.data(), nWide) != nWide) {
        return Fail("cp2utf8: conversion failed (error %u)", (unsigned)GetLastError());
    }
    int nOut = WideCharToMultiByte(CP_UTF8, 0, wide.data(), nWide, nullptr, 0, nullptr, nullptr);
    std::string out(nOut > 0 ? (size_t)nOut : 0, '\0');
    if (nOut == 0 || WideCharToMultiByte(CP_UTF8, 0, wide.data(), nWide, out.data(), nOut, nullptr, nullptr) != nOut) {
        return Fail("cp2utf8: conversion failed (error %u)", (unsigned)GetLastError());
    }
    if (fwrite(out.data(), 1, out.size(), stdout) != out.size() || fflush(stdout) != 0) {
        return Fail("cp2utf8: cannot write the output");
    }
    return 0;
}
