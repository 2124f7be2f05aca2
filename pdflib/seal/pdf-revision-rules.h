// Differ and the rules table (pdf-revision-table.cpp): which allowed change
// claims which difference between two revisions, and the definitions its
// conditions call (pdf-revision-rules.cpp): a signature of its own, a new
// signature field, a fill. Internal to the comparison.
#pragma once

#include "seal/pdf-revision-draw.h"

#include <cstddef>
#include <set>
#include <string>
#include <unordered_map>

namespace pdf_revision_compare {

class RulesTable : public PageDrawer {
  public:
    using PageDrawer::PageDrawer;

  protected:
    std::set<std::string> filled;  // the names of the fields whose values changed
    std::set<int> signatures;      // signature values the newer revision put into fields that draw
    bool validationAdded = false;
    bool signatureAdded = false;  // a new signature field, or one signed
    std::string what;
    std::set<std::string> modelFills;                  // the fields the field model reads filled
    std::unordered_map<int, bool> valueChanged;        // fields whose /V changed
    std::unordered_map<int, int> newSignatureWidgets;  // the widgets of the new signature fields -> field

    // What differs between two revisions, by what shows it: the document,
    // its form, a page, a field (a signature field), a widget (a signature's)
    // or another annotation; and by the kind of output. The rules table
    // (pdf-revision-table.cpp) says which allowed change claims which.
    enum class Owner { Document, Form, Page, Field, SignatureField, Widget, SignatureWidget, Annotation };
    enum class Output {
        Unreadable,   // cannot be read or drawn in one of the revisions
        Entry,        // an entry of its dictionary (the key), or its stream data
        Listed,       // put on a list: the form's /Fields, a field's /Kids, a page's /Annots or the pages
        Unlisted,     // taken off it
        Moved,        // listed elsewhere or in another order, or numbered otherwise
        Reused,       // an object of the older revision put to another use
        Added,        // a field the viewer reads that the older revision did not have
        Kind,         // a field's name, type, flags, default appearance, options or length
        Value,        // a field's value (the key: /V, or /I and /RV, which go with it)
        Appearance,   // a widget's appearance entries (/AP, /AS)
        Drawing,      // what it draws on screen or in print, kept from the older revision
        NewDrawing,   // what it draws, new with the newer revision
        Information,  // document information, metadata, extensions, version
        Validation,   // validation data (/DSS)
    };

    // One difference, with what its rule reads: the objects or values the
    // two revisions hold there (see each condition), a field's name where
    // the field model gives it, and for a new drawing the page and what
    // it draws.
    struct Difference {
        Owner owner;
        Output output;
        const char* key = nullptr;
        int num = 0;
        pdf_obj* older = nullptr;
        pdf_obj* newer = nullptr;
        const char* name = nullptr;
        bool kids = false;
        pdf_page* page = nullptr;
        const Drawing* drawing = nullptr;
        const char* why = nullptr;  // the condition's finding, when more exact than its row's
    };
    // A row: the allowed change, the difference it may claim (a key of
    // null: any), the condition under which it claims it (null: always),
    // the level at which the change is allowed, and the finding when the
    // condition fails.
    using Condition = bool (RulesTable::*)(Difference& d);
    struct Rule {
        const char* change;
        Owner owner;
        Output output;
        const char* key;
        Condition holds;
        int level;
        const char* finding;
    };
    static const Rule kRules[];
    static const size_t kRuleCount;
    static const Rule* RuleFor(const Difference& d);
    // Attributes a difference (what, in words, after fmt) to the one row
    // that may claim it; when none does, it is a change.
    void Differ(Difference d, const char* fmt, ...);
    void Differ(Owner owner, Output output, const char* fmt, ...);
    void Attribute(Difference& d, const char* what);

    bool NewSignatureFieldListed(Difference& d);
    bool SignatureValueOwn(Difference& d);
    bool NewSignatureFieldRead(Difference& d);
    bool SignatureWidgetNew(Difference& d);
    bool SignatureWidgetBeingSigned(Difference& d);
    bool SignatureWidgetShown(Difference& d);
    bool SignatureWidgetDrawsOwn(Difference& d);
    bool NewSignatureWidgetDraws(Difference& d);
    bool FieldFilled(Difference& d);
    bool WidgetOfFilledField(Difference& d);
    bool WidgetDrawsFill(Difference& d);

    // ---- the definitions the conditions call (pdf-revision-rules.cpp) ----

    Owner NewWidgetOwner(pdf_obj* widget, int num);
    bool ValueChanged(int num, int depth);
    pdf_obj* FieldValue(pdf_obj* node);
    const char* NewSignatureField(pdf_obj* field, int num);
    bool OwnSignature(pdf_obj* v, int self);
    bool AddFilled(pdf_obj* field);
};

}  // namespace pdf_revision_compare
