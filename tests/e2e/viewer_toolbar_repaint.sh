#!/bin/bash
# The toolbar's page and find boxes and their labels stay drawn when the
# toolbar repaints buttons on both sides of them: moving to the find box
# with the keyboard ("/") and releasing the key there updates the buttons'
# states across the whole toolbar, and the paint of that update once
# covered the boxes without drawing them again.
set -eu
. "$(dirname "$0")/viewer_open_common.bash"
make_pdf "$dir/doc.pdf" "Doc" 612x792 612x792
frame=class=VELLORAN_PDF_FRAME
run_viewer "wait-window $frame
wait-idle
capture $frame $dir/before.png client
key slash
wait-idle
send $frame/id=1012/id=1011/id=1107 WM_KEYUP 191 0
wait-idle
capture $frame $dir/after.png client
quit" "$dir/doc.pdf"
check "$code" 0 "exit code"
# The band of the toolbar left of the find box: buttons, "Page:", the page
# box and the page count. Nothing there changes when the find box takes
# the focus.
band() { convert "$1" -crop 380x30+0+20 +repage "$2"; }
band "$dir/before.png" "$dir/b.png"
band "$dir/after.png" "$dir/a.png"
diff=$(compare -metric AE "$dir/b.png" "$dir/a.png" null: 2>&1 || true)
check "$diff" 0 "pixels changed left of the find box"
# And the band is not empty: "Page:" is drawn in it.
dark=$(convert "$dir/a.png" -threshold 40% -negate -format '%[fx:round(mean*w*h)]' info:)
[ "$dark" -gt 20 ] || check "$dark" ">20" "dark pixels of the labels"
exit $fail
