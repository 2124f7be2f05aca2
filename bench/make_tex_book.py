#!/usr/bin/env python3
"""Writes the LaTeX source of a 1,001-page book for the start-up benchmark:
a title page, a table of contents of about thirty pages, then 97 chapters
of ten one-page sections. Every section page carries four paragraphs with a
cross-reference and a page reference (links once hyperref has run), and a
numbered equation, so that pdflatex gives a document with an outline of
1,067 entries, thousands of links and, with -synctex=1, a synchronisation
file, as real theses and manuals have.

usage: make_tex_book.py OUT.tex
"""
import sys

CHAPTERS = 97
SECTIONS = 10
words = ("the viewer draws each page of the book from its content stream and keeps "
         "the outline links and the synchronisation data beside it so that a reader "
         "can move between the source and the typeset page in either direction").split()
out = [r"""\documentclass[11pt,openany]{book}
\usepackage{amsmath}
\usepackage{hyperref}
\begin{document}
\title{A Long Book}\author{Bench}\date{}\maketitle
\tableofcontents
"""]
k = 0
for c in range(CHAPTERS):
    out.append("\\chapter{Chapter %d}\\label{ch%d}\n" % (c + 1, c))
    for s in range(SECTIONS):
        out.append("\\section{Section %d.%d}\\label{s%d-%d}\n" % (c + 1, s + 1, c, s))
        other = (c + 3) % CHAPTERS
        for p in range(4):
            k += 1
            para = " ".join(words[(k * 7 + i) % len(words)] for i in range(60))
            out.append("%s See section~\\ref{s%d-%d} on page~\\pageref{s%d-%d}.\n\n" %
                       (para, other, s, other, s))
        out.append("\\begin{equation} \\int_0^{%d} x^2\\,dx = \\frac{%d^3}{3} \\end{equation}\n" %
                   (s + 1, s + 1))
        out.append("\\clearpage\n")
out.append("\\end{document}\n")
with open(sys.argv[1], "w") as f:
    f.write("".join(out))
