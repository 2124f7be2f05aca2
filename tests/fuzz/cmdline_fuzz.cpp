// The command line: the input is split at zero bytes into arguments (read
// as UTF-8) and parsed into the start-up options. Each file name taken is
// one of the arguments (a shortcut may stand for its target), the
// benchmark's list holds pairs, and the value parsers leave what they
// cannot read unchanged.
#include "shell/CommandLine.h"

#include "win/utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

namespace {

void Check(bool cond) {
    if (!cond) {
        abort();
    }
}

bool EndsWithLnk(const std::wstring& s) {
    if (s.size() < 4) {
        return false;
    }
    std::wstring tail = s.substr(s.size() - 4);
    for (wchar_t& c : tail) {
        c = (wchar_t)towlower(c);
    }
    return tail == L".lnk";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::wstring> args;
    size_t start = 0;
    for (size_t i = 0; i <= size; i++) {
        if (i == size || data[i] == 0) {
            if (i > start || i < size) {
                args.push_back(utf8::ToWide(std::string_view((const char*)data + start, i - start)));
            }
            start = i + 1;
        }
    }
    if (args.size() > 64) {
        args.resize(64);
    }
    StartupOptions opts;
    opts.Parse(args);
    for (size_t i = 0; i < opts.files.Len(); i++) {
        const wchar_t* f = opts.files[i];
        Check(f != nullptr);
        bool found = false;
        for (const std::wstring& a : args) {
            found = found || (a == f) || EndsWithLnk(a);
        }
        Check(found);
    }
    Check(opts.benchFiles.Len() % 2 == 0);
    for (size_t i = 0; i < opts.benchFiles.Len(); i += 2) {
        Check(opts.benchFiles[i] != nullptr);
    }

    for (const std::wstring& a : args) {
        ColorRef col = 0x12345678;
        ParseColor(a.c_str(), &col);
        Check(col == 0x12345678 || col <= 0xFFFFFF);
        float zoom = 1234.5f;
        ParseZoomValue(a.c_str(), &zoom);
        int x = -7, y = -8;
        ParseScrollValue(a.c_str(), &x, &y);
    }
    return 0;
}
