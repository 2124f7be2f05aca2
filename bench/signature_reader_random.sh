#!/bin/bash
# A long run of the random texts that the verification unit tests try with
# one fixed seed: signature dictionaries with bytes replaced or added at
# random, and dictionaries that give keys twice with values chosen to meet
# the reader's markers (in hex and literal strings, arrays and nested
# dictionaries), each read by the fast reader of long hex strings and by
# MuPDF alone; both must give the same object.
#   bench/signature_reader_random.sh [BUILD_DIR] [CASES] [SEED]
# Exits 1 when any text reads otherwise (the failure prints it).
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
case "$build" in /*) ;; *) build=$src/$build ;; esac
VPDF_HEADLESS=1 VPDF_RANDOM_CASES=${2:-1000000} VPDF_RANDOM_SEED=${3:-$RANDOM} \
    "$build/bin/pdflib_tests" --gtest_filter='VerifyReuse.DamagedSignatureDictionariesReadAsMuPdfReadsThem:VerifyReuse.DuplicatedKeysWithChosenValuesReadAsMuPdfReadsThem'
