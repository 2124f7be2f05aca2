#include "commands.h"

#include <fstream>
#include <iterator>

std::string HexText(const unsigned char* p, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

bool ReadFileBytes(const std::string& path, std::vector<unsigned char>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool WriteFileBytes(const std::string& path, const unsigned char* p, size_t n) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write((const char*)p, (std::streamsize)n);
    out.close();
    return !out.fail();
}
