#!/bin/sh
# Draws the row images of the certificate chooser and writes them next to
# this script:
#   cert_system.png  128x128  a certificate page with a ribbon seal
#   cert_key.png     128x128  a USB key
#   cert_frame.png    62x62   the light frame drawn around either
# Plain ImageMagick drawing on a transparent canvas; the PNGs are stripped of
# dates so that running the script again gives the same bytes.
set -eu
cd "$(dirname "$0")"
CONVERT=${CONVERT:-convert}
OUT="-strip -define png:exclude-chunks=date,time"

# A cream page with a blue border and text lines, a gold rosette with two
# red ribbon tails at its lower right.
$CONVERT -size 128x128 xc:none \
    -fill '#FBFBF6' -stroke '#7F93B3' -strokewidth 3 -draw 'roundrectangle 16,6 108,116 6,6' \
    -stroke '#4F6FA6' -strokewidth 5 -draw 'line 30,26 94,26' \
    -stroke '#9AAAC4' -strokewidth 3 -draw 'line 30,42 94,42' -draw 'line 30,54 94,54' -draw 'line 30,66 70,66' \
    -stroke none -fill '#C0392B' -draw 'polygon 76,92 70,124 80,116 88,124 86,94' \
    -fill '#A93226' -draw 'polygon 88,92 94,122 100,112 108,118 98,90' \
    -fill '#E3A21A' -stroke '#B7800F' -strokewidth 2 -draw 'circle 88,88 88,70' \
    -fill '#F6C957' -stroke none -draw 'circle 88,88 88,78' \
    $OUT PNG32:cert_system.png

# A dark blue key body with a lighter edge, a silver plug on top with two
# contact windows, and a green light.
$CONVERT -size 128x128 xc:none \
    -fill '#C9CED6' -stroke '#8C939E' -strokewidth 2 -draw 'rectangle 46,6 82,34' \
    -fill '#5A6270' -stroke none -draw 'rectangle 53,14 60,21' -draw 'rectangle 68,14 75,21' \
    -fill '#1F4E8C' -stroke '#163A69' -strokewidth 3 -draw 'roundrectangle 32,32 96,122 12,12' \
    -fill '#2E66B0' -stroke none -draw 'roundrectangle 38,38 46,110 4,4' \
    -fill '#52D273' -stroke '#2F9E4B' -strokewidth 1 -draw 'circle 64,104 64,98' \
    $OUT PNG32:cert_key.png

# A light rounded outline with a faint white inner edge; the inside stays
# transparent so that the image under it shows.
$CONVERT -size 62x62 xc:none \
    -fill none -stroke '#B8C7DC' -strokewidth 2 -draw 'roundrectangle 1,1 60,60 7,7' \
    -stroke '#FFFFFFB0' -strokewidth 1 -draw 'roundrectangle 3,3 58,58 5,5' \
    $OUT PNG32:cert_frame.png
