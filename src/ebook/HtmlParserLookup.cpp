// The tables are small and fixed: tags and alignments are found by a scan
// ignoring ASCII case, entities by binary search over names sorted by byte.
#include "ebook/HtmlParserLookup.h"

namespace {

// Indexed by HtmlTag value, so entries must stay in the enum's order. They are lower case because
// NameEqualsI lowers only the input side.
const char* const kTagNames[] = {
    "a",          "abbr",
    "acronym",    "area",
    "audio",      "b",
    "base",       "basefont",
    "blockquote", "body",
    "br",         "center",
    "code",       "col",
    "dd",         "div",
    "dl",         "dt",
    "em",         "font",
    "frame",      "h1",
    "h2",         "h3",
    "h4",         "h5",
    "h6",         "head",
    "hr",         "html",
    "i",          "image",
    "img",        "input",
    "lh",         "li",
    "link",       "mbp:pagebreak",
    "meta",       "nav",
    "object",     "ol",
    "p",          "pagebreak",
    "param",      "pre",
    "s",          "script",
    "section",    "small",
    "span",       "strike",
    "strong",     "style",
    "sub",        "subtitle",
    "sup",        "svg",
    "table",      "td",
    "th",         "title",
    "tr",         "tt",
    "u",          "ul",
    "video",
};
// Catches a tag added to the enum without a name, or the reverse, but not two entries swapped.
static_assert(sizeof(kTagNames) / sizeof(kTagNames[0]) == Tag_NotFound);

// Searched linearly by IsVoidTag, so order here does not matter.
const HtmlTag kVoidTags[] = {Tag_Area, Tag_Base,  Tag_Basefont, Tag_Br,           Tag_Col,  Tag_Frame,     Tag_Hr,
                             Tag_Img,  Tag_Input, Tag_Link,     Tag_MbpPagebreak, Tag_Meta, Tag_Pagebreak, Tag_Param};

// Searched linearly by IsInlineTagId; order does not matter.
const HtmlTag kInlineTags[] = {Tag_A,    Tag_Abbr, Tag_Acronym, Tag_Audio, Tag_B,    Tag_Code,   Tag_Em,
                               Tag_Font, Tag_I,    Tag_S,       Tag_Small, Tag_Span, Tag_Strike, Tag_Strong,
                               Tag_Sub,  Tag_Sup,  Tag_Tt,      Tag_U,     Tag_Video};

// Indexed by AlignAttr value: order must match the enum and the count must equal Align_NotFound,
// because LookupAlignValue indexes this array up to that bound.
const char* const kAlignNames[] = {"center", "justify", "left", "right"};

struct Entity {
    // Compared with case, and the table must stay sorted by byte value for LookupEntity's binary
    // search; upper case sorts first, e.g. "AElig" precedes "Aacute" because 'E' (0x45) is below
    // 'a' (0x61).
    const char* name;
    // Returned as is by LookupEntity and EntityCodePoint.
    int cp;
};

// HTML 4.01's character entities with its code points (lang and rang are
// the angle brackets 9001 and 9002), apos, and further Latin and Greek names.
const Entity kEntities[] = {
    {"AElig", 198},
    {"Aacute", 193},
    {"Abreve", 258},
    {"Acirc", 194},
    {"Agrave", 192},
    {"Alpha", 913},
    {"Amacr", 256},
    {"Aogon", 260},
    {"Aring", 197},
    {"Atilde", 195},
    {"Auml", 196},
    {"Beta", 914},
    {"Breve", 728},
    {"Cacute", 262},
    {"Ccaron", 268},
    {"Ccedil", 199},
    {"Ccirc", 264},
    {"Cdot", 266},
    {"Cedilla", 184},
    {"Chi", 935},
    {"Dagger", 8225},
    {"Dcaron", 270},
    {"Delta", 916},
    {"DiacriticalDot", 729},
    {"DiacriticalDoubleAcute", 733},
    {"DiacriticalTilde", 732},
    {"DoubleDot", 168},
    {"DownBreve", 785},
    {"Dstrok", 272},
    {"ENG", 330},
    {"ETH", 208},
    {"Eacute", 201},
    {"Ecaron", 282},
    {"Ecirc", 202},
    {"Edot", 278},
    {"Egrave", 200},
    {"Emacr", 274},
    {"Eogon", 280},
    {"Epsilon", 917},
    {"Eta", 919},
    {"Euml", 203},
    {"Gamma", 915},
    {"Gammad", 988},
    {"Gbreve", 286},
    {"Gcedil", 290},
    {"Gcirc", 284},
    {"Gdot", 288},
    {"Hacek", 711},
    {"Hcirc", 292},
    {"Hstrok", 294},
    {"IJlig", 306},
    {"Iacute", 205},
    {"Icirc", 206},
    {"Idot", 304},
    {"Igrave", 204},
    {"Imacr", 298},
    {"Iogon", 302},
    {"Iota", 921},
    {"Itilde", 296},
    {"Iuml", 207},
    {"Jcirc", 308},
    {"Kappa", 922},
    {"Kcedil", 310},
    {"Lacute", 313},
    {"Lambda", 923},
    {"Lcaron", 317},
    {"Lcedil", 315},
    {"Lmidot", 319},
    {"Lstrok", 321},
    {"Mu", 924},
    {"Nacute", 323},
    {"Ncaron", 327},
    {"Ncedil", 325},
    {"Ntilde", 209},
    {"Nu", 925},
    {"OElig", 338},
    {"Oacute", 211},
    {"Ocirc", 212},
    {"Odblac", 336},
    {"Ograve", 210},
    {"Omacr", 332},
    {"Omega", 937},
    {"Omicron", 927},
    {"Oslash", 216},
    {"Otilde", 213},
    {"Ouml", 214},
    {"OverBar", 175},
    {"Phi", 934},
    {"Pi", 928},
    {"PlusMinus", 177},
    {"Prime", 8243},
    {"Psi", 936},
    {"Racute", 340},
    {"Rcaron", 344},
    {"Rcedil", 342},
    {"Rho", 929},
    {"Sacute", 346},
    {"Scaron", 352},
    {"Scedil", 350},
    {"Scirc", 348},
    {"Sigma", 931},
    {"THORN", 222},
    {"Tau", 932},
    {"Tcaron", 356},
    {"Tcedil", 354},
    {"Theta", 920},
    {"Tstrok", 358},
    {"Uacute", 218},
    {"Ubreve", 364},
    {"Ucirc", 219},
    {"Udblac", 368},
    {"Ugrave", 217},
    {"Umacr", 362},
    {"UnderBar", 818},
    {"Uogon", 370},
    {"Upsi", 978},
    {"Upsilon", 933},
    {"Uring", 366},
    {"Utilde", 360},
    {"Uuml", 220},
    {"Wcirc", 372},
    {"Xi", 926},
    {"Yacute", 221},
    {"Ycirc", 374},
    {"Yuml", 376},
    {"Zacute", 377},
    {"Zcaron", 381},
    {"Zdot", 379},
    {"Zeta", 918},
    {"aacute", 225},
    {"abreve", 259},
    {"acirc", 226},
    {"acute", 180},
    {"aelig", 230},
    {"agrave", 224},
    {"alefsym", 8501},
    {"alpha", 945},
    {"amacr", 257},
    {"amp", 38},
    {"and", 8743},
    {"ang", 8736},
    {"aogon", 261},
    {"apos", 39},
    {"aring", 229},
    {"asymp", 8776},
    {"atilde", 227},
    {"auml", 228},
    {"backepsilon", 1014},
    {"bdquo", 8222},
    {"beta", 946},
    {"brvbar", 166},
    {"bull", 8226},
    {"cacute", 263},
    {"cap", 8745},
    {"ccaron", 269},
    {"ccedil", 231},
    {"ccirc", 265},
    {"cdot", 267},
    {"cedil", 184},
    {"cent", 162},
    {"chi", 967},
    {"circ", 710},
    {"clubs", 9827},
    {"cong", 8773},
    {"copy", 169},
    {"crarr", 8629},
    {"cup", 8746},
    {"curren", 164},
    {"dArr", 8659},
    {"dagger", 8224},
    {"darr", 8595},
    {"dcaron", 271},
    {"deg", 176},
    {"delta", 948},
    {"diams", 9830},
    {"digamma", 989},
    {"divide", 247},
    {"dstrok", 273},
    {"eacute", 233},
    {"ecaron", 283},
    {"ecirc", 234},
    {"edot", 279},
    {"egrave", 232},
    {"emacr", 275},
    {"empty", 8709},
    {"emsp", 8195},
    {"eng", 331},
    {"ensp", 8194},
    {"eogon", 281},
    {"epsilon", 949},
    {"equiv", 8801},
    {"eta", 951},
    {"eth", 240},
    {"euml", 235},
    {"euro", 8364},
    {"exist", 8707},
    {"fnof", 402},
    {"forall", 8704},
    {"frac12", 189},
    {"frac14", 188},
    {"frac34", 190},
    {"frasl", 8260},
    {"gacute", 501},
    {"gamma", 947},
    {"gbreve", 287},
    {"gcirc", 285},
    {"gdot", 289},
    {"ge", 8805},
    {"gt", 62},
    {"hArr", 8660},
    {"harr", 8596},
    {"hcirc", 293},
    {"hearts", 9829},
    {"hellip", 8230},
    {"hstrok", 295},
    {"iacute", 237},
    {"icirc", 238},
    {"iexcl", 161},
    {"igrave", 236},
    {"ijlig", 307},
    {"imacr", 299},
    {"image", 8465},
    {"imped", 437},
    {"infin", 8734},
    {"int", 8747},
    {"iogon", 303},
    {"iota", 953},
    {"iquest", 191},
    {"isin", 8712},
    {"itilde", 297},
    {"iuml", 239},
    {"jcirc", 309},
    {"kappa", 954},
    {"kcedil", 311},
    {"kgreen", 312},
    {"lArr", 8656},
    {"lacute", 314},
    {"lambda", 955},
    {"lang", 9001},
    {"laquo", 171},
    {"larr", 8592},
    {"lcaron", 318},
    {"lcedil", 316},
    {"lceil", 8968},
    {"ldquo", 8220},
    {"le", 8804},
    {"lfloor", 8970},
    {"lmidot", 320},
    {"lowast", 8727},
    {"loz", 9674},
    {"lrm", 8206},
    {"lsaquo", 8249},
    {"lsquo", 8216},
    {"lstrok", 322},
    {"lt", 60},
    {"macr", 175},
    {"mdash", 8212},
    {"micro", 181},
    {"middot", 183},
    {"minus", 8722},
    {"mu", 956},
    {"nabla", 8711},
    {"nacute", 324},
    {"napos", 329},
    {"nbsp", 160},
    {"ncaron", 328},
    {"ncedil", 326},
    {"ndash", 8211},
    {"ne", 8800},
    {"ni", 8715},
    {"not", 172},
    {"notin", 8713},
    {"nsub", 8836},
    {"ntilde", 241},
    {"nu", 957},
    {"oacute", 243},
    {"ocirc", 244},
    {"odblac", 337},
    {"oelig", 339},
    {"ogon", 731},
    {"ograve", 242},
    {"oline", 8254},
    {"omacr", 333},
    {"omega", 969},
    {"omicron", 959},
    {"oplus", 8853},
    {"or", 8744},
    {"ordf", 170},
    {"ordm", 186},
    {"oslash", 248},
    {"otilde", 245},
    {"otimes", 8855},
    {"ouml", 246},
    {"para", 182},
    {"part", 8706},
    {"permil", 8240},
    {"perp", 8869},
    {"phi", 966},
    {"pi", 960},
    {"piv", 982},
    {"plusmn", 177},
    {"pound", 163},
    {"prime", 8242},
    {"prod", 8719},
    {"prop", 8733},
    {"psi", 968},
    {"quot", 34},
    {"rArr", 8658},
    {"racute", 341},
    {"radic", 8730},
    {"rang", 9002},
    {"raquo", 187},
    {"rarr", 8594},
    {"rcaron", 345},
    {"rcedil", 343},
    {"rceil", 8969},
    {"rdquo", 8221},
    {"real", 8476},
    {"reg", 174},
    {"rfloor", 8971},
    {"rho", 961},
    {"ring", 730},
    {"rlm", 8207},
    {"rsaquo", 8250},
    {"rsquo", 8217},
    {"sacute", 347},
    {"sbquo", 8218},
    {"scaron", 353},
    {"scedil", 351},
    {"scirc", 349},
    {"sdot", 8901},
    {"sect", 167},
    {"shy", 173},
    {"sigma", 963},
    {"sigmaf", 962},
    {"sim", 8764},
    {"spades", 9824},
    {"straightepsilon", 1013},
    {"straightphi", 981},
    {"sub", 8834},
    {"sube", 8838},
    {"sum", 8721},
    {"sup", 8835},
    {"sup1", 185},
    {"sup2", 178},
    {"sup3", 179},
    {"supe", 8839},
    {"szlig", 223},
    {"tau", 964},
    {"tcaron", 357},
    {"tcedil", 355},
    {"there4", 8756},
    {"theta", 952},
    {"thetasym", 977},
    {"thinsp", 8201},
    {"thorn", 254},
    {"tilde", 732},
    {"times", 215},
    {"trade", 8482},
    {"tstrok", 359},
    {"uArr", 8657},
    {"uacute", 250},
    {"uarr", 8593},
    {"ubreve", 365},
    {"ucirc", 251},
    {"udblac", 369},
    {"ugrave", 249},
    {"umacr", 363},
    {"uml", 168},
    {"uogon", 371},
    {"upsih", 978},
    {"upsilon", 965},
    {"uring", 367},
    {"utilde", 361},
    {"uuml", 252},
    {"varepsilon", 949},
    {"varkappa", 1008},
    {"varphi", 966},
    {"varpi", 982},
    {"varrho", 1009},
    {"varsigma", 962},
    {"vartheta", 977},
    {"wcirc", 373},
    {"weierp", 8472},
    {"xi", 958},
    {"yacute", 253},
    {"ycirc", 375},
    {"yen", 165},
    {"yuml", 255},
    {"zacute", 378},
    {"zcaron", 382},
    {"zdot", 380},
    {"zeta", 950},
    {"zwj", 8205},
    {"zwnj", 8204},
};

// Only A to Z are shifted; other bytes, those of 0x80 and above included, pass unchanged, so
// non-ASCII input never equals an ASCII table name.
char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c;
}

// A table name (lower case, terminated) equals the first len bytes of s
// ignoring ASCII case.
bool NameEqualsI(const char* tableName, const char* s, size_t len) {
    // Testing for the table name's terminator first stops the walk before it reads past a table
    // name shorter than len.
    for (size_t i = 0; i < len; i++) {
        // Only the input is lowered, so table names must be lower case; e.g. "BR" with len 2
        // lowers to "br" and matches.
        if (tableName[i] == 0 || tableName[i] != AsciiLower(s[i]))
            return false;
    }
    // Rejects a table name longer than the input: "br" against "b" with len 1 passes the loop but
    // fails here.
    return tableName[len] == 0;
}

// Byte order of a terminated table name against len bytes of s.
int CompareName(const char* tableName, const char* s, size_t len) {
    // Negative when the table name sorts before the input, positive after, zero when equal, which
    // is the sign LookupEntity steers by.
    for (size_t i = 0; i < len; i++) {
        // Unsigned bytes, so input bytes of 0x80 and above sort after every ASCII name.
        unsigned char a = (unsigned char)tableName[i], b = (unsigned char)s[i];
        if (a != b)
            return a < b ? -1 : 1;  // also when the table name ends first
        if (a == 0)
            return -1;  // s holds a zero byte where the name ends
    }
    // All len bytes agreed, so the names are equal only if the table name ends here; a longer one
    // sorts after, e.g. "sup1" against "sup" gives 1 and the search moves left toward "sup".
    return tableName[len] == 0 ? 0 : 1;
}

}  // namespace

// Linear scan of the tag table. A null name gives Tag_NotFound, and so does len 0, since no table
// name is empty.
HtmlTag LookupTagId(const char* name, size_t len) {
    if (!name)
        return Tag_NotFound;
    // The first entry that matches is returned.
    for (int i = 0; i < Tag_NotFound; i++) {
        if (NameEqualsI(kTagNames[i], name, len))
            return (HtmlTag)i;
    }
    return Tag_NotFound;
}

// The range check rejects negative values cast to the enum as well as Tag_NotFound; the string
// returned is the static table entry.
const char* HtmlTagName(HtmlTag tag) {
    if (tag < 0 || tag >= Tag_NotFound)
        return nullptr;
    return kTagNames[tag];
}

// Tag_NotFound is not in the set, so names outside the table count as not void.
bool IsVoidTag(HtmlTag tag) {
    for (HtmlTag t : kVoidTags) {
        if (t == tag)
            return true;
    }
    return false;
}

// Tag_NotFound is not in the set, so names outside the table are never inline.
bool IsInlineTagId(HtmlTag tag) {
    for (HtmlTag t : kInlineTags) {
        if (t == tag)
            return true;
    }
    return false;
}

// Same case-insensitive scan as for tags: "LEFT" gives Align_Left, "middle" gives Align_NotFound.
AlignAttr LookupAlignValue(const char* s, size_t len) {
    if (!s)
        return Align_NotFound;
    for (int i = 0; i < Align_NotFound; i++) {
        if (NameEqualsI(kAlignNames[i], s, len))
            return (AlignAttr)i;
    }
    return Align_NotFound;
}

// Binary search over kEntities, which depends on the table's byte order. A null or empty name
// gives -1 without searching.
int LookupEntity(const char* name, size_t len) {
    if (!name || len == 0)
        return -1;
    // Half-open range [lo, hi); the loop ends when it is empty.
    size_t lo = 0, hi = EntityCount();
    while (lo < hi) {
        // The table is small enough that lo + hi cannot overflow size_t.
        size_t mid = (lo + hi) / 2;
        const char* n = kEntities[mid].name;
        int cmp = CompareName(n, name, len);
        // Case matters here: "Beta" yields 914 and "beta" yields 946.
        if (cmp == 0)
            return kEntities[mid].cp;
        // The table name sorts before the input, so any match lies to the right of mid.
        if (cmp < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    // DecodeEntity treats any negative result as an unknown name and leaves the text undecoded.
    return -1;
}

// Fixed at compile time from the array's size.
size_t EntityCount() {
    return sizeof(kEntities) / sizeof(kEntities[0]);
}

// Out of range gives null, so a caller can walk i from 0 until null comes back.
const char* EntityName(size_t i) {
    return i < EntityCount() ? kEntities[i].name : nullptr;
}

// Out of range gives -1, the same value LookupEntity uses for an unknown name.
int EntityCodePoint(size_t i) {
    return i < EntityCount() ? kEntities[i].cp : -1;
}
