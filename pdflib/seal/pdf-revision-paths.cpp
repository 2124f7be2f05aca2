// The paths to a difference: the trailer, the catalog, the form, the
// pages and their annotations. What differs on them is handed to the
// rules table (pdf-revision-table.cpp), which decides it.

#include "seal/pdf-revision-compare.h"

namespace pdf_revision_compare {

bool Comparer::IsWidget(pdf_obj* annot) {
    return pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Widget));
}

bool Comparer::IsSignatureField(pdf_obj* field) {
    return pdf_name_eq(ctx, pdf_field_inherited(ctx, R(field), PDF_NAME(FT)), PDF_NAME(Sig));
}

// What shows a widget the newer revision added: a signature's, when its
// field is one or when a new signature field holds it (a field may list
// its widget under /Kids without the widget naming it as /Parent, as
// other readers accept).
Comparer::Owner Comparer::NewWidgetOwner(pdf_obj* widget, int num) {
    return (num && newSignatureWidgets.count(num)) || IsSignatureField(widget) ? Owner::SignatureWidget : Owner::Widget;
}

void Comparer::JudgeCatalog(pdf_obj* a, pdf_obj* b) {
    ForEachKey(a, b, [&](const char* key, pdf_obj* va, pdf_obj* vb) {
        if (!strcmp(key, "Pages")) {
            return;  // by their own rule
        }
        if (!strcmp(key, "DSS")) {
            if (!SameTopStrict(va, vb)) {
                Differ(Difference{Owner::Document, Output::Validation, key}, "the catalog's /%s", key);
            }
            return;
        }
        if (!strcmp(key, "Metadata")) {
            JudgeMetadata(va, vb);
            return;
        }
        if (!strcmp(key, "Extensions") || !strcmp(key, "Version")) {
            if (!SameTopStrict(va, vb)) {
                Differ(Difference{Owner::Document, Output::Information, key}, "the catalog's /%s", key);
            }
            return;
        }
        if (!strcmp(key, "AcroForm")) {
            JudgeForm(va, vb);
            return;
        }
        // What the catalog holds is compared by value whatever else
        // lists it: the optional-content configuration decides what
        // the pages show, even where an annotation list names it too.
        // The structure tree only names the annotations it tags.
        bool same = !strcmp(key, "StructTreeRoot") ? SameTopStructure(va, vb) : SameTopStrict(va, vb);
        if (!same) {
            Differ(Difference{Owner::Document, Output::Entry, key}, "the catalog's /%s", key);
        }
    });
}

// The trailer's own entries beyond those that make up the file (its
// catalog, cross-reference, encryption, identifiers and document
// information): no reader acts on them, and writers keep or drop
// them, but what both revisions name there is a path to its objects
// that allows no change. An appearance a form fill rewrites in place
// may not be reachable from here too.
void Comparer::JudgeTrailer(pdf_obj* a, pdf_obj* b, pdf_obj* oroot, pdf_obj* nroot) {
    static const char* const kFileKeys[] = {"Root",   "Info",    "Encrypt",     "ID", "Size",
                                            "Prev",   "XRefStm", "Type",        "W",  "Index",
                                            "Length", "Filter",  "DecodeParms", "DL", nullptr};
    JudgeInfo(pdf_dict_get(ctx, a, PDF_NAME(Info)), pdf_dict_get(ctx, b, PDF_NAME(Info)));
    int len = pdf_dict_len(ctx, b);
    for (int k = 0; k < len && !Done(); k++) {
        const char* key = NameOf(ctx, pdf_dict_get_key(ctx, b, k));
        pdf_obj* va = pdf_dict_gets(ctx, a, key);
        pdf_obj* vb = pdf_dict_get_val(ctx, b, k);
        if (KeyIn(key, kFileKeys) || !va) {
            continue;
        }
        // The catalog named again is judged by its own rules.
        if ((Num(va) && Num(va) == Num(oroot)) || (Num(vb) && Num(vb) == Num(nroot))) {
            continue;
        }
        if (!SameTopStrict(va, vb)) {
            Differ(Difference{Owner::Document, Output::Entry, key}, "what the trailer's /%s names", key);
        }
    }
}

// The document information, by entry: a signing revision may update what
// signers write there, the modification date and the producer. The rest
// (the title the window shows, the author, subject, creator and dates the
// properties show, the keywords, and any entry another reader may show)
// is the document's own: a change to it is a change of the document,
// whatever else lists it.
void Comparer::JudgeInfo(pdf_obj* a, pdf_obj* b) {
    static const char* const kSigners[] = {"ModDate", "Producer", nullptr};
    if (SameTopStrict(a, b)) {
        return;
    }
    pdf_obj* ra = R(a);
    pdf_obj* rb = R(b);
    if ((!IsNull(ra) && !pdf_is_dict(ctx, ra)) || (!IsNull(rb) && !pdf_is_dict(ctx, rb))) {
        Differ(Difference{Owner::Document, Output::Entry, "Info"}, "the document information");
        return;
    }
    ForEachKey(ra, rb, [&](const char* key, pdf_obj* va, pdf_obj* vb) {
        if (SameTopStrict(va, vb)) {
            return;
        }
        if (KeyIn(key, kSigners)) {
            Differ(Difference{Owner::Document, Output::Information, key}, "the document information's /%s", key);
        } else {
            Differ(Difference{Owner::Document, Output::Entry, key}, "the document information's /%.60s", key);
        }
    });
}

namespace {

// The XMP properties signers write when they save: the dates of the
// change and of the metadata, the document's and this version's
// identifiers, and the producer.
bool XmpSignersProperty(const std::string& name) {
    static const char* const kNames[] = {"ModifyDate",  "MetadataDate", "InstanceID",
                                         "DocumentID",  "Producer",     nullptr};
    size_t colon = name.find(':');
    std::string prefix = colon == std::string::npos ? std::string() : name.substr(0, colon);
    std::string local = colon == std::string::npos ? name : name.substr(colon + 1);
    if (!KeyIn(local.c_str(), kNames)) {
        return false;
    }
    if (local == "Producer") {
        return prefix == "pdf";
    }
    if (local == "InstanceID" || local == "DocumentID") {
        return prefix == "xmpMM" || prefix == "xapMM";
    }
    return prefix == "xmp" || prefix == "xap";
}

bool XmpContainer(const std::string& name) {
    return name == "x:xmpmeta" || name == "x:xapmeta" || name == "rdf:RDF" || name == "rdf:Description";
}

// The properties of an XMP packet as (property path, value) pairs in
// the packet's order: each text value and each attribute that is no
// namespace declaration, under the elements that hold it (the packet's
// wrappers left out). False where the tags do not pair.
bool XmpProperties(const char* s, size_t len, std::vector<std::pair<std::string, std::string>>* out) {
    std::vector<std::string> open;
    auto path = [&](const std::string& last) {
        std::string p;
        for (const std::string& e : open) {
            if (!XmpContainer(e)) {
                p += e + "/";
            }
        }
        return p + last;
    };
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t i = 0;
    while (i < len) {
        if (s[i] != '<') {
            size_t j = i;
            while (j < len && s[j] != '<') {
                j++;
            }
            size_t a = i, b = j;
            while (a < b && space(s[a])) {
                a++;
            }
            while (b > a && space(s[b - 1])) {
                b--;
            }
            if (b > a) {
                out->emplace_back(path(""), std::string(s + a, b - a));
            }
            i = j;
            continue;
        }
        if (len - i >= 4 && !memcmp(s + i, "<!--", 4)) {
            const char* end = (const char*)memmem(s + i, len - i, "-->", 3);
            if (!end) {
                return false;
            }
            i = (size_t)(end - s) + 3;
            continue;
        }
        size_t j = i + 1;
        char quote = 0;
        while (j < len && (quote || s[j] != '>')) {
            if (quote && s[j] == quote) {
                quote = 0;
            } else if (!quote && (s[j] == '"' || s[j] == '\'')) {
                quote = s[j];
            }
            j++;
        }
        if (j >= len) {
            return false;
        }
        std::string tag(s + i + 1, j - i - 1);
        i = j + 1;
        if (tag.empty() || tag[0] == '?' || tag[0] == '!') {
            continue;
        }
        if (tag[0] == '/') {
            std::string name = tag.substr(1);
            while (!name.empty() && space(name.back())) {
                name.pop_back();
            }
            if (open.empty() || open.back() != name) {
                return false;
            }
            open.pop_back();
            continue;
        }
        bool empty = tag.back() == '/';
        if (empty) {
            tag.pop_back();
        }
        size_t k = 0;
        while (k < tag.size() && !space(tag[k])) {
            k++;
        }
        std::string name = tag.substr(0, k);
        open.push_back(name);
        // Attributes: name="value" or name='value'.
        while (k < tag.size()) {
            while (k < tag.size() && space(tag[k])) {
                k++;
            }
            size_t n0 = k;
            while (k < tag.size() && tag[k] != '=' && !space(tag[k])) {
                k++;
            }
            std::string attr = tag.substr(n0, k - n0);
            while (k < tag.size() && (space(tag[k]) || tag[k] == '=')) {
                k++;
            }
            if (k >= tag.size() || (tag[k] != '"' && tag[k] != '\'')) {
                if (!attr.empty()) {
                    return false;
                }
                break;
            }
            char q = tag[k++];
            size_t v0 = k;
            while (k < tag.size() && tag[k] != q) {
                k++;
            }
            std::string value = tag.substr(v0, k - v0);
            k++;
            if (attr.compare(0, 5, "xmlns") == 0 || attr == "rdf:about") {
                continue;
            }
            out->emplace_back(path(attr), value);
        }
        if (empty) {
            open.pop_back();
        }
    }
    return open.empty();
}

}  // namespace

// The XMP properties of a metadata stream (null: none), without those
// signers write; false when it cannot be read as a packet.
bool Comparer::XmpOf(pdf_document* doc, pdf_obj* v, std::vector<std::pair<std::string, std::string>>* out) {
    if (IsNull(R(v))) {
        return true;
    }
    int num = Num(v);
    fz_buffer* buf = num ? LoadStream(ctx, doc, num, false) : nullptr;
    if (!buf) {
        return false;
    }
    unsigned char* data = nullptr;
    size_t len = fz_buffer_storage(ctx, buf, &data);
    std::vector<std::pair<std::string, std::string>> all;
    bool ok = XmpProperties((const char*)data, len, &all);
    fz_drop_buffer(ctx, buf);
    for (auto& p : all) {
        // The property is the first element under the wrappers (or the
        // attribute that stands for it).
        std::string property = p.first.substr(0, p.first.find('/'));
        if (!XmpSignersProperty(property)) {
            out->push_back(std::move(p));
        }
    }
    return ok;
}

// The catalog's metadata: the XMP dates, identifiers and producer that
// signers write may change in a signing revision; any other property (a
// title, an author, a description other readers show) is the document's
// own.
void Comparer::JudgeMetadata(pdf_obj* a, pdf_obj* b) {
    if (SameTopStrict(a, b)) {
        return;
    }
    std::vector<std::pair<std::string, std::string>> pa, pb;
    if (!XmpOf(o.doc, a, &pa) || !XmpOf(n.doc, b, &pb) || pa != pb) {
        Differ(Difference{Owner::Document, Output::Entry, "Metadata"}, "the catalog's /Metadata");
        return;
    }
    Differ(Difference{Owner::Document, Output::Information, "Metadata"}, "the catalog's /Metadata");
}

void Comparer::JudgeForm(pdf_obj* a, pdf_obj* b) {
    if (!IsNull(R(a)) && IsNull(R(b))) {
        Differ(Owner::Form, Output::Unlisted, "the form removed");
        return;
    }
    if (!SameTop(a, b)) {
        beyondValidation = true;
    }
    ForEachKey(a, b, [&](const char* key, pdf_obj* va, pdf_obj* vb) {
        if (!strcmp(key, "SigFlags")) {
            if (!SameTop(va, vb)) {
                Differ(Difference{Owner::Form, Output::Entry, key}, "the form's /%s", key);
            }
            return;
        }
        if (!strcmp(key, "DA")) {
            // Where the viewer draws fields from the form's /DA, a
            // change to it is a change to what the pages show.
            if (!SameTopStrict(va, vb)) {
                formDrawn = true;
                if (FieldsDrawnFromForm(a, b)) {
                    Differ(Difference{Owner::Form, Output::Entry, key},
                           "the form's /DA, from which its fields are drawn");
                }
            }
            return;
        }
        if (!strcmp(key, "DR")) {
            // Signing may add the resources its own appearance uses;
            // only what the fields drawn from the form use counts. By
            // value, whatever else lists them: a resource dictionary
            // that is also an annotation draws the fields all the same.
            if (!SameTopStrict(va, vb)) {
                formDrawn = true;
                if (FieldsDrawnFromForm(a, b) && !SameResourcesInUse(a, b, va, vb)) {
                    Differ(Difference{Owner::Form, Output::Entry, key},
                           "the form's /DR, from which its fields are drawn");
                }
            }
            return;
        }
        if (!strcmp(key, "Fields")) {
            JudgeList(va, vb, "the form's fields");
        } else if (!strcmp(key, "NeedAppearances")) {
            if (!SameTop(va, vb)) {
                // What the fields then draw is compared with what the
                // signed revision drew (JudgeDrawings).
                formDrawn = true;
                Differ(Difference{Owner::Form, Output::Entry, key}, "the form's /%s", key);
            }
        } else if (!SameTop(va, vb)) {
            Differ(Difference{Owner::Form, Output::Entry, key}, "the form's /%s", key);
        }
    });
}

// The form's default resources as the fields drawn from it use them:
// the fonts their /DA strings name (the form's own and the fields'),
// and every other kind of resource whole. Entries that name no kind of
// resource are not read as resources (the dictionary may play another
// role too, judged as such).
bool Comparer::SameResourcesInUse(pdf_obj* formA, pdf_obj* formB, pdf_obj* a, pdf_obj* b) {
    static const char* const kResourceKinds[] = {"Font",    "XObject",  "ExtGState",  "ColorSpace",
                                                 "Pattern", "Shading", "Properties", "ProcSet", nullptr};
    std::set<std::string> names;
    DaNames(pdf_dict_get(ctx, R(formA), PDF_NAME(DA)), &names);
    DaNames(pdf_dict_get(ctx, R(formB), PDF_NAME(DA)), &names);
    std::set<int> fields(o.fields.begin(), o.fields.end());
    fields.insert(o.identities.begin(), o.identities.end());
    for (int num : fields) {
        DaNames(pdf_dict_get(ctx, ObjectOf(o.doc, num), PDF_NAME(DA)), &names);
        DaNames(pdf_dict_get(ctx, ObjectOf(n.doc, num), PDF_NAME(DA)), &names);
    }
    bool same = true;
    ForEachKey(a, b, [&](const char* key, pdf_obj* va, pdf_obj* vb) {
        if (!same || !KeyIn(key, kResourceKinds)) {
            return;
        }
        if (strcmp(key, "Font") != 0) {
            same = SameTopStrict(va, vb);
            return;
        }
        for (const std::string& name : names) {
            if (!SameTopStrict(pdf_dict_gets(ctx, R(va), name.c_str()), pdf_dict_gets(ctx, R(vb), name.c_str()))) {
                same = false;
                return;
            }
        }
    });
    return same;
}

// The resource names a /DA string uses.
void Comparer::DaNames(pdf_obj* da, std::set<std::string>* names) {
    size_t len = 0;
    const char* s = pdf_is_string(ctx, da) ? pdf_to_string(ctx, da, &len) : nullptr;
    for (size_t i = 0; s && i < len; i++) {
        if (s[i] != '/') {
            continue;
        }
        size_t j = i + 1;
        while (j < len && !strchr(" \t\r\n\f/()<>[]{}%", s[j]) && s[j] != 0) {
            j++;
        }
        names->insert(std::string(s + i + 1, j - i - 1));
        i = j - 1;
    }
}

// Whether the viewer draws a field of the older revision from the
// form's /DA and /DR: when either revision asks for appearances to be
// made (/NeedAppearances), or a widget other than a signature's has no
// appearance of its own in either. Signature widgets are drawn from
// their own appearances only.
bool Comparer::FieldsDrawnFromForm(pdf_obj* a, pdf_obj* b) {
    if (pdf_to_bool(ctx, pdf_dict_gets(ctx, R(a), "NeedAppearances")) ||
        pdf_to_bool(ctx, pdf_dict_gets(ctx, R(b), "NeedAppearances"))) {
        return true;
    }
    for (int num : o.identities) {
        pdf_obj* wa = ObjectOf(o.doc, num);
        if (!IsWidget(wa) || IsSignatureField(wa)) {
            continue;
        }
        pdf_obj* wb = ObjectOf(n.doc, num);
        if (!pdf_dict_getl(ctx, wa, PDF_NAME(AP), PDF_NAME(N), nullptr) ||
            !pdf_dict_getl(ctx, wb, PDF_NAME(AP), PDF_NAME(N), nullptr)) {
            return true;
        }
    }
    return false;
}

// A list of fields (the form's or a field's kids): every older entry
// stays; what is added must be a signature field.
void Comparer::JudgeList(pdf_obj* a, pdf_obj* b, const char* what, bool kids) {
    a = R(a);
    b = R(b);
    std::set<int> older, newer;
    int la = pdf_array_len(ctx, a), lb = pdf_array_len(ctx, b);
    for (int k = 0; k < la; k++) {
        older.insert(Num(pdf_array_get(ctx, a, k)));
    }
    for (int k = 0; k < lb; k++) {
        newer.insert(Num(pdf_array_get(ctx, b, k)));
    }
    for (int num : older) {
        if (!newer.count(num)) {
            Differ(Owner::Field, Output::Unlisted, "%s: a field removed", what);
            return;
        }
    }
    for (int k = 0; k < lb && !Done(); k++) {
        pdf_obj* f = pdf_array_get(ctx, b, k);
        if (older.count(Num(f))) {
            continue;
        }
        Owner owner = IsSignatureField(f) ? Owner::SignatureField : Owner::Field;
        Difference d{owner, Output::Listed, nullptr, Num(f), nullptr, f};
        d.kids = kids;
        Differ(d, "%s: a field added", what);
    }
}

void Comparer::JudgePages() {
    if (o.pagesBroken || n.pagesBroken) {
        boundMet = boundMet || o.pagesBounded || n.pagesBounded;
        Differ(Owner::Document, Output::Unreadable, "the page tree cannot be read");
        return;
    }
    if (o.pages.size() != n.pages.size()) {
        Differ(Owner::Page, o.pages.size() < n.pages.size() ? Output::Listed : Output::Unlisted,
               "pages added or removed (%d, then %d)", (int)o.pages.size(), (int)n.pages.size());
        return;
    }
    // A page object the tree reaches more than once (kids shared) is
    // the same page each time: judged once, at its first number.
    std::set<std::pair<int, int>> judgedPages;
    for (size_t i = 0; i < o.pages.size() && !Done(); i++) {
        const Page& a = o.pages[i];
        const Page& b = n.pages[i];
        int pageNo = (int)i + 1;
        if (a.num && b.num && !judgedPages.emplace(a.num, b.num).second) {
            continue;
        }
        if (a.num && a.num == b.num && Clean(a.num)) {
            // The same page, leading to nothing redefined through its
            // tree, its resources, contents or annotations: the same.
            continue;
        }
        pdf_obj* ao = PageObj(o, a);
        pdf_obj* bo = PageObj(n, b);
        JudgePage(pageNo, ao, bo);
        // A link, an outline item or a destination names a page by its
        // object; the viewer finds its number up the page's /Parent
        // chain, which need not lead where the lookup by /Kids did.
        if (!Done() && PageNumberOf(&o, a.num) != PageNumberOf(&n, b.num)) {
            Differ(Owner::Page, Output::Moved, "page %d: the number its /Parent chain gives it", pageNo);
        }
        JudgeAnnots(pageNo, pdf_dict_get(ctx, ao, PDF_NAME(Annots)), pdf_dict_get(ctx, bo, PDF_NAME(Annots)));
    }
}

// What a page draws, as the viewer reads it: the values it inherits
// through /Parent resolved as MuPDF resolves them, its contents and
// group, and everything these reach, compared by value whatever else
// lists those objects (a field, an annotation). The page's other keys
// by the ordinary rule; /Annots by its own.
void Comparer::JudgePage(int pageNo, pdf_obj* a, pdf_obj* b) {
    pdf_obj* const kDrawn[] = {PDF_NAME(Resources), PDF_NAME(MediaBox), PDF_NAME(CropBox),  PDF_NAME(Rotate),
                               PDF_NAME(UserUnit),  PDF_NAME(Group),    PDF_NAME(Contents), nullptr};
    static const char* const kOwnRules[] = {"Parent", "Annots",   "Resources", "MediaBox", "CropBox",
                                            "Rotate", "UserUnit", "Group",     "Contents", nullptr};
    for (int k = 0; kDrawn[k] && !Done(); k++) {
        bool inheritable = k < 4;
        pdf_obj* va = nullptr;
        pdf_obj* vb = nullptr;
        if (inheritable && InheritedAlike(a, b, kDrawn[k])) {
            continue;
        }
        if (!Attribute(a, kDrawn[k], inheritable, &va) || !Attribute(b, kDrawn[k], inheritable, &vb)) {
            Differ(Owner::Page, Output::Unreadable, "page %d: /%s cannot be read", pageNo, pdf_to_name(ctx, kDrawn[k]));
        } else if (!SameTopStrict(va, vb)) {
            Differ(Difference{Owner::Page, Output::Entry, pdf_to_name(ctx, kDrawn[k])}, "page %d: /%s", pageNo,
                   pdf_to_name(ctx, kDrawn[k]));
        } else if (pdf_objcmp(ctx, va, vb) != 0 || Touched(vb, 0)) {
            // The same by value, though written anew: what the page
            // draws is compared as drawn too (JudgeDrawings).
            contentsTouched.insert(pageNo);
        }
    }
    ForEachKey(a, b, [&](const char* key, pdf_obj* va, pdf_obj* vb) {
        // Compared by value whatever else lists what they name: an
        // open action listed as an annotation too acts all the same.
        if (!KeyIn(key, kOwnRules) && !SameTopStrict(va, vb)) {
            Differ(Difference{Owner::Page, Output::Entry, key}, "page %d: /%s", pageNo, key);
        }
    });
}

// Whether the /Parent chain from node num up leads to nothing either
// revision reads differently: each node a CleanNode, met once, within
// kMaxTreeDepth levels, a direct dictionary where the file's last revision
// holds it (read by number only, parsed once for every revision). With a
// key, the walk stops at the first node that holds it, *value set to what
// it holds (else left null). False when that cannot be told so.
bool Comparer::CleanParents(int num, pdf_obj* key, pdf_obj** value) {
    std::unordered_set<int> seen;
    for (int depth = 0; depth < kMaxTreeDepth; depth++) {
        if (!CleanNode(num) || !seen.insert(num).second) {
            return false;
        }
        pdf_obj* node = NodeOf(n.doc, num);
        if (!pdf_is_dict(ctx, node) || pdf_is_indirect(ctx, node)) {
            return false;
        }
        if (pdf_obj* v = key ? pdf_dict_get(ctx, node, key) : nullptr) {
            *value = v;
            return true;
        }
        pdf_obj* up = pdf_dict_get(ctx, node, PDF_NAME(Parent));
        if (!up) {
            return true;
        }
        num = Num(up);
        if (!num) {
            return false;
        }
    }
    return false;
}

// Whether two pages inherit a value through /Parent from one chain of
// nodes that neither revision reads differently (CleanParents), the value
// reaching nothing written either (not Touched) and naming pages, if any,
// at the same place in both: then they read the same value, and what the
// page draws of it is untouched. Only the nodes' structure and the numbers
// they hold are looked at. False when that cannot be told so: the values
// are then read and compared.
bool Comparer::InheritedAlike(pdf_obj* a, pdf_obj* b, pdf_obj* key) {
    if (!pdf_is_dict(ctx, a) || !pdf_is_dict(ctx, b) || pdf_dict_get(ctx, a, key) || pdf_dict_get(ctx, b, key)) {
        return false;
    }
    int num = Num(pdf_dict_get(ctx, a, PDF_NAME(Parent)));
    if (!num || num != Num(pdf_dict_get(ctx, b, PDF_NAME(Parent)))) {
        return false;
    }
    pdf_obj* v = nullptr;
    if (!CleanParents(num, key, &v)) {
        return false;
    }
    return !v || (!Touched(v, 0) && PagesAlike(v, 0));
}

// Whether the pages a value names in its own arrays and dictionaries (not
// through other objects) are at the same place in both revisions.
bool Comparer::PagesAlike(pdf_obj* v, int depth) {
    if (pdf_is_indirect(ctx, v)) {
        int num = pdf_to_num(ctx, v);
        auto pa = o.pageIndex.find(num);
        auto pb = n.pageIndex.find(num);
        if (pa == o.pageIndex.end() && pb == n.pageIndex.end()) {
            return true;
        }
        return pa != o.pageIndex.end() && pb != n.pageIndex.end() && pa->second == pb->second;
    }
    if (depth > kMaxDirectDepth) {
        return false;
    }
    if (pdf_is_array(ctx, v)) {
        int len = pdf_array_len(ctx, v);
        for (int k = 0; k < len; k++) {
            if (!PagesAlike(pdf_array_get(ctx, v, k), depth + 1)) {
                return false;
            }
        }
    } else if (pdf_is_dict(ctx, v)) {
        int len = pdf_dict_len(ctx, v);
        for (int k = 0; k < len; k++) {
            if (!PagesAlike(pdf_dict_get_val(ctx, v, k), depth + 1)) {
                return false;
            }
        }
    }
    return true;
}

// The number MuPDF gives a page object when something refers to it (-1
// when it finds none, -2 for a page without an object number). A revision
// whose page tree reads as the file's last revision's does (its pages were
// taken from there) gets the numbers that one's tree gives, read once for
// every revision, as long as they read nothing but that tree's nodes and
// kids (whose keys the lookup asks were found alike); else its own tree is
// read.
int Comparer::PageNumberOf(Side* s, int num) {
    if (s->asLatest && tree && tree->usable && latest && SharedCopy() && !s->doc->rev_page_map) {
        bool repaired = pdf_was_repaired(ctx, latest) != 0;
        if (!tree->numbers || repaired != tree->numbersRepaired) {
            tree->numbers.reset(new PageNumbers(ctx, latest, &tree->holderSet));
            tree->numbersRepaired = repaired;
        }
        if (!tree->numbers->Outside()) {
            int r = tree->numbers->Of(num);
            if (!tree->numbers->Outside()) {
                return r;
            }
        }
    }
    if (!s->numbers) {
        s->numbers.reset(new PageNumbers(ctx, s->doc));
    }
    return s->numbers->Of(num);
}

// A page's value for key, inherited through /Parent where the viewer
// inherits it.
bool Comparer::Attribute(pdf_obj* page, pdf_obj* key, bool inheritable, pdf_obj** out) {
    pdf_obj* v = nullptr;
    bool ok = true;
    fz_var(v);
    fz_var(ok);
    fz_try(ctx) {
        v = inheritable ? pdf_dict_get_inheritable(ctx, page, key) : pdf_dict_get(ctx, page, key);
    }
    fz_catch(ctx) {
        ok = false;
    }
    *out = v;
    return ok;
}

// Whether a value leads, through its references, to anything the newer
// revision redefined (what cannot be looked through counts as such).
bool Comparer::Touched(pdf_obj* v, int depth) {
    if (pdf_is_indirect(ctx, v)) {
        int num = pdf_to_num(ctx, v);
        return Dirty(num) || tainted.count(num) || !reached.count(num);
    }
    if (depth > kMaxDirectDepth) {
        return true;
    }
    if (pdf_is_array(ctx, v)) {
        size_t len = (size_t)pdf_array_len(ctx, v);
        for (size_t k = 0; k < len; k++) {
            if (k >= kMaxArray || Touched(pdf_array_get(ctx, v, (int)k), depth + 1)) {
                return true;
            }
        }
    } else if (pdf_is_dict(ctx, v)) {
        int len = pdf_dict_len(ctx, v);
        for (int k = 0; k < len; k++) {
            if (Touched(pdf_dict_get_val(ctx, v, k), depth + 1)) {
                return true;
            }
        }
    }
    return false;
}

void Comparer::JudgeAnnots(int pageNo, pdf_obj* a, pdf_obj* b) {
    a = R(a);
    b = R(b);
    std::vector<int> older, newer;
    std::vector<pdf_obj*> olderDirect, newerDirect;
    int la = pdf_array_len(ctx, a), lb = pdf_array_len(ctx, b);
    for (int k = 0; k < la; k++) {
        pdf_obj* e = pdf_array_get(ctx, a, k);
        if (Num(e)) {
            older.push_back(Num(e));
        } else {
            olderDirect.push_back(e);
        }
    }
    for (int k = 0; k < lb; k++) {
        pdf_obj* e = pdf_array_get(ctx, b, k);
        if (Num(e)) {
            newer.push_back(Num(e));
        } else {
            newerDirect.push_back(e);
        }
    }
    // 1: listed by the older revision, 2: by the newer, 3: by both.
    NumValues listed;
    listed.Bound(std::max(pdf_xref_len(ctx, o.doc), pdf_xref_len(ctx, n.doc)));
    for (int num : older) {
        listed.Set(num, 1);
    }
    for (int num : newer) {
        listed.Set(num, listed.Get(num) | 2);
    }
    std::vector<int> kept, keptInNewOrder;
    // How often each entry is listed: one the older revision lists is
    // drawn once more for each listing added (a widget listed twice
    // draws its field twice), and such a listing is one more annotation
    // or widget on the page.
    std::unordered_map<int, int> olderTimes, newerTimes;
    for (int num : older) {
        if (listed.Get(num) & 2) {
            if (++olderTimes[num] == 1) {
                kept.push_back(num);
            }
            continue;
        }
        pdf_obj* annot = ObjectOf(o.doc, num);
        Differ(IsWidget(annot) ? Owner::Widget : Owner::Annotation, Output::Unlisted, "page %d: an annotation removed",
               pageNo);
    }
    for (int num : newer) {
        if (listed.Get(num) & 1) {
            int times = ++newerTimes[num];
            if (times == 1) {
                keptInNewOrder.push_back(num);
            } else if (times > olderTimes[num]) {
                pdf_obj* annot = ObjectOf(n.doc, num);
                Differ(Difference{IsWidget(annot) ? NewWidgetOwner(annot, num) : Owner::Annotation, Output::Listed,
                                  nullptr, num},
                       "page %d: an annotation listed again", pageNo);
            }
            continue;
        }
        pdf_obj* annot = ObjectOf(n.doc, num);
        if (Existed(num) && (!OldIdentity(num) || IsWidget(annot))) {
            // An annotation added is a new object; one of the older
            // revision made into an annotation is that object changed.
            // (The older revision's annotations are judged where they
            // were, and a widget moved is a change of the form.)
            Differ(IsWidget(annot) ? Owner::Widget : Owner::Annotation, Output::Reused,
                   "page %d: an object of the signed revision made an annotation", pageNo);
        } else if (Existed(num)) {
            Differ(Owner::Annotation, Output::Moved, "page %d: an annotation moved", pageNo);
        } else if (IsWidget(annot)) {
            Differ(Difference{NewWidgetOwner(annot, num), Output::Listed, nullptr, num}, "page %d: a widget added",
                   pageNo);
        } else {
            Differ(Owner::Annotation, Output::Listed, "page %d: an annotation added", pageNo);
        }
    }
    for (int num : kept) {
        if (newerTimes[num] < olderTimes[num]) {
            pdf_obj* annot = ObjectOf(o.doc, num);
            Differ(IsWidget(annot) ? Owner::Widget : Owner::Annotation, Output::Unlisted,
                   "page %d: an annotation listed fewer times", pageNo);
        }
    }
    if (kept != keptInNewOrder) {
        // Annotations drawn in another order; the widgets among them in
        // another order draw the form otherwise, which no annotation
        // excuses.
        std::vector<int> widgetsBefore, widgetsAfter;
        for (int num : kept) {
            if (IsWidget(ObjectOf(o.doc, num))) {
                widgetsBefore.push_back(num);
            }
        }
        for (int num : keptInNewOrder) {
            if (IsWidget(ObjectOf(o.doc, num))) {
                widgetsAfter.push_back(num);
            }
        }
        Differ(widgetsBefore != widgetsAfter ? Owner::Widget : Owner::Annotation, Output::Moved,
               "page %d: annotations reordered", pageNo);
    }
    for (size_t k = olderDirect.size(); k < newerDirect.size(); k++) {
        // A widget written into /Annots itself belongs to no field: it
        // is a drawing of the form's, not a comment.
        if (IsWidget(newerDirect[k])) {
            Differ(Owner::Widget, Output::Listed, "page %d: a widget added as a direct dictionary", pageNo);
        }
    }
    // Nor is one taken off the list: as the form's widgets, whether it
    // is written in place or as an object of its own.
    size_t widgetsA = 0, widgetsB = 0;
    for (pdf_obj* e : olderDirect) {
        widgetsA += IsWidget(e);
    }
    for (pdf_obj* e : newerDirect) {
        widgetsB += IsWidget(e);
    }
    if (widgetsB != widgetsA) {
        Differ(Owner::Widget, widgetsB < widgetsA ? Output::Unlisted : Output::Listed,
               "page %d: widgets written into /Annots added or removed", pageNo);
    }
    if (olderDirect.size() != newerDirect.size()) {
        Differ(Owner::Annotation, olderDirect.size() < newerDirect.size() ? Output::Listed : Output::Unlisted,
               "page %d: annotations added or removed", pageNo);
    } else {
        for (size_t k = 0; k < olderDirect.size() && !Done(); k++) {
            if (!SameDictTop(olderDirect[k], newerDirect[k], nullptr)) {
                bool widget = IsWidget(olderDirect[k]) || IsWidget(newerDirect[k]);
                Differ(widget ? Owner::Widget : Owner::Annotation, Output::Entry, "page %d: an annotation changed",
                       pageNo);
            }
        }
    }
    for (int num : kept) {
        if (Done()) {
            break;
        }
        JudgeAnnot(pageNo, num);
    }
}

void Comparer::JudgeAnnot(int pageNo, int num) {
    if (!FirstJudged(num)) {
        return;
    }
    // What leads to nothing a later revision wrote reads alike in both:
    // not even read (a widget's kids lead to nothing written either).
    if (Clean(num)) {
        return;
    }
    pdf_obj* a = ObjectOf(o.doc, num);
    pdf_obj* b = ObjectOf(n.doc, num);
    bool wa = IsWidget(a), wb = IsWidget(b);
    if (wa || wb) {
        if (wa != wb) {
            Differ(Owner::Widget, Output::Reused, "page %d: a widget made another kind of annotation", pageNo);
            return;
        }
        judged.Set(num, 0);
        JudgeField(num, 0);
        return;
    }
    if (!Dirty(num) && !tainted.count(num) && reached.count(num)) {
        return;
    }
    if (!SameDictTop(a, b, nullptr) || !SameStreamData(num, a, b)) {
        Differ(Owner::Annotation, Output::Entry, "page %d: an annotation changed", pageNo);
    }
}

}  // namespace pdf_revision_compare
