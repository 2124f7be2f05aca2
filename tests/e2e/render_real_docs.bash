# Sourced by the page scripts and the render benchmark: real_docs DIR puts
# the three real documents into DIR and prints their paths, one per line.
# They are manuals that Debian packages install (fontconfig, shared-mime-info,
# bzip2-doc; see scripts/install-deps.sh). A machine that installs packages
# without their documentation gets the generated documents instead, with a
# note on stderr.
real_docs() {
    local dir=$1 src name
    for src in /usr/share/doc/fontconfig/fontconfig-user.pdf.gz \
        /usr/share/doc/shared-mime-info/shared-mime-info-*.pdf \
        /usr/share/doc/bzip2/manual.pdf.gz; do
        name=$(basename "$src" .gz)
        if [ -f "$src" ]; then
            case $src in
            *.gz) gzip -dc "$src" >"$dir/$name" ;;
            *) cp "$src" "$dir/$name" ;;
            esac
            echo "$dir/$name"
        else
            echo "note: $src is not installed; using generated documents" >&2
            python3 "$VPDF_SRC/tests/fixtures/pdf/make_page_fixtures.py" "$dir/generated" >/dev/null
            echo "$dir/generated/drawing.pdf"
            echo "$dir/generated/text.pdf"
            echo "$dir/generated/ten.pdf"
            return
        fi
    done
}
