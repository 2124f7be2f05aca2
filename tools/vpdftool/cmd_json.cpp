// json-visit: the leaves the program's JSON reader reports for a file, one
// record each, so scripts can check paths, exact number texts and decoded
// strings. A text the reader refuses (syntax errors, truncation, nesting
// deeper than the reader allows) prints nothing and exits 1.

#include "base/JsonParser.h"
#include "commands.h"

#include <fstream>
#include <iterator>
#include <string>

namespace {

const char* const kTypeNames[] = {"string", "number", "boolean", "null"};

// Values go on one line: backslash, line ends and other control bytes are
// written as C escapes; all other bytes (UTF-8 included) pass through.
void AppendEscaped(std::string& out, const char* s) {
    static const char hex[] = "0123456789abcdef";
    for (; *s; s++) {
        unsigned char c = (unsigned char)*s;
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\x";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += (char)c;
                }
        }
    }
}

class Printer : public json::ValueVisitor {
  public:
    bool Visit(const char* path, const char* value, json::Type type) override {
        if (!out.empty()) {
            out += "\n";
        }
        out += "path: ";
        AppendEscaped(out, path);
        out += "\nvalue: ";
        AppendEscaped(out, value);
        out += "\ntype: ";
        out += kTypeNames[(int)type];
        out += "\n";
        return true;
    }
    std::string out;
};

int CmdJsonVisit(int argc, char** argv) {
    if (argc != 1) {
        return Usage(*FindCommand("json-visit"));
    }
    std::ifstream in(argv[0], std::ios::binary);
    if (!in) {
        return Fail("json-visit: cannot read '%s'", argv[0]);
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return Fail("json-visit: cannot read '%s'", argv[0]);
    }
    Printer printer;
    if (!ParseJson(text.c_str(), &printer)) {
        return Fail("json-visit: '%s' is not valid JSON (or nests deeper than %d)", argv[0], json::kMaxNesting);
    }
    fwrite(printer.out.data(), 1, printer.out.size(), stdout);
    return fflush(stdout) == 0 ? 0 : Fail("json-visit: cannot write the output");
}

}  // namespace

VPDF_COMMAND(json_visit,
             "json-visit",
             "json-visit FILE",
             "the leaf values of a JSON file (\"path:\", \"value:\", \"type:\" records)",
             CmdJsonVisit);
