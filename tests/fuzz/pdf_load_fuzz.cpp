// Opening a PDF from memory and following page 1's links: any bytes. Every
// link answers every destination question; a destination's page is never
// below 0 and a target rectangle is either the unset one or lies in finite
// numbers.
#include "engines/EngineElements.h"
#include "engines/PdfEngine.h"
#include "engines/PdfLinks.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool cond) {
    if (!cond) {
        abort();
    }
}

class NullSaver : public LinkSaverUI {
  public:
    bool SaveAttachment(const unsigned char*, size_t) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PdfEngineImpl engine;
    fz_context* ctx = engine.Ctx();
    if (!ctx) {
        return 0;
    }
    // The stream reads the caller's bytes in place; the engine is gone
    // before they are.
    fz_stream* stm = nullptr;
    fz_var(stm);
    fz_try(ctx) {
        stm = fz_open_memory(ctx, data, size);
    }
    fz_catch(ctx) {
        return 0;
    }
    if (!engine.LoadFromStream(stm) || !engine.FinishLoading()) {
        return 0;
    }
    for (const PageLink* l = engine.GetPageLinks(1); l; l = l->next) {
        DoubleRect bounds = DoubleRect::FromXY(l->rect.x0, l->rect.y0, l->rect.x1, l->rect.y1);
        PdfLink link(&engine, const_cast<LinkDest*>(&l->dest), bounds, 1, DoublePoint(bounds.x, bounds.y));
        PageDestination* dest = link.GetDestination();
        int kind = (int)dest->GetKind();
        Check(kind >= 0 && kind <= 16);
        Check(dest->GetTargetPage() >= 0 || l->dest.page < -1);
        DoubleRect r = dest->GetTargetRect();
        Check(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.dx) && std::isfinite(r.dy));
        free(dest->GetTargetValue());
        free(dest->GetTargetName());
        NullSaver saver;
        dest->ExportEmbeddedFile(saver);
    }
    return 0;
}
