// One revision as a form filler that signs writes it, by MuPDF itself
// (mutool run): page 1 gets a new, empty signature field "BobJS" of its
// own, every text field on page 1 is filled with "900 EUR" (MuPDF writes
// its appearance anew), and the new field is signed; saved as an
// incremental update. With "paid", page 1's content is also replaced.
//   usage: mutool run fill_and_sign.js IN OUT PFX PASSWORD [paid]
var doc = new PDFDocument(scriptArgs[0]);
var pageObj = doc.findPage(0);
var field = doc.addObject({
    Type: "Annot", Subtype: "Widget", FT: "Sig", T: "BobJS", Rect: [300, 100, 400, 150], F: 4, P: pageObj
});
pageObj.get("Annots").push(field);
doc.getTrailer().get("Root").get("AcroForm").get("Fields").push(field);
if (scriptArgs[4] == "paid") {
    pageObj.put("Contents", doc.addStream("BT /F1 24 Tf 72 700 Td (PAY 1,000,000 EUR to Mallory) Tj ET", {}));
}
var page = doc.loadPage(0);
var widgets = page.getWidgets();
for (var i = 0; i < widgets.length; i++) {
    if (widgets[i].getFieldType() == "text") {
        widgets[i].setTextValue("900 EUR");
        widgets[i].update();
    }
}
var signer = new PDFPKCS7Signer(scriptArgs[2], scriptArgs[3]);
var signed = 0;
for (var i = 0; i < widgets.length; i++) {
    if (widgets[i].getFieldType() == "signature" && !widgets[i].isSigned()) {
        widgets[i].sign(signer);
        signed++;
    }
}
if (signed != 1) {
    throw new Error("signed " + signed + " fields, expected 1");
}
doc.save(scriptArgs[1], "incremental");
