#!/bin/bash
# vpdftool imgsize against ImageMagick's identify as the oracle: for every
# image the fixture generator writes, the header size must equal identify's
# width and height, and the kind must match the file's extension. The TGA
# files are also decoded with vpdftool tga and compared pixel for pixel with
# convert's decoding (made upright with -auto-orient, since convert keeps a
# TGA's row order as an orientation tag); every cut of a TGA file short of
# its pixels must be refused.
set -eu
tool="$VPDF_BIN/vpdftool"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

files=$(bash "$VPDF_SRC/tests/fixtures/images/make_images.sh" "$work")
failures=0
count=0
for name in $files; do
    f="$work/$name"
    count=$((count + 1))
    want=$(identify -format '%w %h\n' "$f" | head -n 1)
    got=$("$tool" imgsize "$f")
    ext=${name##*.}
    [ "$ext" = jpg ] || [ "$ext" = png ] || [ "$ext" = gif ] || [ "$ext" = bmp ] || [ "$ext" = tga ] ||
        [ "$ext" = webp ] || [ "$ext" = jp2 ] || [ "$ext" = tif ] || [ "$ext" = jxr ] ||
        { echo "$name: unexpected extension"; exit 1; }
    expect="kind: $ext
width: ${want% *}
height: ${want#* }"
    if [ "$got" != "$expect" ]; then
        echo "$name: imgsize gave '$got', want '$expect'"
        failures=$((failures + 1))
    fi
    if [ "$ext" = tga ]; then
        if ! "$tool" tga "$f" "$work/ours.rgba" >/dev/null; then
            echo "$name: tga refused the file"
            failures=$((failures + 1))
            continue
        fi
        convert "$f" -auto-orient -depth 8 rgba:"$work/ref.rgba"
        if ! cmp -s "$work/ours.rgba" "$work/ref.rgba"; then
            echo "$name: decoded pixels differ from convert's"
            failures=$((failures + 1))
        fi
    fi
done
[ "$count" -ge 20 ] || { echo "the generator wrote only $count files"; exit 1; }

# Cuts of a run-length and an uncompressed TGA (neither has a footer, so the
# pixels end the file): every one must be refused, never misread.
for name in rle.tga palette.tga; do
    f="$work/$name"
    size=$(stat -c %s "$f")
    for ((n = 0; n < size; n += 7)); do
        head -c "$n" "$f" >"$work/cut.tga"
        if "$tool" tga "$work/cut.tga" >/dev/null 2>&1; then
            echo "$name cut to $n bytes was decoded"
            failures=$((failures + 1))
        fi
    done
    head -c $((size - 1)) "$f" >"$work/cut.tga"
    if "$tool" tga "$work/cut.tga" >/dev/null 2>&1; then
        echo "$name without its last byte was decoded"
        failures=$((failures + 1))
    fi
done

"$tool" imgsize /nonexistent/image.png >/dev/null 2>&1 && { echo "a missing file did not fail"; exit 1; }
[ "$failures" -eq 0 ] || exit 1
echo "imgsize: ok ($count files)"
