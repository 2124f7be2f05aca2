#include "CrashNames.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The room a name gets in a frame line.
constexpr size_t kMaxNameBytes = 511;

struct Symbol {
    uint64_t value, size;
    const char* name;
    size_t stub = 0;  // while a stub's name is being made: its index in stubNames
};

// One module's function symbols, over the file mapped read-only.
class ElfSymbols {
  public:
    explicit ElfSymbols(const std::string& path) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= (off_t)sizeof(Elf64_Ehdr)) {
            void* p = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED) {
                data = static_cast<const uint8_t*>(p);
                size = (size_t)st.st_size;
            }
        }
        close(fd);
        if (data) {
            Read();
        }
    }
    ~ElfSymbols() {
        if (data) {
            munmap(const_cast<uint8_t*>(data), size);
        }
    }
    ElfSymbols(const ElfSymbols&) = delete;
    ElfSymbols& operator=(const ElfSymbols&) = delete;

    // The symbol holding the virtual address, or null.
    const Symbol* Find(uint64_t vaddr) const {
        auto it = std::upper_bound(symbols.begin(), symbols.end(), vaddr,
                                   [](uint64_t v, const Symbol& s) { return v < s.value; });
        // Symbols may nest (a function and its aliases or parts): look back
        // a little for one that still reaches the address.
        for (int i = 0; i < 16 && it != symbols.begin(); i++) {
            --it;
            if (vaddr < it->value + it->size) {
                return &*it;
            }
        }
        return nullptr;
    }

    // The same for a place in a call stack: a return address right after a
    // call that never returns lies just past the calling function's end.
    const Symbol* FindForFrame(uint64_t vaddr) const {
        const Symbol* s = Find(vaddr);
        return s || vaddr == 0 ? s : Find(vaddr - 1);
    }

    // What to add to an offset from the file's first mapped byte to get a
    // virtual address: the first loaded segment maps the start of the file.
    uint64_t loadDelta = 0;
    bool ok = false;

  private:
    bool Within(uint64_t off, uint64_t len) const { return off <= size && len <= size - off; }

    void Read() {
        const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(data);
        if (memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64 ||
            eh->e_ident[EI_DATA] != ELFDATA2LSB) {
            return;
        }
        if (eh->e_phentsize != sizeof(Elf64_Phdr) || !Within(eh->e_phoff, (uint64_t)eh->e_phnum * sizeof(Elf64_Phdr))) {
            return;
        }
        const auto* ph = reinterpret_cast<const Elf64_Phdr*>(data + eh->e_phoff);
        bool loaded = false;
        for (int i = 0; i < eh->e_phnum; i++) {
            if (ph[i].p_type == PT_LOAD) {
                loadDelta = ph[i].p_vaddr - ph[i].p_offset;
                loaded = true;
                break;
            }
        }
        if (!loaded || eh->e_shentsize != sizeof(Elf64_Shdr) ||
            !Within(eh->e_shoff, (uint64_t)eh->e_shnum * sizeof(Elf64_Shdr))) {
            return;
        }
        const auto* sh = reinterpret_cast<const Elf64_Shdr*>(data + eh->e_shoff);
        // The full table when there is one: it names the program's own
        // functions, the dynamic one only what the module exports.
        int table = -1;
        for (int i = 0; i < eh->e_shnum; i++) {
            if (sh[i].sh_type == SHT_SYMTAB || (sh[i].sh_type == SHT_DYNSYM && table < 0)) {
                table = i;
            }
        }
        if (table < 0) {
            return;
        }
        const Elf64_Shdr& symtab = sh[table];
        if (symtab.sh_link >= eh->e_shnum || symtab.sh_entsize != sizeof(Elf64_Sym) ||
            !Within(symtab.sh_offset, symtab.sh_size)) {
            return;
        }
        const Elf64_Shdr& strtab = sh[symtab.sh_link];
        if (!Within(strtab.sh_offset, strtab.sh_size) || strtab.sh_size == 0 ||
            data[strtab.sh_offset + strtab.sh_size - 1] != 0) {
            return;
        }
        const char* strings = reinterpret_cast<const char*>(data + strtab.sh_offset);
        const auto* syms = reinterpret_cast<const Elf64_Sym*>(data + symtab.sh_offset);
        size_t count = symtab.sh_size / sizeof(Elf64_Sym);
        for (size_t i = 0; i < count; i++) {
            const Elf64_Sym& s = syms[i];
            int type = ELF64_ST_TYPE(s.st_info);
            if ((type != STT_FUNC && type != STT_GNU_IFUNC) || s.st_shndx == SHN_UNDEF || s.st_size == 0 ||
                s.st_name >= strtab.sh_size || strings[s.st_name] == 0) {
                continue;
            }
            symbols.push_back({s.st_value, s.st_size, strings + s.st_name});
        }
        NamePltStubs(eh, sh);
        std::sort(symbols.begin(), symbols.end(), [](const Symbol& a, const Symbol& b) { return a.value < b.value; });
        ok = !symbols.empty();
    }

    // The linker's stubs that call into other modules have no symbols of
    // their own, yet a thread is often inside one (every call to memcpy or
    // malloc passes through it). Each stub jumps through a slot of the
    // global offset table that a dynamic relocation fills with the called
    // function: the stub is named "function@plt" after that relocation, and
    // any other part of these sections (the lazy-binding header) by the
    // section's own name.
    void NamePltStubs(const Elf64_Ehdr* eh, const Elf64_Shdr* sh) {
        if (eh->e_shstrndx == SHN_UNDEF || eh->e_shstrndx >= eh->e_shnum) {
            return;
        }
        const Elf64_Shdr& names = sh[eh->e_shstrndx];
        if (!Within(names.sh_offset, names.sh_size) || names.sh_size == 0 ||
            data[names.sh_offset + names.sh_size - 1] != 0) {
            return;
        }
        const char* sectionNames = reinterpret_cast<const char*>(data + names.sh_offset);
        // Slot address to the name of the symbol its relocation binds.
        std::map<uint64_t, const char*> slots;
        for (int i = 0; i < eh->e_shnum; i++) {
            const Elf64_Shdr& rel = sh[i];
            if (rel.sh_type != SHT_RELA || rel.sh_entsize != sizeof(Elf64_Rela) || rel.sh_link >= eh->e_shnum ||
                !Within(rel.sh_offset, rel.sh_size)) {
                continue;
            }
            const Elf64_Shdr& dynsym = sh[rel.sh_link];
            if (dynsym.sh_entsize != sizeof(Elf64_Sym) || !Within(dynsym.sh_offset, dynsym.sh_size) ||
                dynsym.sh_link >= eh->e_shnum) {
                continue;
            }
            const Elf64_Shdr& dynstr = sh[dynsym.sh_link];
            if (!Within(dynstr.sh_offset, dynstr.sh_size) || dynstr.sh_size == 0 ||
                data[dynstr.sh_offset + dynstr.sh_size - 1] != 0) {
                continue;
            }
            const auto* relas = reinterpret_cast<const Elf64_Rela*>(data + rel.sh_offset);
            const auto* dsyms = reinterpret_cast<const Elf64_Sym*>(data + dynsym.sh_offset);
            size_t symCount = dynsym.sh_size / sizeof(Elf64_Sym);
            for (size_t k = 0; k < rel.sh_size / sizeof(Elf64_Rela); k++) {
                uint32_t type = ELF64_R_TYPE(relas[k].r_info);
                size_t sym = ELF64_R_SYM(relas[k].r_info);
                if ((type != R_X86_64_JUMP_SLOT && type != R_X86_64_GLOB_DAT) || sym == 0 || sym >= symCount ||
                    dsyms[sym].st_name >= dynstr.sh_size) {
                    continue;
                }
                const char* name = reinterpret_cast<const char*>(data + dynstr.sh_offset) + dsyms[sym].st_name;
                if (*name) {
                    slots.emplace(relas[k].r_offset, name);
                }
            }
        }
        for (int i = 0; i < eh->e_shnum; i++) {
            const Elf64_Shdr& s = sh[i];
            if (s.sh_name >= names.sh_size || s.sh_type != SHT_PROGBITS || !(s.sh_flags & SHF_EXECINSTR) ||
                !Within(s.sh_offset, s.sh_size)) {
                continue;
            }
            const char* sectionName = sectionNames + s.sh_name;
            bool plt = strcmp(sectionName, ".plt") == 0 || strcmp(sectionName, ".plt.sec") == 0;
            if (!plt && strcmp(sectionName, ".plt.got") != 0) {
                continue;
            }
            uint64_t entry = !plt && s.sh_entsize == 8 ? 8 : 16;
            for (uint64_t at = 0; at + entry <= s.sh_size; at += entry) {
                const char* name = StubTarget(s.sh_offset + at, s.sh_addr + at, entry, slots);
                stubNames.push_back(name ? std::string(name) + "@plt" : std::string(sectionName));
                symbols.push_back({s.sh_addr + at, entry, nullptr});
                symbols.back().stub = stubNames.size() - 1;
            }
        }
        // The names are stored apart while the list grows; point at them now.
        for (Symbol& sym : symbols) {
            if (!sym.name) {
                sym.name = stubNames[sym.stub].c_str();
            }
        }
    }

    // The function a stub of ENTRY bytes at file offset OFF (address
    // VADDR) jumps to through its "jmp *slot(%rip)". Linkers put other
    // instructions before it (endbr64, a bnd prefix, the loading of an
    // index), so every place in the stub is tried: a jump whose slot a
    // relocation names is the stub's.
    const char* StubTarget(uint64_t off, uint64_t vaddr, uint64_t entry,
                           const std::map<uint64_t, const char*>& slots) const {
        const uint8_t* p = data + off;
        for (uint64_t i = 0; i + 6 <= entry; i++) {
            if (p[i] != 0xff || p[i + 1] != 0x25) {
                continue;
            }
            int32_t disp;
            memcpy(&disp, p + i + 2, sizeof(disp));
            auto slot = slots.find(vaddr + i + 6 + (int64_t)disp);
            if (slot != slots.end()) {
                return slot->second;
            }
        }
        return nullptr;
    }

    const uint8_t* data = nullptr;
    size_t size = 0;
    std::vector<Symbol> symbols;
    std::vector<std::string> stubNames;
};

std::string Demangled(const char* name) {
    // A stub's name is its function's, mangled, with "@plt" after it.
    std::string base = name, suffix;
    if (base.size() > 4 && base.compare(base.size() - 4, 4, "@plt") == 0) {
        suffix = "@plt";
        base.resize(base.size() - 4);
    }
    int status = 0;
    char* d = abi::__cxa_demangle(base.c_str(), nullptr, nullptr, &status);
    std::string s = (status == 0 && d ? d : base) + suffix;
    free(d);
    if (s.size() > kMaxNameBytes) {
        s.resize(kMaxNameBytes);
    }
    return s;
}

bool ParseHex(const std::string& s, size_t pos, size_t digits, uint64_t* out) {
    if (pos + digits > s.size()) {
        return false;
    }
    uint64_t v = 0;
    for (size_t i = pos; i < pos + digits; i++) {
        char c = s[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) {
            return false;
        }
        v = v * 16 + (uint64_t)d;
    }
    *out = v;
    return true;
}

// A frame line "ADDRESS NN:OFFSET module" (after an optional "Faulting IP: "),
// without its line end: the offset and where the module's name starts.
bool ParseFrameLine(const std::string& line, uint64_t* offset, size_t* nameAt) {
    size_t p = line.compare(0, 13, "Faulting IP: ") == 0 ? 13 : 0;
    uint64_t v;
    if (!ParseHex(line, p, 16, &v) || line.size() < p + 37 || line[p + 16] != ' ' || line[p + 19] != ':' ||
        !ParseHex(line, p + 17, 2, &v) || !ParseHex(line, p + 20, 16, offset) || line[p + 36] != ' ') {
        return false;
    }
    *nameAt = p + 37;
    return *nameAt < line.size() && line.find('!', *nameAt) == std::string::npos;
}

std::string BaseNameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string NameCrashReportFrames(const std::string& report,
                                  const std::string& moduleLines,
                                  const std::string& programFile) {
    // Module name to path; the first line that names a module wins, the
    // program's own file first of all.
    std::map<std::string, std::string> paths;
    if (!programFile.empty()) {
        char target[4096];
        ssize_t n = readlink(programFile.c_str(), target, sizeof(target) - 1);
        if (n > 0) {
            paths.emplace(BaseNameOf(std::string(target, (size_t)n)), programFile);
        }
    }
    for (size_t pos = 0; pos < moduleLines.size();) {
        size_t eol = moduleLines.find('\n', pos);
        std::string line = moduleLines.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        pos = eol == std::string::npos ? moduleLines.size() : eol + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        size_t slash = line.find('/');
        if (slash == std::string::npos) {
            continue;
        }
        std::string path = line.substr(slash);
        paths.emplace(BaseNameOf(path), path);
    }

    std::map<std::string, std::unique_ptr<ElfSymbols>> modules;
    std::string out;
    out.reserve(report.size() + report.size() / 4);
    for (size_t pos = 0; pos < report.size();) {
        size_t eol = report.find('\n', pos);
        size_t end = eol == std::string::npos ? report.size() : eol;
        size_t textEnd = end > pos && report[end - 1] == '\r' ? end - 1 : end;
        std::string line = report.substr(pos, textEnd - pos);
        out.append(line);
        uint64_t offset;
        size_t nameAt;
        if (ParseFrameLine(line, &offset, &nameAt)) {
            std::string module = line.substr(nameAt);
            auto path = paths.find(module);
            if (path != paths.end()) {
                auto& elf = modules[module];
                if (!elf) {
                    elf = std::make_unique<ElfSymbols>(path->second);
                }
                const Symbol* s = elf->ok ? elf->FindForFrame(offset + elf->loadDelta) : nullptr;
                if (s) {
                    char disp[32];
                    snprintf(disp, sizeof(disp), "+0x%llx", (unsigned long long)(offset + elf->loadDelta - s->value));
                    out.append("!").append(Demangled(s->name)).append(disp);
                }
            }
        }
        out.append(report, textEnd, (eol == std::string::npos ? report.size() : eol + 1) - textEnd);
        pos = eol == std::string::npos ? report.size() : eol + 1;
    }
    return out;
}
