// The form's terminal fields, read as the engine reads them (see
// pdf-fields.h). Names and inherited entries follow /Parent, as the engine
// does when it names a field or reads its value; the tree is walked from
// the form's /Fields, as the engine does when it looks a field up, and the
// widgets the pages show add the fields /Fields does not reach, as the
// viewer shows and fills them.
//
// Every call that can raise sits inside one fz_try per field, so that no
// longjmp crosses the C++ frames that hold the model.

#include "seal/pdf-fields.h"

#include "seal/pdf-verify.h"

#include <cstring>
#include <set>

namespace {

constexpr int kMaxFields = 1 << 20;

// Whether a kid is a field of its own rather than a widget of its parent.
bool IsFieldNode(fz_context* ctx, pdf_obj* kid) {
    return pdf_dict_get(ctx, kid, PDF_NAME(T)) || pdf_dict_get(ctx, kid, PDF_NAME(V)) ||
           pdf_dict_get(ctx, kid, PDF_NAME(FT));
}

// An entry of a field or of the nearest field above it that has it,
// following /Parent (a loop or too long a chain ends the search), and the
// node that holds it.
pdf_obj* Inherited(fz_context* ctx, pdf_obj* node, pdf_obj* key, int* holder) {
    for (int depth = 0; node && depth <= PDF_FIELD_MAX_DEPTH; depth++) {
        pdf_obj* v = pdf_dict_get(ctx, node, key);
        if (v) {
            if (holder) {
                *holder = pdf_to_num(ctx, node);
            }
            return v;
        }
        node = pdf_dict_get(ctx, node, PDF_NAME(Parent));
    }
    return nullptr;
}

// The fully qualified name: the /T of the field and of every field above
// it through /Parent, outermost first; a node without /T adds no part.
std::string FullName(fz_context* ctx, pdf_obj* node) {
    std::vector<std::string> parts;
    std::set<int> seen;
    for (int depth = 0; node && depth <= PDF_FIELD_MAX_DEPTH; depth++) {
        int num = pdf_to_num(ctx, node);
        if (num && !seen.insert(num).second) {
            break;
        }
        pdf_obj* t = pdf_dict_get(ctx, node, PDF_NAME(T));
        if (pdf_is_string(ctx, t)) {
            parts.push_back(pdf_to_text_string(ctx, t));
        }
        node = pdf_dict_get(ctx, node, PDF_NAME(Parent));
    }
    std::string name;
    for (size_t i = parts.size(); i-- > 0;) {
        name += parts[i];
        if (i) {
            name += ".";
        }
    }
    return name;
}

struct Loader {
    fz_context* ctx;
    pdf_field_model* out;
    std::set<int> seen;

    void Walk(pdf_obj* list, int depth) {
        if (depth > PDF_FIELD_MAX_DEPTH) {
            out->truncated = true;
            return;
        }
        int n = pdf_array_len(ctx, list);
        for (int i = 0; i < n; i++) {
            if (out->fields.size() >= (size_t)kMaxFields) {
                out->truncated = true;
                return;
            }
            Node(pdf_array_get(ctx, list, i), depth);
        }
    }

    void Node(pdf_obj* node, int depth) {
        int num = pdf_to_num(ctx, node);
        if (num && !seen.insert(num).second) {
            out->truncated = true;  // listed twice, or a loop
            return;
        }
        bool ok = true;
        bool terminal = true;
        pdf_obj* kids = nullptr;
        pdf_field_entry e;
        fz_var(ok);
        fz_var(terminal);
        fz_var(kids);
        fz_try(ctx) {
            if (!pdf_is_dict(ctx, node)) {
                ok = false;
            } else {
                kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
                int nk = pdf_array_len(ctx, kids);
                for (int k = 0; k < nk && terminal; k++) {
                    if (IsFieldNode(ctx, pdf_array_get(ctx, kids, k))) {
                        terminal = false;
                    }
                }
            }
        }
        fz_catch(ctx) {
            ok = false;
        }
        if (!ok) {
            return;
        }
        if (!terminal) {
            Walk(kids, depth + 1);
            return;
        }
        if (!Terminal(node, kids, &e)) {
            out->truncated = true;
            return;
        }
        out->fields.push_back(std::move(e));
    }

    bool Terminal(pdf_obj* node, pdf_obj* kids, pdf_field_entry* e) {
        bool ok = true;
        fz_var(ok);
        fz_try(ctx) {
            e->obj = node;
            e->num = pdf_to_num(ctx, node);
            e->name = FullName(ctx, node);
            pdf_obj* ft = Inherited(ctx, node, PDF_NAME(FT), nullptr);
            e->type = pdf_is_name(ctx, ft) ? pdf_to_name(ctx, ft) : "";
            e->flags = pdf_to_int(ctx, Inherited(ctx, node, PDF_NAME(Ff), nullptr));
            e->v = Inherited(ctx, node, PDF_NAME(V), &e->holder);
            e->da = Inherited(ctx, node, PDF_NAME(DA), nullptr);
            e->opt = Inherited(ctx, node, PDF_NAME(Opt), nullptr);
            e->maxlen = Inherited(ctx, node, PDF_NAME(MaxLen), nullptr);
            int nk = pdf_array_len(ctx, kids);
            if (nk == 0) {
                e->widgets.push_back(e->num);
            }
            for (int k = 0; k < nk && k < 4096; k++) {
                e->widgets.push_back(pdf_to_num(ctx, pdf_array_get(ctx, kids, k)));
            }
        }
        fz_catch(ctx) {
            ok = false;
        }
        return ok;
    }
};

}  // namespace

void pdf_load_field_model(fz_context* ctx,
                          pdf_document* doc,
                          const std::vector<int>& page_annots,
                          pdf_field_model* out) {
    out->fields.clear();
    out->duplicates.clear();
    out->truncated = false;
    pdf_obj* list = nullptr;
    fz_var(list);
    fz_try(ctx) {
        list = pdf_dict_getl(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root), PDF_NAME(AcroForm), PDF_NAME(Fields),
                             nullptr);
    }
    fz_catch(ctx) {
        out->truncated = true;
        return;
    }
    Loader l{ctx, out, {}};
    l.Walk(list, 0);
    // Widgets on the pages that /Fields does not reach: the viewer shows
    // and fills each as the field its /Parent chain makes it.
    std::set<int> known;
    for (const pdf_field_entry& e : out->fields) {
        known.insert(e.widgets.begin(), e.widgets.end());
        known.insert(e.num);
    }
    for (int num : page_annots) {
        if (out->fields.size() >= (size_t)kMaxFields) {
            out->truncated = true;
            break;
        }
        if (!num || known.count(num)) {
            continue;
        }
        pdf_obj* field = nullptr;
        pdf_obj* kids = nullptr;
        bool ok = true;
        fz_var(field);
        fz_var(kids);
        fz_var(ok);
        fz_try(ctx) {
            pdf_obj* widget = pdf_load_object(ctx, doc, num);
            pdf_drop_obj(ctx, widget);  // the document's cache keeps it
            if (!pdf_name_eq(ctx, pdf_dict_get(ctx, widget, PDF_NAME(Subtype)), PDF_NAME(Widget))) {
                field = nullptr;
            } else {
                // A widget that is no field of its own is its parent's.
                field = widget;
                pdf_obj* parent = pdf_dict_get(ctx, widget, PDF_NAME(Parent));
                if (!IsFieldNode(ctx, widget) && pdf_is_dict(ctx, parent)) {
                    field = parent;
                }
                if (field != widget) {
                    kids = pdf_dict_get(ctx, field, PDF_NAME(Kids));
                }
            }
        }
        fz_catch(ctx) {
            ok = false;
        }
        if (!ok) {
            out->truncated = true;
            continue;
        }
        if (!field) {
            continue;
        }
        int fnum = pdf_to_num(ctx, field);
        if (fnum && known.count(fnum)) {
            continue;
        }
        pdf_field_entry e;
        if (!l.Terminal(field, kids, &e)) {
            out->truncated = true;
            continue;
        }
        known.insert(e.widgets.begin(), e.widgets.end());
        known.insert(num);
        known.insert(fnum);
        out->fields.push_back(std::move(e));
    }
    std::map<std::string, int> count;
    for (const pdf_field_entry& e : out->fields) {
        count[e.name]++;
    }
    for (auto& [name, n] : count) {
        if (n > 1) {
            out->duplicates[name] = n;
        }
    }
}

bool pdf_is_signature_value(fz_context* ctx, pdf_obj* v) {
    bool r = false;
    fz_var(r);
    fz_try(ctx) {
        r = pdf_is_dict(ctx, v) && pdf_is_array(ctx, pdf_dict_get(ctx, v, PDF_NAME(ByteRange))) &&
            pdf_array_len(ctx, pdf_dict_get(ctx, v, PDF_NAME(ByteRange))) >= 4 &&
            pdf_is_string(ctx, pdf_dict_get(ctx, v, PDF_NAME(Contents)));
    }
    fz_catch(ctx) {
        r = false;
    }
    return r;
}

bool pdf_field_name_under(const char* name, const char* lockName) {
    size_t nl = strlen(name), ll = strlen(lockName);
    if (ll > nl || strncmp(name, lockName, ll) != 0) {
        return false;
    }
    return name[ll] == 0 || (ll > 0 && name[ll] == '.');
}
