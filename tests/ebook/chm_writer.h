// Writes small CHM files for the tests: the ITSF and ITSP headers, one PMGL
// directory chunk and every object stored uncompressed in content section 0,
// which chmlib reads without the LZX machinery. The system files are plain
// objects too, so tests can shape "/#SYSTEM", "/#WINDOWS" and "/#STRINGS"
// byte by byte.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace chmtest {

inline std::string Le16(uint32_t v) {
    return std::string{(char)v, (char)(v >> 8)};
}
inline std::string Le32(uint32_t v) {
    return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)};
}
inline std::string Le64(uint64_t v) {
    return Le32((uint32_t)v) + Le32((uint32_t)(v >> 32));
}

// chmlib's variable-length integer: 7 bits a byte, most significant first,
// the high bit set on every byte but the last.
inline std::string EncInt(uint64_t v) {
    std::string out(1, (char)(v & 0x7F));
    while (v >>= 7) {
        out.insert(out.begin(), (char)(0x80 | (v & 0x7F)));
    }
    return out;
}

// One "/#SYSTEM" record.
inline std::string SysRecord(uint16_t code, const std::string& data) {
    return Le16(code) + Le16((uint32_t)data.size()) + data;
}
inline std::string SysString(uint16_t code, const std::string& s) {
    return SysRecord(code, s + std::string(1, '\0'));
}
// A "/#SYSTEM" file: version 3, then the records.
inline std::string SystemFile(const std::vector<std::string>& records) {
    std::string s = Le32(3);
    for (const std::string& r : records) {
        s += r;
    }
    return s;
}

using Objects = std::vector<std::pair<std::string, std::string>>;

// The bytes of a CHM holding the objects; lcid is the language id of the
// file header (offset 20).
inline std::string BuildChm(const Objects& objects, uint32_t lcid = 0x409) {
    std::string entries, content;
    for (const auto& [name, data] : objects) {
        entries += EncInt(name.size()) + name + EncInt(0) + EncInt(content.size()) + EncInt(data.size());
        content += data;
    }
    uint32_t blockLen = 4096;
    while (blockLen < 20 + entries.size()) {
        blockLen *= 2;
    }
    std::string chunk = "PMGL" + Le32(blockLen - 20 - (uint32_t)entries.size()) + Le32(0) + Le32(0xFFFFFFFF) +
                        Le32(0xFFFFFFFF) + entries;
    chunk.resize(blockLen, '\0');
    std::string itsp = "ITSP" + Le32(1) + Le32(0x54) + Le32(0x0A) + Le32(blockLen) + Le32(2) + Le32(1) +
                       Le32(0xFFFFFFFF) + Le32(0) + Le32(0xFFFFFFFF) + Le32(1) + Le32(0xFFFFFFFF) + Le32(0x409) +
                       std::string(32, '\0');
    const uint64_t dirOffset = 0x60 + 0x18;
    const uint64_t dirLen = itsp.size() + chunk.size();
    const uint64_t dataOffset = dirOffset + dirLen;
    std::string itsf = "ITSF" + Le32(3) + Le32(0x60) + Le32(1) + Le32(0) + Le32(lcid) + std::string(32, '\0') +
                       Le64(0x60) + Le64(0x18) + Le64(dirOffset) + Le64(dirLen) + Le64(dataOffset);
    std::string section0 = Le32(0x01FE) + Le32(0) + Le64(dataOffset + content.size()) + Le32(0) + Le32(0);
    return itsf + section0 + itsp + chunk + content;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

}  // namespace chmtest
