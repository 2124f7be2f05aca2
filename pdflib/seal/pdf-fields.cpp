// The form's fields as the viewer reads them (see pdf-fields.h): every
// name, type, flag and inherited entry is MuPDF's own reading, through the
// calls the viewer shows and fills fields with. This file only decides
// which objects are read: the widgets the pages list, and the terminal
// fields of /Fields that none of them reads.
//
// MuPDF guards its own /Parent walks (a loop or a chain too deep raises);
// what raises leaves the field out and the model incomplete. Every call
// that can raise sits inside one fz_try per field, so that no longjmp
// crosses the C++ frames that hold the model.

#include "seal/pdf-fields.h"

#include "seal/pdf-verify.h"

#include <cstring>
#include <set>

namespace {

constexpr int kMaxFields = 1 << 20;
// Nodes of /Fields looked at for fields that no widget on the pages reads.
constexpr int kMaxNodes = 1 << 21;
// Kids of one field listed as its widgets.
constexpr int kMaxWidgets = 4096;

// Whether a kid is a field of its own rather than a widget of its parent:
// it has a name, a value or a type of its own.
bool IsFieldNode(fz_context* ctx, pdf_obj* kid) {
    return pdf_dict_get(ctx, kid, PDF_NAME(T)) || pdf_dict_get(ctx, kid, PDF_NAME(V)) ||
           pdf_dict_get(ctx, kid, PDF_NAME(FT));
}


// A cap of the model met: the model is incomplete and says why.
void Capped(pdf_field_model* out) {
    out->truncated = true;
    out->bounded = true;
}

// Reads one field through MuPDF: `read` is the object the viewer reads
// (a widget, or a field no page shows; object number readNum, as a loaded
// object knows none), `field` the field it belongs to. False when MuPDF
// cannot read it. A field with more kids than are listed as its widgets
// marks the model capped. Raises nothing.
bool ReadField(fz_context* ctx, pdf_obj* read, int readNum, pdf_obj* field, pdf_field_entry* e,
               pdf_field_model* out) {
    bool ok = true;
    char* name = nullptr;
    fz_var(ok);
    fz_var(name);
    fz_try(ctx) {
        e->obj = field;
        e->num = field == read ? readNum : pdf_to_num(ctx, field);
        name = pdf_field_name_bounded(ctx, read);
        e->name = name ? name : "";
        e->type = pdf_field_type(ctx, read);
        e->flags = pdf_field_flags(ctx, read);
        pdf_obj* ft = pdf_dict_get_inheritable(ctx, read, PDF_NAME(FT));
        e->ft = pdf_is_name(ctx, ft) ? pdf_to_name(ctx, ft) : "";
        e->v = pdf_dict_get_inheritable(ctx, read, PDF_NAME(V));
        // A value held in a stream is compared as an object only: reading
        // it as text is left to the viewer, which may rewrite it. So is a
        // signature's, a dictionary with no text: reading it would parse
        // its /Contents in every revision the form is read from.
        if (e->type != PDF_WIDGET_TYPE_SIGNATURE && !pdf_is_stream(ctx, e->v)) {
            const char* value = pdf_field_value(ctx, read);
            e->value = value ? value : "";
        }
        e->da = pdf_dict_get_inheritable(ctx, read, PDF_NAME(DA));
        e->opt = pdf_dict_get_inheritable(ctx, read, PDF_NAME(Opt));
        e->maxlen = pdf_dict_get_inheritable(ctx, read, PDF_NAME(MaxLen));
        // The node whose /V MuPDF read: MuPDF has walked this chain
        // already, so it ends; the bound only keeps the walk short.
        if (e->v) {
            pdf_obj* node = read;
            for (int depth = 0; node && depth < 4096; depth++) {
                if (pdf_dict_get(ctx, node, PDF_NAME(V))) {
                    e->holder = node == read ? readNum : pdf_to_num(ctx, node);
                    break;
                }
                node = pdf_dict_get(ctx, node, PDF_NAME(Parent));
            }
        }
        // Its widgets: a field read through itself is its own widget
        // unless it has kids; a widget's field has the kids that are no
        // fields of their own.
        pdf_obj* kids = pdf_dict_get(ctx, field, PDF_NAME(Kids));
        int nk = pdf_array_len(ctx, kids);
        if (nk > kMaxWidgets) {
            Capped(out);
        }
        for (int k = 0; k < nk && k < kMaxWidgets; k++) {
            pdf_obj* kid = pdf_array_get(ctx, kids, k);
            if (field == read || !IsFieldNode(ctx, kid)) {
                e->widgets.push_back(pdf_to_num(ctx, kid));
            }
        }
        if (e->widgets.empty()) {
            e->widgets.push_back(readNum);
        }
    }
    fz_always(ctx) {
        fz_free(ctx, name);
    }
    fz_catch(ctx) {
        ok = false;
    }
    return ok;
}

// The terminal fields of /Fields that no widget read from the pages
// reads: a field none of whose kids is a field of its own, read through
// itself. A loop, too deep a tree or too many nodes ends the search and
// leaves the model incomplete.
struct FormWalk {
    fz_context* ctx;
    pdf_field_model* out;
    std::set<int>* known;
    const pdf_field_reuse* reuse;
    std::set<int> seen;
    int nodes = 0;

    void List(pdf_obj* list, int depth) {
        if (depth > PDF_FIELD_MAX_DEPTH) {
            out->truncated = true;
            return;
        }
        int n = pdf_array_len(ctx, list);
        for (int i = 0; i < n; i++) {
            if (out->fields.size() >= (size_t)kMaxFields || ++nodes > kMaxNodes) {
                Capped(out);
                return;
            }
            Node(pdf_array_get(ctx, list, i), depth);
        }
    }

    // An entry read elsewhere that stands for field num: one read from
    // /Fields through the field itself, whose widgets are all its kids.
    const pdf_field_entry* Reused(int num) {
        const pdf_field_entry* e = num && reuse ? (*reuse)(num) : nullptr;
        if (!e || !e->from_fields || e->num != num || e->widgets.size() >= (size_t)kMaxWidgets) {
            return nullptr;
        }
        for (int w : e->widgets) {
            if (w <= 0) {
                return nullptr;
            }
        }
        return e;
    }

    void Node(pdf_obj* node, int depth) {
        int num = pdf_to_num(ctx, node);
        if (num && !seen.insert(num).second) {
            out->truncated = true;  // listed twice, or a loop
            return;
        }
        if (const pdf_field_entry* e = Reused(num)) {
            // A terminal field as it was read elsewhere: its widgets are
            // its kids (or itself), as reading it here would find them.
            bool read = known->count(num) != 0;
            for (int w : e->widgets) {
                read = read || known->count(w);
            }
            if (!read) {
                known->insert(e->widgets.begin(), e->widgets.end());
                out->fields.push_back(*e);
            }
            return;
        }
        bool ok = true;
        bool terminal = true;
        bool read = false;  // a widget on the pages reads this field
        pdf_obj* kids = nullptr;
        fz_var(ok);
        fz_var(terminal);
        fz_var(read);
        fz_var(kids);
        fz_try(ctx) {
            if (!pdf_is_dict(ctx, node)) {
                ok = false;
            } else {
                read = num && known->count(num);
                kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
                int nk = pdf_array_len(ctx, kids);
                for (int k = 0; k < nk && terminal; k++) {
                    pdf_obj* kid = pdf_array_get(ctx, kids, k);
                    if (IsFieldNode(ctx, kid)) {
                        terminal = false;
                    } else if (int kn = pdf_to_num(ctx, kid); kn && known->count(kn)) {
                        read = true;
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
            List(kids, depth + 1);
            return;
        }
        if (read) {
            return;
        }
        pdf_field_entry e;
        if (!ReadField(ctx, node, num, node, &e, out)) {
            out->truncated = true;
            return;
        }
        e.from_fields = true;
        known->insert(e.widgets.begin(), e.widgets.end());
        out->fields.push_back(std::move(e));
    }
};

// Widgets that are no field of their own and name no parent, with their
// object numbers: MuPDF reads no field through them, the field that lists
// one under /Kids is read from /Fields; one that no field lists is read
// last.
using LoneWidgets = std::vector<std::pair<int, pdf_obj*>>;

// The widgets the pages show, each read as the viewer reads it. `known`
// receives the widgets and fields read.
void ReadPageWidgets(fz_context* ctx,
                     pdf_document* doc,
                     const std::vector<int>& page_annots,
                     pdf_field_model* out,
                     std::set<int>* known,
                     LoneWidgets* lone) {
    for (int num : page_annots) {
        if (out->fields.size() >= (size_t)kMaxFields) {
            Capped(out);
            break;
        }
        if (!num || known->count(num)) {
            continue;
        }
        pdf_obj* widget = nullptr;
        pdf_obj* field = nullptr;
        bool ok = true;
        fz_var(widget);
        fz_var(field);
        fz_var(ok);
        fz_try(ctx) {
            widget = pdf_load_object(ctx, doc, num);
            pdf_drop_obj(ctx, widget);  // the document's cache keeps it
            if (pdf_name_eq(ctx, pdf_dict_get(ctx, widget, PDF_NAME(Subtype)), PDF_NAME(Widget))) {
                // A widget that is no field of its own is its parent's.
                field = widget;
                pdf_obj* parent = pdf_dict_get(ctx, widget, PDF_NAME(Parent));
                if (!IsFieldNode(ctx, widget) && pdf_is_dict(ctx, parent)) {
                    field = parent;
                } else if (!IsFieldNode(ctx, widget) && !parent) {
                    lone->emplace_back(num, widget);
                    field = nullptr;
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
        int fnum = field == widget ? num : pdf_to_num(ctx, field);
        known->insert(num);
        if (fnum && known->count(fnum) && fnum != num) {
            continue;  // another widget of a field read already
        }
        pdf_field_entry e;
        if (!ReadField(ctx, widget, num, field, &e, out)) {
            out->truncated = true;
            continue;
        }
        known->insert(e.widgets.begin(), e.widgets.end());
        known->insert(fnum);
        out->fields.push_back(std::move(e));
    }
}

// The form's /Fields; null, with the model incomplete, when it cannot be
// read.
pdf_obj* FormFields(fz_context* ctx, pdf_document* doc, pdf_field_model* out) {
    pdf_obj* list = nullptr;
    fz_var(list);
    fz_try(ctx) {
        list = pdf_dict_getl(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root), PDF_NAME(AcroForm), PDF_NAME(Fields),
                             nullptr);
    }
    fz_catch(ctx) {
        out->truncated = true;
        list = nullptr;
    }
    return list;
}

// The lone widgets that no field of /Fields lists, each read as a field
// of its own.
void ReadLoneWidgets(fz_context* ctx, const LoneWidgets& lone, pdf_field_model* out, std::set<int>* known) {
    for (const auto& [num, widget] : lone) {
        if (known->count(num)) {
            continue;
        }
        if (out->fields.size() >= (size_t)kMaxFields) {
            Capped(out);
            break;
        }
        pdf_field_entry e;
        if (!ReadField(ctx, widget, num, widget, &e, out)) {
            out->truncated = true;
            continue;
        }
        known->insert(num);
        out->fields.push_back(std::move(e));
    }
}

// The names more than one field of the model carries, with their counts.
void CountDuplicates(pdf_field_model* out) {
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

}  // namespace

void pdf_load_field_model(fz_context* ctx,
                          pdf_document* doc,
                          const std::vector<int>& page_annots,
                          pdf_field_model* out,
                          const pdf_field_reuse* reuse) {
    out->fields.clear();
    out->duplicates.clear();
    out->truncated = false;
    out->bounded = false;
    std::set<int> known;  // widgets and fields read
    LoneWidgets lone;
    ReadPageWidgets(ctx, doc, page_annots, out, &known, &lone);
    // The fields of the form that none of those widgets reads.
    FormWalk w{ctx, out, &known, reuse, {}, 0};
    w.List(FormFields(ctx, doc, out), 0);
    ReadLoneWidgets(ctx, lone, out, &known);
    CountDuplicates(out);
}

char* pdf_field_name_bounded(fz_context* ctx, pdf_obj* field) {
    // Parents MuPDF is asked to name a field through.
    constexpr int kMaxNameChain = 1024;
    pdf_obj* up = field;
    for (int depth = 0; up; depth++) {
        if (depth > kMaxNameChain) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "too long a chain of field parents");
        }
        up = pdf_dict_get(ctx, up, PDF_NAME(Parent));
    }
    return pdf_field_name(ctx, field);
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
