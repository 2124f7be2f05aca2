// What an object stream's dictionary says of the objects it holds.
#include "seal/pdf-object-stream.h"

void pdf_object_stream_header(fz_context* ctx, pdf_document* doc, int stm, int64_t* count, int64_t* first) {
    *count = 0;
    *first = 0;
    if (stm <= 0 || stm >= pdf_xref_len(ctx, doc)) {
        return;
    }
    pdf_obj* dict = pdf_load_object(ctx, doc, stm);
    // pdf_dict_get_int reads a missing or non-numeric /N or /First as 0, the same value the caller
    // gets for an out-of-range number.
    fz_try(ctx) {
        *count = pdf_dict_get_int(ctx, dict, PDF_NAME(N));
        *first = pdf_dict_get_int(ctx, dict, PDF_NAME(First));
    }
    // The dictionary is dropped even when a read raised, so its reference is always released
    // before the error reaches the caller.
    fz_always(ctx) {
        pdf_drop_obj(ctx, dict);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}
