// The nesting check in front of MuPDF's function loader.
//
// MuPDF raises errors with longjmp: nothing here holds a C++ object with a
// destructor across its try blocks.

#include "functions/pdf-function-check.h"

// The link step renames MuPDF's own calls to pdf_load_function to the
// wrapper below, and its calls to __real_pdf_load_function to MuPDF's.
extern "C" pdf_function* __real_pdf_load_function(fz_context* ctx, pdf_obj* ref, int in, int out);
extern "C" pdf_function* __wrap_pdf_load_function(fz_context* ctx, pdf_obj* ref, int in, int out);

namespace {

// What the check found for one function object, kept in the store under
// it: for a calculator function wherever it is used, for another function
// as the function a shading or colour space names itself (a part of a
// stitching function may lie at any depth).
struct NestingVerdict {
    fz_storable storable;
    int ok;
};

void DropVerdict(fz_context* ctx, fz_storable* s) {
    fz_free(ctx, s);
}

// 1 within the limits, 0 not, -1 not known.
int KnownVerdict(fz_context* ctx, pdf_obj* obj) {
    if (!pdf_is_indirect(ctx, obj)) {
        return -1;
    }
    NestingVerdict* v = (NestingVerdict*)pdf_find_item(ctx, DropVerdict, obj);
    if (!v) {
        return -1;
    }
    int ok = v->ok;
    fz_drop_storable(ctx, &v->storable);
    return ok;
}

void KeepVerdict(fz_context* ctx, pdf_obj* obj, bool ok) {
    if (!pdf_is_indirect(ctx, obj)) {
        return;
    }
    NestingVerdict* v = nullptr;
    fz_var(v);
    fz_try(ctx) {
        v = fz_malloc_struct(ctx, NestingVerdict);
        FZ_INIT_STORABLE(v, 1, DropVerdict);
        v->ok = ok;
        pdf_store_item(ctx, obj, v, sizeof(*v));
    }
    fz_always(ctx) {
        if (v) {
            fz_drop_storable(ctx, &v->storable);
        }
    }
    fz_catch(ctx) {
        // Not kept: worked out again next time.
    }
}

int ReadNesting(fz_context* ctx, fz_stream* stm, int limit) {
    int depth = 0, deepest = 0;
    for (;;) {
        int c = fz_read_byte(ctx, stm);
        if (c == EOF) {
            break;
        }
        if (c == '%') {
            // A comment runs to the end of its line. (Inside a string a "%"
            // is no comment, but MuPDF stops at the string before it
            // would nest any brace that follows.)
            while (c != EOF && c != '\n' && c != '\r') {
                c = fz_read_byte(ctx, stm);
            }
        } else if (c == '{') {
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > limit) {
                    break;
                }
            }
        } else if (c == '}') {
            // The brace that closes the outermost block ends the function
            // for MuPDF too.
            if (depth == 0 || --depth == 0) {
                break;
            }
        }
    }
    return deepest;
}

bool Within(fz_context* ctx, pdf_obj* obj, int depth, int* parts) {
    if (++*parts > kMaxFunctionParts) {
        return false;
    }
    int type = pdf_dict_get_int(ctx, obj, PDF_NAME(FunctionType));
    bool cacheable = type == 4 || depth == 0;
    int known = cacheable ? KnownVerdict(ctx, obj) : -1;
    if (known >= 0) {
        return known == 1;
    }
    bool ok = true;
    if (type == 4 && pdf_is_stream(ctx, obj)) {
        ok = pdf_calculator_nesting(ctx, obj, kMaxCalculatorNesting) <= kMaxCalculatorNesting;
    } else if (type == 3) {
        // The parts of a stitching function at depth d lie at d + 1.
        pdf_obj* list = pdf_dict_get(ctx, obj, PDF_NAME(Functions));
        int n = pdf_array_len(ctx, list);
        if (n > 0 && depth >= kMaxStitchingNesting) {
            ok = false;
        }
        for (int i = 0; ok && i < n; i++) {
            ok = Within(ctx, pdf_array_get(ctx, list, i), depth + 1, parts);
        }
    }
    if (cacheable) {
        KeepVerdict(ctx, obj, ok);
    }
    return ok;
}

}  // namespace

int pdf_calculator_nesting(fz_context* ctx, pdf_obj* stream, int limit) {
    fz_stream* stm = pdf_open_stream(ctx, stream);
    int deepest = 0;
    fz_var(deepest);
    fz_try(ctx) {
        deepest = ReadNesting(ctx, stm, limit);
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, stm);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    return deepest;
}

bool pdf_function_nesting_ok(fz_context* ctx, pdf_obj* obj) {
    int parts = 0;
    return Within(ctx, obj, 0, &parts);
}

pdf_function* __wrap_pdf_load_function(fz_context* ctx, pdf_obj* ref, int in, int out) {
    if (!pdf_function_nesting_ok(ctx, ref)) {
        fz_warn(ctx, "function %d nests too deeply; what uses it is not drawn", pdf_to_num(ctx, ref));
        fz_throw(ctx, FZ_ERROR_SYNTAX, "function nested too deeply");
    }
    return __real_pdf_load_function(ctx, ref, in, out);
}
