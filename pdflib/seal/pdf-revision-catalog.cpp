// The paths to a difference above the pages: the trailer, the catalog,
// the document information and metadata, the form and the lists they
// hold. What differs on them is handed to the rules table
// (pdf-revision-table.cpp), which decides it.

#include "seal/pdf-revision-paths.h"

namespace pdf_revision_compare {

void PathJudge::JudgeCatalog(pdf_obj* a, pdf_obj* b) {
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
void PathJudge::JudgeTrailer(pdf_obj* a, pdf_obj* b, pdf_obj* oroot, pdf_obj* nroot) {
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
void PathJudge::JudgeInfo(pdf_obj* a, pdf_obj* b) {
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
    static const char* const kNames[] = {"ModifyDate", "MetadataDate", "InstanceID", "DocumentID", "Producer", nullptr};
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

bool XmpSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The path of the elements open, containers left out, ending in "/" where
// there is any.
std::string XmpPath(const std::vector<std::string>& open) {
    std::string p;
    for (const std::string& e : open) {
        if (!XmpContainer(e)) {
            p += e + "/";
        }
    }
    return p;
}

// The attributes of a tag from k on (name="value" or name='value'), each
// a property under prefix, namespaces and rdf:about left out. False for
// an attribute without a quoted value.
bool XmpAttributes(const std::string& tag,
                   size_t k,
                   const std::string& prefix,
                   std::vector<std::pair<std::string, std::string>>* out) {
    while (k < tag.size()) {
        while (k < tag.size() && XmpSpace(tag[k])) {
            k++;
        }
        size_t n0 = k;
        while (k < tag.size() && tag[k] != '=' && !XmpSpace(tag[k])) {
            k++;
        }
        std::string attr = tag.substr(n0, k - n0);
        while (k < tag.size() && (XmpSpace(tag[k]) || tag[k] == '=')) {
            k++;
        }
        if (k >= tag.size() || (tag[k] != '"' && tag[k] != '\'')) {
            return attr.empty();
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
        out->emplace_back(prefix + attr, value);
    }
    return true;
}

// The end of the tag that opens at i (its '>', quotes honoured); len
// where it has none.
size_t XmpTagEnd(const char* s, size_t len, size_t i) {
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
    return j;
}

// The properties of an XMP packet as (property path, value) pairs in
// the packet's order: each text value and each attribute that is no
// namespace declaration, under the elements that hold it (the packet's
// wrappers left out). False where the tags do not pair.
bool XmpProperties(const char* s, size_t len, std::vector<std::pair<std::string, std::string>>* out) {
    std::vector<std::string> open;
    size_t i = 0;
    while (i < len) {
        if (s[i] != '<') {
            size_t j = i;
            while (j < len && s[j] != '<') {
                j++;
            }
            size_t a = i, b = j;
            while (a < b && XmpSpace(s[a])) {
                a++;
            }
            while (b > a && XmpSpace(s[b - 1])) {
                b--;
            }
            if (b > a) {
                out->emplace_back(XmpPath(open), std::string(s + a, b - a));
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
        size_t j = XmpTagEnd(s, len, i);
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
            while (!name.empty() && XmpSpace(name.back())) {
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
        while (k < tag.size() && !XmpSpace(tag[k])) {
            k++;
        }
        open.push_back(tag.substr(0, k));
        if (!XmpAttributes(tag, k, XmpPath(open), out)) {
            return false;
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
bool PathJudge::XmpOf(pdf_document* doc, pdf_obj* v, std::vector<std::pair<std::string, std::string>>* out) {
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
void PathJudge::JudgeMetadata(pdf_obj* a, pdf_obj* b) {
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

void PathJudge::JudgeForm(pdf_obj* a, pdf_obj* b) {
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
bool PathJudge::SameResourcesInUse(pdf_obj* formA, pdf_obj* formB, pdf_obj* a, pdf_obj* b) {
    static const char* const kResourceKinds[] = {"Font",    "XObject",    "ExtGState", "ColorSpace", "Pattern",
                                                 "Shading", "Properties", "ProcSet",   nullptr};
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
void PathJudge::DaNames(pdf_obj* da, std::set<std::string>* names) {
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
bool PathJudge::FieldsDrawnFromForm(pdf_obj* a, pdf_obj* b) {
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

}  // namespace pdf_revision_compare
