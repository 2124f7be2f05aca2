// Text helpers shared by the EPUB and FB2 readers: decoding book files of
// any encoding to UTF-8, the encoding named by an XML declaration, paths
// inside a book archive, and base64.
//
// Every function that returns a string or buffer returns a malloc block the
// caller frees.
#pragma once

#include <cstddef>
#include <string>

struct MarkupToken;
struct HtmlNode;

// UTF-8 text of a book file of `len` bytes: UTF-16 (either byte order, by its
// mark; converted up to the first 16-bit NUL or the end, an odd last byte is
// dropped), UTF-8 with a mark, the encoding of the XML declaration (isXml),
// valid UTF-8, else the guessed code page (the ANSI code page when there is
// no guess). Null when the text cannot be converted.
char* ConvertBookTextToUtf8(const char* data, size_t len, bool isXml);

// The text of a book's HTML as the formatter lays it out: the bytes of its
// text outside tags (comments and declarations are no text), each run of
// whitespace counting once (inside <pre>, where every blank and line break
// is laid out, each one counts), up to the end or the first malformed tag.
size_t CountBookText(const char* html, size_t len);

// Code page named by the "encoding" of an XML declaration at the start of
// data: 65001 for names with "UTF"/"utf", 1252 or 1251 for names with those
// numbers, 0 otherwise or without a declaration.
unsigned XmlDeclarationCodePage(const char* data, size_t len);

// True when [s, s + len) is well-formed UTF-8 by the book readers' rule
// (lead bytes up to 0xF4, continuation bytes 0x80-0xBF).
bool IsValidUtf8(const char* s, size_t len);

// The path of `url` relative to the page `base`, both '/'-separated paths
// inside a book archive. A url beginning with '/' or holding ':' comes back
// unchanged; "/./" and "/../" are collapsed in one pass. The result is only
// ever looked up inside the archive.
char* ResolveBookPath(const char* url, const char* base);

// `href` (a URL as written in a book: percent-encoded, maybe with a query or
// fragment, which are dropped) resolved against the archive file `namingFile`
// that names it, as an archive path: "." and ".." segments and empty ones
// are collapsed. False for an empty result, an absolute URL with a scheme
// or a path that climbs out of the archive's root; a path beginning with
// '/' starts at the root.
bool ResolveArchiveHref(const char* href, const char* namingFile, std::string* out);

// Standard base64 of `len` characters (whitespace skipped, '=' ends the
// data); null on any other character. *outLen gets the bytes produced.
unsigned char* Base64Decode(size_t len, const char* text, size_t* outLen);

// Copy of s with every "%XX" replaced by the byte it names.
char* UrlDecodeCopy(const char* s, size_t len = (size_t)-1);

// The value of a tag's attribute named `name` (ignoring case; with
// localName, also the part of a name after its namespace prefix), character
// references resolved. False, and an empty string, when there is none.
bool TokenAttrValue(MarkupToken* t, const char* name, std::string* out, bool localName = false);
// Text with its character references resolved.
std::string DecodedText(const char* s, size_t len);
// A DOM element's attribute as UTF-8, references resolved; false when absent.
bool NodeAttrValue(const HtmlNode* node, const char* name, std::string* out);
