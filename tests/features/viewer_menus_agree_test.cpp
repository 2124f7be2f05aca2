// The File menu lists "Open in" items for the entries the opener counts as
// usable, so that item n runs entry n: blank command lines and empty filters
// count alike on both sides. And the editors offered for inverse search are
// found on the PATH, TeX editors first, the desktop's opener when no editor
// is there.
#include "features/ExternalViewers.h"
#include "features/InverseSearch.h"

#include "temp_dir.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

void MakeProgram(const std::string& path) {
    std::ofstream(path) << "#!/bin/sh\n";
    chmod(path.c_str(), 0755);
}

std::wstring W(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

TEST(ViewerEntries, BlankProgramsAndEmptyFiltersCountAsTheMenuDoes) {
    const wchar_t* file = L"/docs/report.pdf";
    struct {
        ExternalViewerEntry e;
        bool usable;
    } cases[] = {
        {{L"viewer %1", L"V", L""}, true},  // empty filter: every file
        {{L"viewer %1", L"V", L"*"}, true},        {{L"viewer %1", L"V", L"*.djvu"}, false},
        {{L"viewer %1", L"V", L"rep*.pdf"}, true},  // the file's name, not its path
        {{L"   ", L"Blank", nullptr}, false},       // no program: no menu item
        {{L"", L"Empty", nullptr}, false},         {{nullptr, L"None", nullptr}, false},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        EXPECT_EQ(IsUsableViewerEntry(cases[i].e, file), cases[i].usable) << "case " << i;
    }
}

TEST(InstalledEditors, FoundOnThePathTeXEditorsFirst) {
    TempDir tmp("vpdf-menus");
    const std::string& dir = tmp.Path();
    mkdir((dir + "/a").c_str(), 0700);
    mkdir((dir + "/b").c_str(), 0700);
    ScopedEnv path("PATH", (dir + "/a:relative:" + dir + "/b").c_str());
    EXPECT_TRUE(InstalledEditorCommands().empty());

    // Only the desktop's opener: the file alone.
    MakeProgram(dir + "/b/xdg-open");
    EXPECT_EQ(InstalledEditorCommands(), std::vector<std::wstring>{L"\"" + W(dir) + L"/b/xdg-open\" \"%f\""});

    // Editors: in the table's order, whichever folder holds them; a file
    // that may not be run is no program.
    MakeProgram(dir + "/a/gedit");
    MakeProgram(dir + "/b/texstudio");
    std::ofstream(dir + "/a/kate") << "not a program";
    std::vector<std::wstring> want = {
        L"\"" + W(dir) + L"/b/texstudio\" --line %l \"%f\"",
        L"\"" + W(dir) + L"/a/gedit\" +%l \"%f\"",
    };
    EXPECT_EQ(InstalledEditorCommands(), want);

    // The command splits into the editor, the line and the file.
    std::vector<std::wstring> args = ExpandInverseSearchCommand(want[1].c_str(), L"/src/a b.tex", 12, 0);
    EXPECT_EQ(args, (std::vector<std::wstring>{W(dir) + L"/a/gedit", L"+12", L"/src/a b.tex"}));
}

}  // namespace
