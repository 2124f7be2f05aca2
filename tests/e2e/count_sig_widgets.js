// mutool run count_sig_widgets.js FILE: prints how many entries of the
// pages' /Annots arrays MuPDF itself reads as signature widgets (/Subtype
// /Widget and /FT /Sig on the annotation): an oracle that shares no code
// with the program's own listing.
var doc = new PDFDocument(scriptArgs[0]);
var n = doc.countPages(), sigs = 0;
for (var p = 0; p < n; p++) {
    var annots = doc.findPage(p).get("Annots");
    if (!annots || !annots.isArray()) continue;
    for (var i = 0; i < annots.length; i++) {
        var a = annots.get(i);
        if (!a || !a.isDictionary()) continue;
        var st = a.get("Subtype"), ft = a.get("FT");
        if (!st || !ft) continue;
        if (st.isName() && st.asName() == "Widget" && ft.isName() && ft.asName() == "Sig") sigs++;
    }
}
print(sigs);
