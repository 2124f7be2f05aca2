/*
 * Checks the CSS tokenizer by flattening everything it yields into one string and comparing that
 * with a table of expected results. Rules() follows the call order a sheet needs: NextRule, then
 * NextSelector until it returns null, then NextDeclaration until it returns null. Inline() calls
 * NextDeclaration only, as for a style attribute, and then expects no rule at all. One test shows
 * that NextRule can be called again before a rule's declarations are read. The last test pins the
 * property lookup and two enum values.
 */
#include "ebook/CssParser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A sheet as "sel[tag.class],sel[tag] {prop=value;...}" per rule.
std::string Rules(const std::string& css) {
    CssTokenizer parser(css.data(), css.size());
    std::string out;
    while (parser.NextRule()) {
        // Rules are joined by a single space, which is how the expected strings separate them.
        if (!out.empty())
            out += " ";
        std::string sels;
        // Each selector is written as its text, then its tag number in brackets, followed by
        // ".class" when the tokenizer found a class name.
        while (const CssSelectorItem* s = parser.NextSelector()) {
            if (!sels.empty())
                sels += ",";
            sels += std::string(s->s, s->textLen) + "[" + std::to_string(s->tag);
            // A null className means the selector names no class; classNameLen only counts when
            // the pointer is set.
            if (s->className)
                sels += "." + std::string(s->className, s->classNameLen);
            sels += "]";
        }
        out += sels + " {";
        while (const CssDeclaration* d = parser.NextDeclaration()) {
            // CssPropName can return null. The "?" keeps such a declaration visible in the output,
            // as the content: case in the table shows.
            const char* name = CssPropName(d->type);
            out += std::string(name ? name : "?") + "=" + std::string(d->s, d->textLen) + ";";
        }
        out += "}";
    }
    return out;
}

std::string Inline(const std::string& style) {
    CssTokenizer parser(style.data(), style.size());
    std::string out;
    while (const CssDeclaration* d = parser.NextDeclaration()) {
        const char* name = CssPropName(d->type);
        out += std::string(name ? name : "?") + "=" + std::string(d->s, d->textLen) + ";";
    }
    // Even when a '}' ends the declarations early (the word-wrap case), an inline style must not
    // start a rule afterwards.
    EXPECT_FALSE(parser.NextRule());
    return out;
}

TEST(CssTokenizer, Rules) {
    struct {
        const char* css;
        const char* rules;
    } cases[] = {
        {"p.note, .intro, h1 { text-align: center }", "p.note[42.note],.intro[-1.intro],h1[21] {text-align=center;}"},
        {"div p, a:hover, #id, p#x, [lang], * , *.c, .a.b {}",
         "div p[67],a:hover[67],#id[67],p#x[67],[lang][67],*[-1],*.c[-1.c],.a.b[67.b] {}"},
        {"@charset \"utf-8\";\nbody{margin:0}", "body[9] {margin=0;}"},
        {"@import url(\"a;b.css\"); p{}", "p[42] {}"},
        {"<!--\np { color: red }\n-->", "p[42] {color=red;}"},
        {"/* c */ H1 /* d */ { Font-Size : 2em ; }", "H1[21] {font-size=2em;}"},
        {"a /* x */ b /* y */ /* z */, c/**/ {}", "a /* x */ b[67],c[67] {}"},
        {"p { content: \"a;b}\"; color: red }", "p[42] {?=\"a;b}\";color=red;}"},
        {"p { font-family: 'x\\'y;', serif; }", "p[42] {font-family='x\\'y;', serif;}"},
        {"p { color: red /* x */ ; margin: 0 } q { }", "p[42] {color=red;margin=0;} q[67] {}"},
        {"p { junk; ;; color:red; nocolon { a: b } text-indent: 1em }", "p[42] {color=red;text-indent=1em;}"},
        {"@media print { p { color: black } } li { color: blue }", "@media print[67] {} li[35] {color=blue;}"},
        {"p { color: red } /* open", "p[42] {color=red;}"},  // an unclosed comment runs to the end
        {"p { color: red; /* open", "p[42] {color=red;}"},
        {"p { content: \"open; } q { color: red }", "p[42] {}"},  // an unclosed string ends the parse
        {"p { color: red", "p[42] {color=red;}"},
        {"no rule here", ""},
        {"", ""},
    };
    // The CSS source is printed with a failing case so the row can be found.
    for (const auto& c : cases)
        EXPECT_EQ(Rules(c.css), c.rules) << c.css;
}

TEST(CssTokenizer, RuleSkipsUnreadDeclarations) {
    std::string css = "p { color: red; margin: 0 } h2 { text-indent: 3pt }";
    CssTokenizer parser(css.data(), css.size());
    ASSERT_TRUE(parser.NextRule());
    // A second NextRule without reading p's declarations must skip the rest of its block,
    // including "margin: 0", and land on h2.
    ASSERT_TRUE(parser.NextRule());  // the rest of p's block is passed
    const CssSelectorItem* s = parser.NextSelector();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->tag, Tag_H2);
    const CssDeclaration* d = parser.NextDeclaration();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->type, Css_Text_Indent);
    // h2 was the last rule, so nothing follows its one declaration.
    EXPECT_FALSE(parser.NextRule());
}

TEST(CssTokenizer, InlineStyle) {
    EXPECT_EQ(Inline("text-indent: 2em; text-align: justify"), "text-indent=2em;text-align=justify;");
    // The leading comment and blanks are skipped and the name is matched regardless of case, but
    // the value keeps its case ("Left"). The empty declaration after it yields nothing.
    EXPECT_EQ(Inline("  /* c */ TEXT-ALIGN:Left;;"), "text-align=Left;");
    EXPECT_EQ(Inline("word-wrap : break-word } color: red"), "word-wrap=break-word;");
    EXPECT_EQ(Inline(""), "");
}

TEST(CssTokenizer, PropertyTable) {
    EXPECT_EQ(FindCssProp("color", 5), Css_Color);
    EXPECT_EQ(FindCssProp("PAGE-BREAK-BEFORE", 17), Css_Page_Break_Before);
    EXPECT_EQ(FindCssProp("word-wrap", 9), Css_Word_Wrap);
    // A prefix or a longer name does not match: the whole length given must equal a table entry.
    EXPECT_EQ(FindCssProp("word-wra", 8), Css_Unknown);
    EXPECT_EQ(FindCssProp("colors", 6), Css_Unknown);
    // These pin enum positions, so inserting or reordering properties makes this test fail.
    EXPECT_EQ((int)Css_Text_Align, 22);
    EXPECT_EQ((int)Css_Unknown, 28);
}

}  // namespace
