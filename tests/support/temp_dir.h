// A fresh folder under the system's temporary folder for one test, removed
// with everything in it afterwards (also when a test took its write or search
// bits away). A test that needs more of its folder (wide paths, a listing of
// its own kind) derives from it.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Tests linked with the platform layer get the folder's paths as its wide
// text as well.
#if __has_include("win/file.h")
#include "win/file.h"
#define VPDF_TEMP_DIR_WIDE 1
#endif

class TempDir {
  public:
    // The folder is named PREFIX-XXXXXX, so that one left behind by a killed
    // test run says which tests made it. A test that cannot have its folder
    // stops here, loudly: with an empty path its files would land in "/".
    explicit TempDir(const char* prefix = "vpdf") {
        std::error_code ec;
        std::string base = std::filesystem::temp_directory_path(ec).string();
        std::string tmpl = (base.empty() ? std::string("/tmp") : base) + "/" + prefix + "-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        const char* made = mkdtemp(buf.data());
        if (!made) {
            fprintf(stderr, "TempDir: cannot make %s: %s\n", tmpl.c_str(), strerror(errno));
            abort();
        }
        path = made;
    }
    ~TempDir() {
        if (path.empty()) {
            return;
        }
        std::error_code ec;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path; }
    // The path of REL inside the folder ("" is the folder itself).
    std::string Os(const std::string& rel) const { return rel.empty() ? path : path + "/" + rel; }
#ifdef VPDF_TEMP_DIR_WIDE
    std::wstring W(const std::string& rel = "") const { return OsPathToWide(Os(rel).c_str()); }
#endif
    // Writes REL (its folders made first) with exactly these bytes; its path.
    std::string Write(const std::string& rel, const std::string& content) const {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(Os(rel)).parent_path(), ec);
        std::ofstream(Os(rel), std::ios::binary) << content;
        return Os(rel);
    }
    // Adds the bytes to the end of REL, which must exist, in one write (as a
    // program appending to a file does); false when that failed.
    bool Append(const std::string& rel, const std::string& content = "x") const {
        int fd = open(Os(rel).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        bool done = write(fd, content.data(), content.size()) == (ssize_t)content.size();
        close(fd);
        return done;
    }
    std::string Read(const std::string& rel) const {
        std::ifstream in(Os(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The names in the folder itself, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(path, ec); !ec && it != std::filesystem::directory_iterator();
             it.increment(ec)) {
            names.push_back(it->path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string path;
};
