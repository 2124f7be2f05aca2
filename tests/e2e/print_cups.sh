#!/bin/bash
# Command-line printing to a private CUPS scheduler (print_common.bash):
# page ranges with even/odd filtering, copies, duplex and paper reach the
# job; a descending range prints backwards; a landscape page is turned onto
# portrait paper; the paper of the settings sizes the sheets; an unknown
# printer fails once per file; output is vector, or one image per page when
# printed as image; a print of no page (even pages of a one-page document)
# fails and leaves no file and no job. Every page of the sample fills its sheet with
# its own colour, so the output's pages are told apart by a pixel.
set -u
. "$VPDF_SRC/tests/e2e/check_common.bash"
. "$VPDF_SRC/tests/e2e/print_common.bash"
tool="$VPDF_BIN/vpdftool"

# Six portrait pages, page N filled with colour N; a document whose only
# page is landscape with a red left half and a blue right half.
colours=("1 0 0" "0 1 0" "0 0 1" "1 1 0" "0 1 1" "1 0 1")
pages=()
for i in 0 1 2 3 4 5; do
    printf '%%%%MediaBox 0 0 300 400\n%s rg 0 0 300 400 re f\n' "${colours[$i]}" >"$dir/p$i.txt"
    pages+=("$dir/p$i.txt")
done
mutool create -o "$dir/six.pdf" "${pages[@]}"
printf '%%%%MediaBox 0 0 400 300\n1 0 0 rg 0 0 200 300 re f\n0 0 1 rg 200 0 200 300 re f\n' >"$dir/land.txt"
mutool create -o "$dir/land.pdf" "$dir/land.txt"

# pixel PDF PAGE X Y: the colour at a point given in percent of the page,
# as "r,g,b" rounded to 0 or 1.
pixel() {
    pdftoppm -r 20 -f "$2" -l "$2" -png "$1" "$dir/px" >/dev/null
    local png
    png=$(ls "$dir"/px*.png)
    convert "$png" -format "%[fx:round(p{w*$3/100,h*$4/100}.r)],%[fx:round(p{w*$3/100,h*$4/100}.g)],%[fx:round(p{w*$3/100,h*$4/100}.b)]" info:
    rm -f "$dir"/px*.png
}
# colour_page PDF PAGE: the number of the sample page whose colour the sheet
# shows at its centre.
colour_page() {
    case $(pixel "$1" "$2" 50 50) in
        1,0,0) echo 1 ;; 0,1,0) echo 2 ;; 0,0,1) echo 3 ;; 1,1,0) echo 4 ;; 0,1,1) echo 5 ;; 1,0,1) echo 6 ;;
        *) echo "?" ;;
    esac
}
pages_of() { pdfinfo "$1" | awk '/^Pages:/ {print $2}'; }
size_of() { pdfinfo "$1" | awk '/^Page size:/ {printf "%.0f x %.0f\n", $3, $5}'; }

# 1: pages 1-3, even pages only: page 2, two copies, long-edge duplex, A4.
"$tool" print-to -print-to TestQueue -print-settings "1-3,even,2x,duplex,paper=A4" -silent "$dir/six.pdf"
check "$?" 0 "exit code of a good print"
wait_job 1
check "$(pages_of "$out/job-1.pdf")" 1 "pages printed for 1-3,even"
check "$(colour_page "$out/job-1.pdf" 1)" 2 "the page printed for 1-3,even"
opts=$(cat "$out/job-1.options")
check "$(grep -c '^copies=2$' <<<"$opts")" 1 "copies of job 1 ($opts)"
check "$(grep -c 'sides=two-sided-long-edge' <<<"$opts")" 1 "duplex of job 1 ($opts)"
check "$(grep -c -i -E 'media=(A4|iso_a4_210x297mm)' <<<"$opts")" 1 "paper of job 1 ($opts)"
check "$(size_of "$out/job-1.pdf")" "595 x 842" "sheet size of job 1"

# 2: a descending range prints backwards; letter paper, short-edge duplex,
# monochrome.
"$tool" print-to -print-to TestQueue -print-settings "3-1,paper=letter,duplexshort,monochrome" -silent "$dir/six.pdf"
check "$?" 0 "exit code of 3-1"
wait_job 2
check "$(pages_of "$out/job-2.pdf")" 3 "pages printed for 3-1"
check "$(colour_page "$out/job-2.pdf" 1) $(colour_page "$out/job-2.pdf" 2) $(colour_page "$out/job-2.pdf" 3)" "3 2 1" \
    "page order of 3-1"
opts=$(cat "$out/job-2.options")
check "$(grep -c '^copies=1$' <<<"$opts")" 1 "copies of job 2 ($opts)"
check "$(grep -c 'sides=two-sided-short-edge' <<<"$opts")" 1 "duplex of job 2 ($opts)"
check "$(grep -c 'print-color-mode=monochrome' <<<"$opts")" 1 "colour mode of job 2 ($opts)"
check "$(size_of "$out/job-2.pdf")" "612 x 792" "sheet size of letter paper"

# 3: the landscape page on the default printer's portrait A4 paper is
# turned: its left half (red) lies at the bottom, its right half (blue) at
# the top, each across the sheet's width.
"$tool" print-to -print-to-default -silent "$dir/land.pdf"
check "$?" 0 "exit code of the landscape page"
wait_job 3
check "$(size_of "$out/job-3.pdf")" "595 x 842" "sheet of the landscape page"
check "$(pixel "$out/job-3.pdf" 1 30 40) $(pixel "$out/job-3.pdf" 1 70 40)" "0,0,1 0,0,1" "top half of the turned page"
check "$(pixel "$out/job-3.pdf" 1 30 60) $(pixel "$out/job-3.pdf" 1 70 60)" "1,0,0 1,0,0" "bottom half of the turned page"

# 4: an unknown printer fails for each file; nothing reaches the scheduler.
"$tool" print-to -print-to NoSuchPrinter -silent "$dir/six.pdf" "$dir/land.pdf" 2>/dev/null
check "$?" 2 "exit code for an unknown printer and two files"
# An unreadable file fails too, the good one prints.
"$tool" print-to -print-to TestQueue -silent "$dir/missing.pdf" "$dir/land.pdf" 2>/dev/null
check "$?" 1 "exit code for one missing file of two"
wait_job 4

# 5: vector output carries no colour images (the layer's clip masks are
# grey); "compat" prints each page as one colour image.
rgb_images() { pdfimages -list "$1" | awk 'NR > 2 && $3 == "image" && $6 == "rgb" {print $1}' | tr '\n' ' '; }
check "$(rgb_images "$out/job-1.pdf")" "" "colour images in vector output"
"$tool" print-to -print-to TestQueue -print-settings "2-3,compat,fit" -silent "$dir/six.pdf"
check "$?" 0 "exit code of print as image"
wait_job 5
check "$(pages_of "$out/job-5.pdf")" 2 "pages printed as images"
check "$(rgb_images "$out/job-5.pdf")" "1 2 " "one image on each page printed as image"
check "$(colour_page "$out/job-5.pdf" 1) $(colour_page "$out/job-5.pdf" 2)" "2 3" "pages printed as images"

# 6: the viewer's own command line: the same settings reach the job, and
# the exit code counts the files that failed.
viewer() {
    HOME="$dir" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" VPDF_REGISTRY="$dir/reg" VPDF_HEADLESS=1 \
        "$VPDF_BIN/velloranpdf" "$@"
}
viewer -print-to TestQueue -print-settings "1-3,even,2x,duplexshort,paper=letter" -silent "$dir/six.pdf"
check "$?" 0 "exit code of the viewer's print"
wait_job 6
check "$(pages_of "$out/job-6.pdf")" 1 "pages the viewer printed for 1-3,even"
check "$(colour_page "$out/job-6.pdf" 1)" 2 "the page the viewer printed for 1-3,even"
opts=$(cat "$out/job-6.options")
check "$(grep -c '^copies=2$' <<<"$opts")" 1 "copies of the viewer's job ($opts)"
check "$(grep -c 'sides=two-sided-short-edge' <<<"$opts")" 1 "duplex of the viewer's job ($opts)"
check "$(size_of "$out/job-6.pdf")" "612 x 792" "sheet size of the viewer's job"
viewer -print-to NoSuchPrinter -silent "$dir/six.pdf" "$dir/land.pdf" 2>/dev/null
check "$?" 2 "viewer's exit code for an unknown printer and two files"

# 7: the viewer's print dialog, driven: the queue, pages 4-5 and two copies
# reach the scheduler through the dialog's DEVMODE.
printf '%s\n' 'expect-dialog 1549 select 1153 "TestQueue" text 1158 "4-5" text 1159 "2" press 1' >"$dir/dialog-script"
VPDF_SCRIPT="$dir/dialog-script" viewer -print-dialog -exit-when-done "$dir/six.pdf" 2>"$dir/dialog-err"
check "$?" 1 "exit code of the viewer's print dialog run"
wait_job 7
check "$(pages_of "$out/job-7.pdf")" 2 "pages printed from the dialog"
check "$(colour_page "$out/job-7.pdf" 1) $(colour_page "$out/job-7.pdf" 2)" "4 5" "pages printed from the dialog"
check "$(grep -c '^copies=2$' "$out/job-7.options")" 1 "copies asked for in the dialog"

# 8: a print that draws no page fails and writes nothing: the even pages of
# a one-page document, to the PDF printer and to the queue. The queue's next
# job is then the next good print, not a blank sheet.
export VPDF_PRINT_DIR="$dir/printed"
mkdir -p "$VPDF_PRINT_DIR"
for settings in even 2-3,even; do
    viewer -print-to PDF -print-settings "$settings" -silent "$dir/land.pdf" 2>/dev/null
    check "$?" 1 "exit code of printing '$settings' of one page to the PDF printer"
    check "$(ls -A "$VPDF_PRINT_DIR")" "" "files left by printing '$settings' of one page"
    "$tool" print-to -print-to TestQueue -print-settings "$settings" -silent "$dir/land.pdf" 2>/dev/null
    check "$?" 1 "exit code of printing '$settings' of one page to TestQueue"
done
viewer -print-to PDF -print-settings odd -silent "$dir/land.pdf"
check "$?" 0 "exit code of printing the odd pages of one page"
check "$(pages_of "$VPDF_PRINT_DIR/land.pdf")" 1 "pages printed for the odd pages of one page"
"$tool" print-to -print-to TestQueue -print-settings 2-3,even -silent "$dir/six.pdf"
check "$?" 0 "exit code of 2-3,even of six pages"
wait_job 8
check "$(pages_of "$out/job-8.pdf")" 1 "pages of the job after the prints of nothing"
check "$(colour_page "$out/job-8.pdf" 1)" 2 "the page printed for 2-3,even"

# The printers the layer lists: the file printer and the queue, which is the
# default, prints both sides and has A4 (9) and Letter (1) paper.
list=$("$tool" printers)
check "$(grep -c '^printer: PDF$' <<<"$list")" 1 "file printer listed"
check "$(grep -A5 '^printer: TestQueue$' <<<"$list" | tr '\n' ' ')" \
    "printer: TestQueue default: 1 file: 0 duplex: 1 papers: 9 1 defaultPaper: 9 " "TestQueue in the list"
exit $fail
