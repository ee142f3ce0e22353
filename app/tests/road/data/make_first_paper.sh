#!/bin/sh
# Rebuilds first_paper.pdf from first_paper.tex with pdflatex (Debian's texlive-latex-base),
# its dates and identifier fixed so that the same source gives the same bytes.
set -e
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
SOURCE_DATE_EPOCH=1717200000 FORCE_SOURCE_DATE=1 pdflatex -interaction=nonstopmode -halt-on-error \
  -output-directory "$work" first_paper.tex >/dev/null
cp "$work/first_paper.pdf" first_paper.pdf
