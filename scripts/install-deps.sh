#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent:
# packages already present are skipped, so a warm machine costs one dpkg query.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config g++ clang libclang-rt-14-dev
  # the faster linker the build uses where installed; the LLVM linker lays
  # out the programs' code by use (cmake/CodeOrder.cmake)
  mold lld
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libmupdf-dev libmujs-dev libgumbo-dev libssl-dev libcurl4-openssl-dev libfreetype-dev libharfbuzz-dev
  libfontconfig-dev zlib1g-dev libjpeg62-turbo-dev libopenjp2-7-dev libjbig2dec0-dev
  libwebp-dev libgif-dev libpng-dev libminizip-dev libchm-dev libsynctex-dev
  libjxr-dev libcairo2-dev libx11-dev libxcursor-dev libxrender-dev libxfixes-dev libicu-dev libtiff-dev
  # the desktop's list of recent documents (libxml2); its tests read it back with GLib
  libxml2-dev libglib2.0-dev
  # the development files of the drawing and X libraries (cmake/UiLibraries.cmake); Xcursor, Xfixes, Xss and Xi from their static archives
  libpixman-1-dev libexpat1-dev libxext-dev libxss-dev libxi-dev libxcb1-dev libxcb-shm0-dev libxcb-render0-dev libxau-dev libxdmcp-dev
  # fonts
  fonts-dejavu-core fonts-liberation2 fonts-wqy-microhei fonts-arphic-ukai
  # the substitutes for fonts that are neither embedded nor installed
  fonts-open-sans fonts-noto-mono fonts-droid-fallback
  # test peers
  softhsm2 opensc poppler-utils qpdf mupdf-tools osslsigncode xvfb xauth xdotool x11-utils openbox
  imagemagick python3 python3-cryptography python3-fonttools time libc-bin libglib2.0-bin xclip xxd libnss3-tools
  # xdg-mime, which reads the desktop's default PDF program as the Options do
  xdg-utils
  webp libopenjp2-tools libjxr-tools
  # right-to-left page text as pango and cairo write it (pango-view), and as
  # Ghostscript's pdfwrite rewrites it
  pango1.0-tools ghostscript
  # kills at a writer's sync or rename (fault injection) for the file replacer's tests
  strace
  # printing: libcups for the printer list, a private scheduler and lp/lpstat
  # for the printing tests
  libcups2-dev cups cups-client cups-bsd
  # ebook peers: pandoc writes books, XHTML and style sheets, tinycss2 reads CSS,
  # zip and 7-Zip make archives (7-Zip also Deflate64 ones); live-manual-epub
  # (1 MB) holds a real Japanese EPUB
  pandoc python3-tinycss2 zip unzip p7zip-full live-manual-epub
  # CHM peers: chmcmd compiles help projects, extract_chmLib and chm_http
  # read them back
  fp-utils-3.2.2 libchm-bin
  # /etc/mime.types, the system MIME table of the its protocol
  media-types
  # TeX: makes the synchronisation sample again and answers as the synctex
  # tool for forward and inverse search (about 40 MB)
  texlive-latex-base texlive-binaries
  # PKCS#11 declarations (header only)
  libp11-kit-dev
  # real documents the page tests read (their manuals); the render benchmark
  # also reads the libtasn1 manual and texlive-base's guide, the printing
  # benchmark texlive-base's slides with transparency
  fontconfig shared-mime-info bzip2-doc libtasn1-doc texlive-base
  # right-to-left documents other people wrote (XeTeX Arabic and Persian
  # guides), read by the page-text tests and the render benchmark
  texlive-lang-arabic
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "install-deps: missing packages (${missing[*]}) and not root; run as root" >&2
    exit 1
  fi
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
