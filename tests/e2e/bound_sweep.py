#!/usr/bin/env python3
"""The memory-bound sweep shared by the end-to-end test and its benchmark:
every command that loads a page (vpdftool's, the viewer's command-line
printing and its window), on each document, with the engine's memory limit
(VPDF_MEMORY_LIMIT) at each of the given sizes. A run may succeed or fail,
but a failure says why on stderr: a run that dies of a signal (or in the
viewer's crash handler), hangs, or exits non-zero without a word is listed, and the sweep then exits 1.

usage: bound_sweep.py fixtures DIR BIN
           writes DIR/form.pdf (a form asking for rebuilt appearances, with a
           text field, a check box and an unsigned signature field) and
           DIR/signed.pdf (the same signed by vpdftool sign with the test PKI)
       bound_sweep.py run BIN JOBS FILE... -- KB...
"""
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import minipdf  # noqa: E402

# (name, program, arguments): @F is the document, @D a private folder.
COMMANDS = [
    ("boxes", "vpdftool", ["boxes", "@F"]),
    ("closest", "vpdftool", ["closest", "@F", "1", "100", "700"]),
    ("elements", "vpdftool", ["elements", "@F", "1"]),
    ("find", "vpdftool", ["find", "@F", "form"]),
    ("info", "vpdftool", ["info", "@F", "--fonts"]),
    ("page-elements", "vpdftool", ["page-elements", "@F", "1"]),
    ("render", "vpdftool", ["render", "@F", "1", "1", "0", "@D/o.png"]),
    ("render-dc", "vpdftool", ["render-dc", "@F", "1", "1", "@D/o.png"]),
    ("render-all", "vpdftool", ["render-all", "@F", "72"]),
    ("saveas", "vpdftool", ["saveas", "@F", "@D/o.pdf"]),
    ("seltext", "vpdftool", ["seltext", "@F", "1"]),
    ("sigtree", "vpdftool", ["sigtree", "@F"]),
    ("text", "vpdftool", ["text", "@F", "1"]),
    ("verify", "vpdftool", ["verify", "@F"]),
    ("wf-verify", "vpdftool", ["wf-verify", "@F"]),
    ("word", "vpdftool", ["word", "@F", "1", "100", "700"]),
    ("oracle", "vpdftool", ["oracle", "@F", "--engine"]),
    ("print-to", "vpdftool", ["print-to", "-print-to", "PDF", "-silent", "@F"]),
    ("viewer -print-to", "velloranpdf", ["-print-to", "PDF", "-silent", "@F"]),
    # The viewer's window (headless), shown until it is idle: page, panel.
    ("viewer window", "velloranpdf", ["@F"]),
]
WINDOW_SCRIPT = "wait-window class=VELLORAN_PDF_FRAME\nwait-idle\nquit\n"


def make_fixtures(out, bin_dir):
    os.makedirs(out, exist_ok=True)
    form = os.path.join(out, "form.pdf")
    minipdf.write(form, [
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 6 0 R 7 0 R] /NeedAppearances true"
        " /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 4 0 R >> >> >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 8 0 R"
        " /Resources << /Font << /F1 4 0 R >> >> /Annots [5 0 R 6 0 R 7 0 R] >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /F 4 /P 3 0 R /Rect [72 600 372 630]"
        " /DA (/Helv 14 Tf 0 0 1 rg) /V (Jane Example) >>",
        "<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /F 4 /P 3 0 R /Rect [72 550 92 570]"
        " /V /Yes /AS /Yes /MK << /CA (4) >> >>",
        "<< /Type /Annot /Subtype /Widget /FT /Sig /T (approval) /F 4 /P 3 0 R /Rect [72 400 272 460] >>",
        minipdf.stream("BT /F1 18 Tf 72 700 Td (Application form) Tj ET\n"
                       "BT /F1 11 Tf 72 670 Td (Fill in and sign below.) Tj ET"),
    ])
    src = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    pki = os.path.join(out, "pki")
    subprocess.run(["bash", os.path.join(src, "tests/fixtures/pki/make_test_pki.sh"), pki],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run([os.path.join(bin_dir, "vpdftool"), "sign", form, os.path.join(out, "signed.pdf"),
                    "--key", os.path.join(pki, "signer.key"), "--cert", os.path.join(pki, "signer.pem"),
                    "--subfilter", "1", "--page", "1", "--rect", "300,300,80,40"],
                   check=True, stdout=subprocess.DEVNULL)


def run_one(bin_dir, kb, path, command):
    name, program, args = command
    folder = tempfile.mkdtemp(prefix="sweep")
    try:
        argv = [os.path.join(bin_dir, program)] + [a.replace("@F", path).replace("@D", folder) for a in args]
        env = dict(os.environ, VPDF_MEMORY_LIMIT="%dK" % kb, VPDF_PRINT_DIR=folder)
        if name == "viewer window":
            with open(os.path.join(folder, "script"), "w") as f:
                f.write(WINDOW_SCRIPT)
            env.update(VPDF_SCRIPT=os.path.join(folder, "script"), VPDF_SCRIPT_TIMEOUT="30", HOME=folder,
                       XDG_DATA_HOME=os.path.join(folder, "data"), XDG_CONFIG_HOME=os.path.join(folder, "config"))
        try:
            p = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
        except subprocess.TimeoutExpired:
            return "hang", kb, path, name
        if p.returncode < 0:
            return "killed by signal %d" % -p.returncode, kb, path, name
        if b"detected a crash" in p.stderr:
            return "crashed (the viewer's crash handler answered)", kb, path, name
        if p.returncode != 0 and not p.stderr.strip():
            return "failed (exit %d) without a message" % p.returncode, kb, path, name
        return ("ok" if p.returncode == 0 else "failed"), kb, path, name
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def sweep(bin_dir, jobs, files, bounds):
    cases = [(kb, f, c) for kb in bounds for f in files for c in COMMANDS]
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        results = list(pool.map(lambda c: run_one(bin_dir, *c), cases))
    bad = [r for r in results if r[0] not in ("ok", "failed")]
    for verdict, kb, path, name in bad:
        print("FAIL: %s at %dK on %s: %s" % (name, kb, os.path.basename(path), verdict))
    failed = sum(1 for r in results if r[0] == "failed")
    ok = sum(1 for r in results if r[0] == "ok")
    print("runs: %d; succeeded: %d; failed with a message: %d; faults: %d" % (len(results), ok, failed, len(bad)))
    # The range must reach both sides of the bound.
    if failed == 0 or ok == 0:
        print("FAIL: the bounds did not reach both failures and successes")
        return 1
    return 1 if bad else 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "fixtures":
        make_fixtures(sys.argv[2], sys.argv[3])
        return 0
    if len(sys.argv) > 5 and sys.argv[1] == "run" and "--" in sys.argv:
        cut = sys.argv.index("--")
        bin_dir, jobs, files = sys.argv[2], int(sys.argv[3]), sys.argv[4:cut]
        bounds = [int(kb) for kb in sys.argv[cut + 1:]]
        return sweep(bin_dir, jobs, files, bounds)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
