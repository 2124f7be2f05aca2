#!/bin/bash
# vpdftool imgdecode (the program's DecodeImageToBitmap) against ImageMagick's
# convert as the reference decoder: for every image the fixture generator
# writes, the decoded size equals identify's and the pixels equal convert's
# within a tolerance per format (exact for lossless formats; lossy formats
# decoded by another library may differ by a few levels; CMYK JPEG converts
# by the simple complement rule, as convert does). Cuts and damaged
# copies of every file must be refused or decoded, never crash the tool.
set -eu
tool="$VPDF_BIN/vpdftool"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

files=$(bash "$VPDF_SRC/tests/fixtures/images/make_images.sh" "$work")
failures=0
for name in $files; do
    f="$work/$name"
    ext=${name##*.}
    case "$ext" in
        png | gif | bmp | tif | tga) fuzz=1 ;;
        jxr) fuzz=3 ;;
        *) fuzz=6 ;; # JPEG, lossy WebP, JPEG 2000
    esac
    if ! out=$("$tool" imgdecode "$f" "$work/ours.rgba"); then
        echo "$name: imgdecode refused the file"
        failures=$((failures + 1))
        continue
    fi
    w=$(echo "$out" | sed -n 's/^width: //p')
    h=$(echo "$out" | sed -n 's/^height: //p')
    # A GIF decodes to its logical screen, with the first image placed on it.
    geometry='%w %h'
    [ "$ext" = gif ] && geometry='%W %H'
    want=$(identify -format "$geometry\n" "$f" | head -n 1)
    if [ "$w $h" != "$want" ]; then
        echo "$name: decoded as ${w}x$h, identify says $want"
        failures=$((failures + 1))
        continue
    fi
    if [ "$ext" = gif ]; then
        # Only the image's own area is compared: what surrounds it on the
        # screen is up to the decoder.
        read -r iw ih ix iy < <(identify -format '%w %h %X %Y\n' "$f" | head -n 1)
        convert -size "${w}x$h" -depth 8 rgba:"$work/ours.rgba" -crop "${iw}x$ih$ix$iy" +repage \
            -depth 8 rgba:"$work/ours-crop.rgba"
        mv "$work/ours-crop.rgba" "$work/ours.rgba"
        convert "$f[0]" +repage -depth 8 rgba:"$work/ref.rgba"
        w=$iw
        h=$ih
    else
        convert "$f[0]" -auto-orient -depth 8 rgba:"$work/ref.rgba"
    fi
    # At most 1 % of the pixels may differ by more than the fuzz.
    ae=$(compare -metric AE -fuzz "$fuzz%" -size "${w}x$h" -depth 8 rgba:"$work/ours.rgba" rgba:"$work/ref.rgba" \
        null: 2>&1 || true)
    limit=$((w * h / 100))
    if [ "${ae%%.*}" -gt "$limit" ] 2>/dev/null || ! [ "${ae%%.*}" -ge 0 ] 2>/dev/null; then
        echo "$name: $ae pixels differ from convert's decoding by more than $fuzz %"
        failures=$((failures + 1))
    fi
done

# Damaged copies: halves, the first 40 bytes, and a file with its middle
# overwritten. Exit status 0 or 1 is fine; anything else is a crash.
for name in $files; do
    f="$work/$name"
    size=$(stat -c %s "$f")
    head -c $((size / 2)) "$f" >"$work/half"
    head -c 40 "$f" >"$work/head"
    cp "$f" "$work/mangled"
    printf '\377\000\377\000\377\000\377\000' | dd of="$work/mangled" bs=1 seek=$((size / 2)) conv=notrunc status=none
    for cut in half head mangled; do
        set +e
        "$tool" imgdecode "$work/$cut" >/dev/null 2>&1
        rc=$?
        "$tool" imgsize "$work/$cut" >/dev/null 2>&1
        rc2=$?
        set -e
        if [ "$rc" -gt 1 ] || [ "$rc2" -gt 1 ]; then
            echo "$name ($cut): the tool died with status $rc/$rc2"
            failures=$((failures + 1))
        fi
    done
done

[ "$failures" -eq 0 ] || exit 1
echo "image_decode: ok"
