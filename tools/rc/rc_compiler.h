// vpdf_rc, the resource compiler: reads a resource script (the RC-style
// language described in resources/README.md) and lays its resources out in
// the binary forms the Windows loader functions read (string-table blocks,
// accelerator entries, DLGTEMPLATEEX, icon and cursor groups, bitmaps without
// their file header). GenerateCpp then writes them as a C++ table that
// registers itself with the platform layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rc {

// A resource type or name: an integer id, or a name (stored upper-case, as
// the loader compares names without regard to case).
struct ResId {
    uint16_t id = 0;
    std::u16string name;

    bool IsName() const { return !name.empty(); }
    bool operator==(const ResId& o) const { return id == o.id && name == o.name; }
};

struct Resource {
    ResId type;
    ResId name;
    uint16_t language = 0;
    std::vector<uint8_t> data;
    std::string where;  // "file:line" of the statement that made it
};

struct Options {
    std::vector<std::string> includeDirs;  // searched after the including file's folder
};

struct Result {
    bool ok = false;
    std::string error;  // "file:line: error: text" when !ok
    std::vector<Resource> resources;
    std::vector<std::string> inputs;  // every file read: scripts, headers, binary files
};

Result CompileFile(const std::string& path, const Options& options = {});
// Compiles a script held in memory; `name` stands for its file name in
// messages, and files it names are looked up relative to `dir`.
Result CompileText(const std::string& text,
                   const std::string& name,
                   const std::string& dir,
                   const Options& options = {});

// The C++ source of a table of the resources that registers itself with the
// platform layer (RegisterResourceTable in win/resource.h) when the program
// starts. `scriptName` only goes into the header comment.
std::string GenerateCpp(const std::vector<Resource>& resources, const std::string& scriptName);

}  // namespace rc
