// vpdf_rc [-I dir]... [--depfile file] -o out.cpp script.rc
//
// Compiles a resource script into a C++ table of resources. A mistake in the
// script is reported as "file:line: error: text" with exit code 1; a bad
// command line exits with 2. The depfile names every file the script read,
// so that the build reruns the compiler when any of them changes.
#include "rc_compiler.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

namespace {

int Usage() {
    fprintf(stderr, "usage: vpdf_rc [-I dir]... [--depfile file] -o out.cpp script.rc\n");
    return 2;
}

// Written beside the target and renamed over it, so that a failed run never
// leaves half a file for the build to compile.
bool WriteFile(const std::string& path, const std::string& text) {
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            remove(tmp.c_str());
            return false;
        }
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        remove(tmp.c_str());
        return false;
    }
    return true;
}

std::string MakeEscape(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '#' || c == '\\') {
            out += '\\';
        } else if (c == '$') {
            out += '$';
        }
        out += c;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    rc::Options options;
    std::string output, depfile, script;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "-o" && i + 1 < argc) {
            output = argv[++i];
        } else if (arg == "--depfile" && i + 1 < argc) {
            depfile = argv[++i];
        } else if (arg == "-I" && i + 1 < argc) {
            options.includeDirs.push_back(argv[++i]);
        } else if (arg.size() > 2 && arg.compare(0, 2, "-I") == 0) {
            options.includeDirs.push_back(arg.substr(2));
        } else if (!arg.empty() && arg[0] != '-' && script.empty()) {
            script = arg;
        } else {
            return Usage();
        }
    }
    if (output.empty() || script.empty()) {
        return Usage();
    }

    rc::Result result = rc::CompileFile(script, options);
    if (!result.ok) {
        fprintf(stderr, "%s\n", result.error.c_str());
        return 1;
    }
    std::string name = script.substr(script.rfind('/') == std::string::npos ? 0 : script.rfind('/') + 1);
    if (!WriteFile(output, rc::GenerateCpp(result.resources, name))) {
        fprintf(stderr, "vpdf_rc: cannot write %s: %s\n", output.c_str(), strerror(errno));
        return 1;
    }
    if (!depfile.empty()) {
        std::string deps = MakeEscape(output) + ":";
        std::set<std::string> seen;
        for (const std::string& input : result.inputs) {
            if (seen.insert(input).second) {
                deps += " \\\n  " + MakeEscape(input);
            }
        }
        deps += "\n";
        if (!WriteFile(depfile, deps)) {
            fprintf(stderr, "vpdf_rc: cannot write %s: %s\n", depfile.c_str(), strerror(errno));
            return 1;
        }
    }
    return 0;
}
