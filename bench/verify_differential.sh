#!/bin/bash
# The long run of the differential test of later revisions
# (tests/signing/revision_mutate.py; the CI test
# tests/e2e/pdfverify_differential.sh runs a fixed seed briefly): COUNT
# cases from SEED, each an update appended to a document Alice signed, made
# by random mutation, with every mutation class (CLASSES: "all", or a
# comma-separated list; "" for the first classes alone). A case whose pages
# the engine draws differently from Alice's signed revision, or in which
# MuPDF draws or reads (view, print, annotations, behaviour) otherwise
# beyond the changes a later revision may make, while her signature reads
# valid, is a counterexample: the file and a one-line description (what was
# mutated, what differs, what verify says) go to OUT. mutool draws every
# page as well, as a second oracle; the summary line counts the cases where
# the two disagree, the false alarms (nothing differs, Bob signed, -90;
# each printed as a FALSE ALARM line) and apart from them the unsigned
# updates that read -90 by the rule on unsigned updates; the last lines
# count the cases, the counterexamples and the false alarms by mutation
# class.
# Exits 1 when a counterexample was found.
#
# usage: bench/verify_differential.sh [SEED [COUNT [OUT [BUILD_DIR [JOBS [CLASSES]]]]]]
#        (defaults: 1, 3000, differential-found, build, 4, all)
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
seed=${1:-1}
count=${2:-3000}
out=$(mkdir -p "${3:-differential-found}" && cd "${3:-differential-found}" && pwd)
bin=$(cd "${4:-$src/build}" && pwd)/bin
jobs=${5:-4}
classes=${6-all}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VPDF_HEADLESS=1 VPDF_SYSTEM_ROOTS=0 LC_ALL=C.UTF-8
python3 "$src/tests/signing/revision_mutate.py" --tool "$bin/vpdftool" --work "$work" --seed "$seed" \
    --count "$count" --jobs "$jobs" --found "$out" --second --classes "$classes"
