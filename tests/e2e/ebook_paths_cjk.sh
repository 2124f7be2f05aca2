#!/bin/bash
# Books that mutool lays out, laid out by `vpdftool ebook-layout` under the
# pinned fonts and compared with `mutool draw -F txt`:
# - an EPUB whose package names its items relative to its own folder
#   ("../text/ch1.xhtml"): the chapters, their picture and style sheet are
#   found, and the words agree with mutool's; a book whose only chapter
#   climbs out of the archive is refused; calibre's quick-start guides
#   (German, French, Italian) when Debian's calibre package is installed
#   (scripts/install-deps.sh leaves it out: the case says it was skipped);
# - a Japanese EPUB made by pandoc: lines break between characters, no line
#   starts with a closing bracket or stop or ends with an opening bracket,
#   justified lines hold no wide gaps, and the number of lines is near
#   mutool's; and Debian's Japanese live-manual from live-manual-epub,
#   which scripts/install-deps.sh installs (mutool cannot open that one:
#   its package lists parts of files as items).
set -u
source "$VPDF_SRC/tests/e2e/check_common.bash"
tool="$VPDF_BIN/vpdftool"
export FONTCONFIG_FILE="$VPDF_SRC/tests/mui/fonts.conf" VPDF_HEADLESS=1

# real_file FILE PACKAGE: whether a real book from a Debian package is here
# to check. A case that cannot run says why ("skip: ..."); a package that
# scripts/install-deps.sh installs is part of a complete machine, so its
# file missing is a failure, never a skip.
real_file() {
    [ -f "$1" ] && return 0
    if grep -qw -- "$2" "$VPDF_SRC/scripts/install-deps.sh"; then
        echo "FAIL: $1 is missing, though scripts/install-deps.sh installs $2 (run it)"
        fail=1
    else
        skip_case "$2 is not installed: $1 is not checked"
    fi
    return 1
}

# Words of a text, one a line (mutool's text output and ours).
words() { tr -s '[:space:]' '\n' | sed '/^$/d'; }

python3 "$VPDF_SRC/tests/ebook/gen_book_paths.py" "$dir/b" || { echo "FAIL: fixture generator"; exit 1; }
ours=$("$tool" ebook-layout "$dir/b/parent.epub" --size 600x800 --words) || { echo "FAIL: parent.epub not laid out"; fail=1; }
peer=$(mutool draw -F txt -W 600 -H 800 -o - "$dir/b/parent.epub" 2>/dev/null | words)
check "$(words <<<"$ours" | grep -c .)" "$(grep -c . <<<"$peer")" "parent.epub: as many words as mutool's"
check "$(words <<<"$ours")" "$peer" "parent.epub: the words of mutool's layout"
dump=$("$tool" ebook-layout "$dir/b/parent.epub" --size 600x800 --dump)
check "$(grep -c '^image: ' <<<"$dump")" "1" "parent.epub: the chapter's picture"
# The style sheet beside the package puts the last paragraph flush right.
right=$(awk '/^string: / && $6 == "words." { printf "%.0f\n", $2 + $4 }' <<<"$dump" | tail -1)
[ -n "$right" ] && [ "$right" -ge 595 ] || { echo "FAIL: parent.epub: right-aligned paragraph ends at '$right'"; fail=1; }
check "$(grep -c '^string: .* space\.$' <<<"$dump")" "1" "parent.epub: the chapter whose file name holds a space"
for f in climb climb-root; do
    "$tool" ebook --props "$dir/b/$f.epub" >/dev/null 2>&1 && { echo "FAIL: $f.epub was loaded"; fail=1; }
done

# calibre's quick-start guides keep the package in OEBPS/ and name items
# ../text/x.xhtml; mutool lays each out into some 25 pages of its own size.
for lang in deu fra ita; do
    f=/usr/share/calibre/quick_start/$lang.epub
    real_file "$f" calibre || break
    n=$("$tool" ebook-layout "$f" --size 600x800 --count | sed -n 's/^pages: //p')
    m=$(mutool draw -F txt -W 600 -H 800 -o /dev/null "$f" 2>&1 | grep -c '^page ')
    [ -n "$n" ] && [ "$n" -ge $((m / 2)) ] && [ "$n" -le $((m * 2)) ] ||
        { echo "FAIL: $lang.epub: $n pages, mutool $m"; fail=1; }
done

# Japanese: six paragraphs of three sentences each, with brackets, commas,
# stops and a Latin word.
sentence='この文書は「ライブシステム」の使い方を説明します。（詳しくは下を見てください）、Debianと「自由」について、ライブシステムを作るための道具の使い方を順に述べます。'
{
    printf '%% 日本語\n\n'
    for _ in 1 2 3 4 5 6; do printf '%s%s%s\n\n' "$sentence" "$sentence" "$sentence"; done
} > "$dir/ja.md"
(cd "$dir" && pandoc ja.md -o ja.epub) || { echo "FAIL: pandoc"; exit 1; }
"$tool" ebook-layout "$dir/ja.epub" --size 600x800 --dump > "$dir/ja.dump" || { echo "FAIL: ja.epub"; fail=1; }
mutool draw -F txt -W 600 -H 800 -o "$dir/ja.txt" "$dir/ja.epub" 2>/dev/null
python3 - "$dir/ja.dump" "$dir/ja.txt" <<'EOF' || fail=1
import sys
closing = set("」）、。』】〕〉》・ー々ぁぃぅぇぉっゃゅょ!?,.)")
opening = set("「（『【〔〈《")
# Our lines: the string items of each line of each page, in order.
lines, page = [], 0
for row in open(sys.argv[1], encoding="utf-8"):
    if row.startswith("page: "):
        page += 1
    if not row.startswith("string: "):
        continue
    f = row.rstrip("\n").split(" ", 5)
    x, y, w = float(f[1]), float(f[2]), float(f[3])
    if not lines or lines[-1]["key"] != (page, y):
        lines.append({"key": (page, y), "items": []})
    lines[-1]["items"].append((x, w, f[5]))
body = [l for l in lines if any(k in "".join(t for _, _, t in l["items"]) for k in ("の", "を", "は"))]
bad = 0
text = "".join(t for l in body for _, _, t in l["items"])
for i, l in enumerate(body):
    t = "".join(s for _, _, s in l["items"])
    end = l["items"][-1][0] + l["items"][-1][1]
    last_of_para = t.endswith("述べます。") and (i + 1 == len(body) or True)
    if i > 0 and t[0] in closing:
        print("FAIL: a line starts with a closing mark:", t); bad = 1
    if t[-1] in opening:
        print("FAIL: a line ends with an opening bracket:", t); bad = 1
    if not last_of_para:
        gaps = [b[0] - (a[0] + a[1]) for a, b in zip(l["items"], l["items"][1:])]
        if gaps and max(gaps) > 20:
            print("FAIL: a gap of %.0f px in: %s" % (max(gaps), t)); bad = 1
        if end < 590:
            print("FAIL: a justified line ends at %.0f: %s" % (end, t)); bad = 1
if text.count("この文書") != 18:
    print("FAIL: the sentences laid out:", text.count("この文書")); bad = 1
peer = [l for l in open(sys.argv[2], encoding="utf-8").read().split("\n") if "文書" in l or "述べ" in l or "自由" in l
        or "ライブ" in l or "使い方" in l]
for l in peer[1:]:
    if l and l[0] in closing:
        print("FAIL: mutool's line starts with a closing mark (peer?):", l); bad = 1
ratio = len(body) / max(1, len(peer))
if not 0.6 <= ratio <= 1.6:
    print("FAIL: %d lines, mutool %d" % (len(body), len(peer))); bad = 1
sys.exit(bad)
EOF

# Debian's live-manual in Japanese (live-manual-epub): the same text as the
# book holds, with no line of Japanese text starting with a closing mark and
# no gap of more than 100 pixels (a line whose only space sits before a
# long unbreakable token, such as "SHA2-256(live-manual.ssm.sst)=", stays
# unjustified).
lm=/usr/share/doc/live-manual/epub/live-manual.ja.epub
if real_file "$lm" live-manual-epub; then
    "$tool" ebook-layout "$lm" --size 600x800 --dump > "$dir/lm.dump" || { echo "FAIL: live-manual.ja.epub"; fail=1; }
    python3 - "$dir/lm.dump" <<'EOF' || fail=1
import sys
closing = set("」）、。』】〕〉》・ー々ぁぃぅぇぉっゃゅょ")
lines, order, page = {}, [], 0
for row in open(sys.argv[1], encoding="utf-8"):
    if row.startswith("page: "):
        page += 1
    if not row.startswith("string: "):
        continue
    f = row.rstrip("\n").split(" ", 5)
    k = (page, float(f[2]))
    if k not in lines:
        lines[k] = []
        order.append(k)
    lines[k].append((float(f[1]), float(f[3]), f[5]))
starts = gaps = 0
for k in order:
    items = sorted(lines[k])
    text = "".join(i[2] for i in items)
    starts += text[:1] in closing
    gaps += max([b[0] - (a[0] + a[1]) for a, b in zip(items, items[1:])] or [0]) > 100
if len(order) < 2000 or starts or gaps:
    print("FAIL: live-manual.ja.epub: %d lines, %d start with a closing mark, %d with a wide gap" % (len(order), starts, gaps))
    sys.exit(1)
EOF
fi

end_checks
