#include "win/startup_memory.h"

#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace startup_memory {

namespace {

struct Range {
    uintptr_t from = 0, to = 0;
};

// The program itself comes first in the loader's list; its address range of
// the relocation table (DT_RELA and DT_RELASZ), when that lies in a segment
// the program maps read-only.
int FindRelocations(dl_phdr_info* info, size_t, void* data) {
    Range* r = static_cast<Range*>(data);
    const ElfW(Dyn)* dyn = nullptr;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        if (info->dlpi_phdr[i].p_type == PT_DYNAMIC) {
            dyn = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
        }
    }
    if (!dyn) {
        return 1;
    }
    uintptr_t table = 0, size = 0;
    for (; dyn->d_tag != DT_NULL; dyn++) {
        if (dyn->d_tag == DT_RELA) {
            table = dyn->d_un.d_ptr;
        } else if (dyn->d_tag == DT_RELASZ) {
            size = dyn->d_un.d_val;
        }
    }
    if (!table || !size) {
        return 1;
    }
    // glibc's loader rewrites the entry into an address; a loader that
    // leaves the link-time offset gets it added here.
    if (table < info->dlpi_addr) {
        table += info->dlpi_addr;
    }
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        uintptr_t lo = info->dlpi_addr + ph.p_vaddr, hi = lo + ph.p_filesz;
        if (ph.p_type == PT_LOAD && !(ph.p_flags & PF_W) && table >= lo && table + size <= hi) {
            r->from = table;
            r->to = table + size;
        }
    }
    return 1;
}

}  // namespace

void ReleaseRelocations() {
    Range r;
    dl_iterate_phdr(FindRelocations, &r);
    long page = sysconf(_SC_PAGESIZE);
    if (!r.to || page <= 0) {
        return;
    }
    // Only pages the table fills whole: its neighbours share the others.
    uintptr_t from = (r.from + page - 1) & ~(uintptr_t)(page - 1);
    uintptr_t to = r.to & ~(uintptr_t)(page - 1);
    if (to > from) {
        madvise((void*)from, to - from, MADV_DONTNEED);
    }
}

}  // namespace startup_memory
