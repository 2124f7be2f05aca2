#!/bin/bash
# vpdftool css-rules against python3-tinycss2 as the peer: for the plain
# rules of pandoc's style sheet and of a sheet with the awkward corners
# (a charset line, comments, quoted ';' and '}', selector lists, an HTML
# comment opener) the selectors, the property of every declaration and its
# value text must agree. At-rule blocks are left out on both sides.
set -eu
source "$VPDF_SRC/tests/e2e/check_common.bash"
tool="$VPDF_BIN/vpdftool"
py=/usr/bin/python3
[ -x "$py" ] || py=python3
command -v pandoc >/dev/null || { echo "pandoc is missing (scripts/install-deps.sh installs it)"; exit 1; }
"$py" -c 'import tinycss2' || { echo "python3-tinycss2 is missing (scripts/install-deps.sh installs it)"; exit 1; }

printf '%% T\n\n# One\n\n`x`\n' > "$dir/a.md"
pandoc -s -t html5 "$dir/a.md" -o "$dir/a.html"
"$py" - "$dir/a.html" "$dir/pandoc.css" <<'PY'
import re
import sys
s = open(sys.argv[1], encoding="utf-8").read()
open(sys.argv[2], "w", encoding="utf-8").write(re.search(r"<style>(.*?)</style>", s, re.S).group(1))
PY

cat > "$dir/corners.css" <<'CSS'
@charset "utf-8";
/* leading comment */ p.note, .intro,h1 { text-indent: 2em; text-align: Justify }
div p, a:hover { color: red; }
* { margin: 0 }
*.x { content: "a;b}c"; font-family: 'Times New Roman' , serif ; }
blockquote   /* c */ { margin-left : 1.5em /* trailing */ ; margin-right:1.5em; }
@media print { p { color: black } }
img { max-width: 100% ; page-break-before: always }
UL LI.Item{ List-Style : none ;;; }
h2 { }
CSS
printf '<!--\np { text-align: center }\n.c { text-indent: 1in }\n-->\n' > "$dir/commented.css"

for css in "$dir/pandoc.css" "$dir/corners.css" "$dir/commented.css"; do
    "$tool" css-rules "$css" > "$dir/ours.txt"
    "$py" - "$css" "$dir/ours.txt" <<'PY' || fail=1
import re
import sys
import tinycss2

props = """color display font font-family font-size font-style font-weight list-style margin margin-bottom
margin-left margin-right margin-top max-width opacity padding padding-bottom padding-left padding-right
padding-top page-break-after page-break-before text-align text-decoration text-indent text-underline
white-space word-wrap""".split()


def value_text(decl):
    text = tinycss2.serialize(decl.value).strip()
    return text + (" !important" if decl.important else "")


css = open(sys.argv[1], encoding="utf-8").read()
if css.lstrip().startswith("<!--"):
    css = css.lstrip()[4:]  # what a style element may wrap its sheet in
want = []
for rule in tinycss2.parse_stylesheet(css, skip_comments=True, skip_whitespace=True):
    if rule.type != "qualified-rule":
        continue
    selectors, cur = [], []
    for tok in rule.prelude:
        if tok.type == "literal" and tok.value == ",":
            selectors.append(cur)
            cur = []
        elif tok.type != "comment":
            cur.append(tok)
    selectors.append(cur)
    lines = ["selector: " + tinycss2.serialize(s).strip() for s in selectors]
    for d in tinycss2.parse_declaration_list(rule.content, skip_comments=True, skip_whitespace=True):
        if d.type == "declaration":
            lines.append("property: " + (d.lower_name if d.lower_name in props else "unknown"))
            lines.append("value: " + value_text(d))
    want.append(lines)

got = []
with open(sys.argv[2], encoding="utf-8") as f:
    for block in f.read().split("\n\n"):
        # The peer writes every string in double quotation marks.
        lines = [re.sub(r"'([^'\"\\]*)'", r'"\1"', l) for l in block.splitlines()
                 if not l.startswith(("tag: ", "class: "))]
        if lines and not lines[0].startswith("selector: @"):
            got.append(lines)

if len(want) < 2:
    print("FAIL: %s: the peer found only %d rules" % (sys.argv[1], len(want)))
    sys.exit(1)
if got != want:
    for g, w in zip(got, want):
        if g != w:
            print("FAIL: %s: rule differs:\n  ours: %r\n  peer: %r" % (sys.argv[1], g, w))
            break
    else:
        print("FAIL: %s: %d rules, the peer has %d" % (sys.argv[1], len(got), len(want)))
    sys.exit(1)
print("%s: %d rules agree" % (sys.argv[1].rsplit("/", 1)[-1], len(want)))
PY
done

# Tag ids and classes of the selectors of the awkward sheet: plain tags with
# or without a class, any element, and the rest (67) that the layout ignores.
got=$("$tool" css-rules "$dir/corners.css" | grep -E '^(selector|tag|class): ' | paste -sd'|')
want='selector: p.note|tag: 42|class: note|selector: .intro|tag: -1|class: intro|selector: h1|tag: 21'
want+='|selector: div p|tag: 67|selector: a:hover|tag: 67|selector: *|tag: -1|selector: *.x|tag: -1|class: x'
want+='|selector: blockquote|tag: 8|selector: @media print|tag: 67|selector: img|tag: 32'
want+='|selector: UL LI.Item|tag: 67|class: Item|selector: h2|tag: 22'
check "$got" "$want" "selector analysis"

# A style attribute's value: declarations without any rule.
printf 'text-indent: 2em; text-align:justify' > "$dir/inline.txt"
check "$("$tool" css-rules --inline "$dir/inline.txt" | paste -sd'|')" \
    "property: text-indent|value: 2em|property: text-align|value: justify" "inline declarations"
exit $fail
