/*
 * Collects a document's signature fields from the /AcroForm /Fields tree into a
 * pdf_signature_form. Each field whose type, own or inherited, is Sig and that has a widget gets
 * three entries at one shared index: the kept field object, its widgets' object numbers and the
 * page of its first widget that has one. The tree is walked with an explicit stack, bounded by
 * PDF_FIELD_MAX_DEPTH and guarded against repeats by object number. Two maps then index the
 * entries by field number and by widget number for the lookups. pdf_drop_signature_form releases
 * what loading kept.
 */
#include "seal/pdf-sigfields.h"

#include "seal/pdf-verify.h"

#include <unordered_set>

namespace {

// One level of the walk: a /Kids array, the next index to read in it, and its depth below /Fields.
struct FormLevel {
    pdf_obj* kids;
    int index;
    int depth;
    bool sig;  // the field type Sig, inherited along the walk
};

// The widget's /P when it is a dictionary, otherwise null.
pdf_obj* PageOf(fz_context* ctx, pdf_obj* widget) {
    pdf_obj* page = pdf_dict_get(ctx, widget, PDF_NAME(P));
    return pdf_is_dict(ctx, page) ? page : nullptr;
}

}  // namespace

void pdf_load_signature_form(fz_context* ctx, pdf_document* doc, pdf_signature_form* form) {
    // Declared out here: MuPDF raises by longjmp, which must not skip a
    // destructor.
    std::vector<FormLevel> stack;
    std::unordered_set<int> seen;
    std::vector<int> nums;
    fz_try(ctx) {
        pdf_obj* fields = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm/Fields");
        if (pdf_is_array(ctx, fields)) {
            stack.push_back({fields, 0, 0, false});
        }
        while (!stack.empty()) {
            FormLevel& level = stack.back();
            if (level.index >= pdf_array_len(ctx, level.kids)) {
                stack.pop_back();
                continue;
            }
            pdf_obj* node = pdf_array_get(ctx, level.kids, level.index++);
            // Copied out because the push_back below may reallocate the stack and leave `level`
            // dangling.
            const int depth = level.depth;
            const bool inherited = level.sig;
            // Below the top a kid without a name is a widget of the field
            // above it, which took it already.
            if (!pdf_is_dict(ctx, node) || (depth > 0 && !pdf_dict_get(ctx, node, PDF_NAME(T)))) {
                continue;
            }
            const int num = pdf_to_num(ctx, node);
            // Direct objects (number 0) cannot be told apart, so they are never deduplicated.
            if (num > 0 && !seen.insert(num).second) {
                continue;  // a form that lists a field twice, or loops
            }
            pdf_obj* ft = pdf_dict_get(ctx, node, PDF_NAME(FT));
            // An own /FT decides even against a Sig parent. Without one, a Sig passed down the
            // stack or an inherited /FT counts.
            const bool sig = ft ? pdf_name_eq(ctx, ft, PDF_NAME(Sig))
                                : inherited || pdf_name_eq(ctx, pdf_field_inherited(ctx, node, PDF_NAME(FT)),
                                                           PDF_NAME(Sig));
            pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
            const int n = pdf_is_array(ctx, kids) ? pdf_array_len(ctx, kids) : 0;
            if (sig) {
                nums.clear();
                pdf_obj* page = nullptr;
                // A kid with /T is a child field, not a widget. A field whose kids are all fields
                // gets no entry here, though its kids are still walked.
                bool widgets = n == 0;
                if (n == 0) {
                    // Field and widget in one object.
                    if (num > 0) {
                        nums.push_back(num);
                    }
                    page = PageOf(ctx, node);
                }
                for (int k = 0; k < n; k++) {
                    pdf_obj* kid = pdf_array_get(ctx, kids, k);
                    if (!pdf_is_dict(ctx, kid) || pdf_dict_get(ctx, kid, PDF_NAME(T))) {
                        continue;
                    }
                    widgets = true;
                    if (pdf_to_num(ctx, kid) > 0) {
                        nums.push_back(pdf_to_num(ctx, kid));
                    }
                    if (!page) {
                        page = PageOf(ctx, kid);
                    }
                }
                if (widgets) {
                    // Entries are pushed as null and only then filled with kept objects, so every
                    // kept object sits in a vector that pdf_drop_signature_form drops.
                    form->fields.push_back(nullptr);
                    form->widgets.push_back(nums);
                    form->pages.push_back(nullptr);
                    form->fields.back() = pdf_keep_obj(ctx, node);
                    form->pages.back() = pdf_keep_obj(ctx, page);
                }
            }
            // Kids at the depth limit are not walked.
            if (n > 0 && depth + 1 < PDF_FIELD_MAX_DEPTH) {
                stack.push_back({kids, 0, depth + 1, sig});
            }
        }
    }
    // The fields collected before the error stay and are indexed below.
    fz_catch(ctx) {
        fz_warn(ctx, "Couldn't read the form's signature fields: %s", fz_caught_message(ctx));
    }
    // On duplicate numbers, emplace keeps the first index.
    for (size_t i = 0; i < form->fields.size(); i++) {
        int num = pdf_to_num(ctx, form->fields[i]);
        if (num > 0) {
            form->by_field.emplace(num, i);
        }
        for (int w : form->widgets[i]) {
            form->by_widget.emplace(w, i);
        }
    }
}

void pdf_drop_signature_form(fz_context* ctx, pdf_signature_form* form) {
    for (pdf_obj* o : form->fields) {
        pdf_drop_obj(ctx, o);
    }
    for (pdf_obj* o : form->pages) {
        pdf_drop_obj(ctx, o);
    }
    form->fields.clear();
    form->widgets.clear();
    form->pages.clear();
    form->by_widget.clear();
    form->by_field.clear();
}

pdf_obj* pdf_signature_form_field_of(fz_context* ctx, const pdf_signature_form* form, pdf_obj* widget) {
    int num = pdf_to_num(ctx, widget);
    // Numbers of zero or below, direct objects, are never looked up.
    auto it = num > 0 ? form->by_widget.find(num) : form->by_widget.end();
    return it == form->by_widget.end() ? nullptr : form->fields[it->second];
}

int pdf_signature_form_index_of(const pdf_signature_form* form, int num) {
    if (num <= 0) {
        return -1;
    }
    // Widget numbers are tried first, so an object that is both field and widget finds its index
    // either way.
    auto it = form->by_widget.find(num);
    if (it != form->by_widget.end()) {
        return (int)it->second;
    }
    it = form->by_field.find(num);
    return it == form->by_field.end() ? -1 : (int)it->second;
}

bool pdf_signature_form_field_signed(fz_context* ctx, pdf_obj* field) {
    bool signed_ = false;
    // Keeps signed_ valid across the longjmp a raise makes.
    fz_var(signed_);
    fz_try(ctx) {
        // Signed means the field's /V, own or inherited, is a dictionary. An error reading it
        // counts as unsigned.
        signed_ = pdf_is_dict(ctx, pdf_field_inherited(ctx, field, PDF_NAME(V)));
    }
    fz_catch(ctx) {
        signed_ = false;
    }
    return signed_;
}
