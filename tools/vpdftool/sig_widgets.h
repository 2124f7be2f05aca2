// The signature fields of a PDF straight from its page tree and its form,
// for the verification fuzz target, which needs no engine (the viewer, and
// the verify command with it, find them page by page as the engine loads
// the pages, and the rest in the form).
#pragma once

#include "seal/pdf-sigfields.h"
#include "seal/pdf-verify.h"

#include <vector>

#include <mupdf/pdf.h>

namespace sigwidgets {

// One bit per object number: each indirect object is taken once.
struct SeenSet {
    unsigned char* bits;
    int len;
};

// True when obj was seen before; marks it. Direct objects are never seen
// twice (they sit in one place of the file).
inline bool SeenBefore(SeenSet* seen, pdf_obj* obj, fz_context* ctx) {
    int num = pdf_is_indirect(ctx, obj) ? pdf_to_num(ctx, obj) : 0;
    if (num <= 0 || num >= seen->len) {
        return false;
    }
    unsigned char bit = (unsigned char)(1u << (num & 7));
    if (seen->bits[num >> 3] & bit) {
        return true;
    }
    seen->bits[num >> 3] |= bit;
    return false;
}

struct KidsLevel {
    pdf_obj* kids;
    int index;
};

inline void Append(fz_context* ctx, pdf_obj* obj, pdf_obj*** out, int* count, int* cap) {
    if (*count == *cap) {
        int grown = *cap ? 2 * *cap : 16;
        *out = (pdf_obj**)fz_realloc_array(ctx, *out, grown, pdf_obj*);
        *cap = grown;
    }
    (*out)[(*count)++] = pdf_keep_obj(ctx, obj);
}

// Appends each signature widget of one page dictionary; for a widget that
// the form lists under a signature field's /Kids (and that carries no field
// type of its own), that field. Marks the form's fields reached.
inline void CollectPageWidgets(fz_context* ctx,
                               pdf_obj* page,
                               SeenSet* seen,
                               const pdf_signature_form* form,
                               std::vector<bool>* reached,
                               pdf_obj*** out,
                               int* count,
                               int* cap) {
    pdf_obj* annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
    int n = pdf_is_array(ctx, annots) ? pdf_array_len(ctx, annots) : 0;
    for (int i = 0; i < n; i++) {
        pdf_obj* annot = pdf_array_get(ctx, annots, i);
        if (!pdf_is_dict(ctx, annot) || SeenBefore(seen, annot, ctx) ||
            !pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Widget))) {
            continue;
        }
        pdf_obj* ft = pdf_field_inherited(ctx, annot, PDF_NAME(FT));
        pdf_obj* obj = pdf_name_eq(ctx, ft, PDF_NAME(Sig)) ? annot
                       : ft                                ? nullptr
                                                           : pdf_signature_form_field_of(ctx, form, annot);
        if (!obj) {
            continue;
        }
        int at = pdf_signature_form_index_of(form, pdf_to_num(ctx, annot));
        if (at >= 0) {
            (*reached)[at] = true;
        }
        Append(ctx, obj, out, count, cap);
    }
}

}  // namespace sigwidgets

// The signature widgets of the pages in page order (for a widget the form
// holds apart from its field, the field), then the signed fields of the
// form that no page shows. Kept references; raises.
inline pdf_obj** pdf_load_signature_widgets(fz_context* ctx, pdf_document* doc, int* count) {
    pdf_signature_form form;
    pdf_load_signature_form(ctx, doc, &form);
    std::vector<bool> reached(form.fields.size(), false);
    *count = 0;
    int cap = 0;
    pdf_obj** out = nullptr;
    sigwidgets::SeenSet seen = {nullptr, 0};
    sigwidgets::KidsLevel* stack = nullptr;
    int depth = 0, stack_cap = 0;
    fz_var(out);
    fz_var(cap);
    fz_var(seen);
    fz_var(stack);
    fz_var(depth);
    fz_var(stack_cap);
    fz_try(ctx) {
        seen.len = pdf_xref_len(ctx, doc);
        seen.bits = (unsigned char*)fz_calloc(ctx, (size_t)seen.len / 8 + 1, 1);
        pdf_obj* root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
        pdf_obj* node = root;
        sigwidgets::SeenBefore(&seen, node, ctx);
        // Each indirect node is entered once, so the walk ends after as
        // many steps as the file holds kids, whatever a /Count claims, and
        // a tree that loops or lists a page again adds nothing.
        for (;;) {
            if (node) {
                pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
                if (pdf_is_array(ctx, kids)) {
                    if (depth == stack_cap) {
                        int grown = stack_cap ? 2 * stack_cap : 32;
                        stack = (sigwidgets::KidsLevel*)fz_realloc_array(ctx, stack, grown, sigwidgets::KidsLevel);
                        stack_cap = grown;
                    }
                    stack[depth].kids = kids;
                    stack[depth].index = 0;
                    depth++;
                } else if (pdf_is_dict(ctx, node)) {
                    sigwidgets::CollectPageWidgets(ctx, node, &seen, &form, &reached, &out, count, &cap);
                }
                node = nullptr;
            }
            if (depth == 0) {
                break;
            }
            sigwidgets::KidsLevel* top = &stack[depth - 1];
            if (top->index >= pdf_array_len(ctx, top->kids)) {
                depth--;
                continue;
            }
            pdf_obj* kid = pdf_array_get(ctx, top->kids, top->index++);
            if (pdf_is_dict(ctx, kid) && !sigwidgets::SeenBefore(&seen, kid, ctx)) {
                node = kid;
            }
        }
        for (size_t i = 0; i < form.fields.size(); i++) {
            if (!reached[i] && pdf_signature_form_field_signed(ctx, form.fields[i])) {
                sigwidgets::Append(ctx, form.fields[i], &out, count, &cap);
            }
        }
    }
    fz_always(ctx) {
        fz_free(ctx, stack);
        fz_free(ctx, seen.bits);
        pdf_drop_signature_form(ctx, &form);
    }
    fz_catch(ctx) {
        for (int i = 0; i < *count; i++) {
            pdf_drop_obj(ctx, out[i]);
        }
        fz_free(ctx, out);
        *count = 0;
        fz_rethrow(ctx);
    }
    return out;
}

