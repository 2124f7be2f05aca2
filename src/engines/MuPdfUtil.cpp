#include "engines/MuPdfUtil.h"

#include "fonts/pdf-system-fonts.h"

#include <atomic>

static void LockContext(void* user, int lockNo) {
    (void)lockNo;
    ContextLock* lock = static_cast<ContextLock*>(user);
    if (!lock->try_lock()) {
        lock->lock();
    }
}

static void UnlockContext(void* user, int lockNo) {
    (void)lockNo;
    static_cast<ContextLock*>(user)->unlock();
}

fz_locks_context MakeFzLocks(ContextLock* lock) {
    fz_locks_context locks;
    locks.user = lock;
    locks.lock = LockContext;
    locks.unlock = UnlockContext;
    return locks;
}

FzContexts::FzContexts(ContextLock* lock, size_t maxStore) : locks(MakeFzLocks(lock)) {
    base = fz_new_context(nullptr, &locks, maxStore);
    // Non-embedded fonts come from the installed fonts; the clones share the
    // font context and so the hooks.
    if (base) {
        pdf_install_system_fonts(base);
    }
    baseThread = std::this_thread::get_id();
}

FzContexts::~FzContexts() {
    for (auto& c : clones) {
        fz_drop_context(c.second);
    }
    fz_drop_context(base);
}

fz_context* FzContexts::Get() {
    if (!base) {
        return nullptr;
    }
    std::thread::id self = std::this_thread::get_id();
    if (self == baseThread) {
        return base;
    }
    std::lock_guard<std::mutex> guard(clonesLock);
    for (auto& c : clones) {
        if (c.first == self) {
            return c.second;
        }
    }
    fz_context* clone = fz_clone_context(base);
    if (clone) {
        clones.emplace_back(self, clone);
    }
    return clone;
}

void FitzAbortCookie::RequestAbort() {
    // Another thread sets the flag while MuPDF reads it.
    std::atomic_ref<int>(cookie.abort).store(1);
}

void EngineWarn(fz_context* ctx, const char* msg) {
    if (ctx) {
        fz_warn(ctx, "%s", msg);
    }
}

void InitVisitedNodes(fz_context* ctx, pdf_document* doc, VisitedNodes* v) {
    int len = pdf_xref_len(ctx, doc);
    v->bits = (unsigned char*)fz_calloc(ctx, (size_t)len / 8 + 1, 1);
    v->len = len;
}

bool FirstVisit(fz_context* ctx, VisitedNodes* v, pdf_obj* node) {
    int num = pdf_is_indirect(ctx, node) ? pdf_to_num(ctx, node) : 0;
    if (num <= 0 || num >= v->len || !v->bits) {
        return true;
    }
    unsigned char bit = (unsigned char)(1u << (num & 7));
    if (v->bits[num >> 3] & bit) {
        return false;
    }
    v->bits[num >> 3] |= bit;
    return true;
}

void DropVisitedNodes(fz_context* ctx, VisitedNodes* v) {
    fz_free(ctx, v->bits);
    v->bits = nullptr;
    v->len = 0;
}
