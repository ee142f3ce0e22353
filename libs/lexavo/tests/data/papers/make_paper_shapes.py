#!/usr/bin/env python3
"""Writes fixtures of the layouts real papers have and the plain fixtures of
make_papers.py lack, each a LaTeX source with its expected reading order and the PDF
pdflatex makes of it:

- multicol-wide-blocks: two balanced columns (multicol) that end above a table and a
  figure as wide as the page, footnotes running under both columns, a page whose
  columns both open with a figure, so that the gaps under the figures line up;
- acl-numbers: an author-year paper in Times whose lines start with numbers inside
  sentences ("(2004) tried", "75% F-score", "1. This low sensitivity"), a footnote mark
  and a formula, beside real numbered lists, equations, table cells and figure labels;
  unnumbered headings ("Abstract", "Acknowledgments", "References") and an appendix;
- acl-breaks: paragraphs that run on across columns and pages, also where the
  continuation starts with a capital or sits under a figure at the top of the next
  column, and a hanging-indent reference list whose entries are broken before "2018.",
  "228. Springer." and "17–32." and run on across a page.

- numbers-and-hyphens: a two-column paper in Times whose narrow columns break long
  words at line ends (plain words, words written with hyphens, a compound the paper also
  writes whole inside a line), with a table whose first column holds lone numbers and a
  figure whose labels are numbers, inside the columns, above each page's number, and a
  numbered heading that runs over three lines of its column, and a paragraph that opens
  with "Table 1" and runs on into the next column.

- alternating-heads: a two-column paper of five pages whose running head differs on
  left-hand and right-hand pages, so that each head stands on two pages only, its
  paragraphs running on past the heads from page to page.

- running-heads: a report of six pages under a running head in two parts, with one long
  footer line that ends "Page N" at the foot of every page, and sections (one of them
  unnumbered) that open a page right under the running head.

- floats-in-run-ons: a paragraph that runs on past a table at the top of the next column
  whose head row and caption label are bold, and one that opens "Table 1 lists".

- floats-across-pages: paragraphs at a page's foot before floats on the next page: one
  that ends its last sentence on the page's last full line before a page that a table of
  its own fills (its bold head row of several words), and one that runs on mid-sentence
  past a table at the top of the next page whose rows are led by names of several words.

- floats-inside-paragraphs: a paper like floats-in-run-ons whose tables' head rows read as
  words (not bold, "Training NQ TriviaQA WQ TREC SQuAD"): a paragraph that ends its column
  mid-sentence ("jointly") under which the next column opens with a table, one that runs
  on across the page past a table as wide as the page under its caption, and a table
  placed here inside a paragraph whose lines stand above and below it.

- captions-in-other-languages: a paper of one column whose captions are labelled as papers
  in other languages label them ("Tabelle 1: ...", "FIG. 1 – ...", "Tableau 1 : ..."): a
  paragraph that runs on mid-sentence past a caption and its table atop the next page, and
  one whose two halves stand above and below a figure placed inside it.

- floats-atop-pages: a paper of one column whose tables are numbered within their section:
  a paragraph that opens "Table 2.1 summarizes" and runs on mid-sentence past the caption
  and the table atop the next page, and one that closes its sentence on the page's last
  full line before a page that a table fills.

- turned-strip-over-text: a paper of one column with linked references (boxed links) to
  tables, whose figure's graphic draws a strip of small text turned on its side down
  across the lines of two paragraphs from above the first, each opening with a link on
  its indented first line ("We summarize our notation in Table 2.1", "Table 2.2 summarizes").

- office-table-pages: a LibreOffice report whose page ends with a paragraph whose last line
  is set out to the margin and closes its sentence, before a table that fills the next
  page, its head cells wrapped over two lines and its head row repeated on the page after.

- lists-in-text: bullet lists inside running text, each after a lead-in that ends in a
  colon, with items of several lines whose sentences end inside them.

- banner-over-columns: a two-column paper under a large bold banner atop its first page,
  its paragraphs running on from the left column's foot to the right column's top.

- dingbat-items: headings over close-set lists whose marks a font of pictures draws (a
  square for an item, an arrow for each item under it), the items' lines hanging;
  dingbat-items-apart, the same with the marks set well apart from their items' text.

- bracketed-notes: a report of one column whose table has a note under it that opens with
  its mark in brackets ("(*)"), its second line hanging further in than its text starts.

- text-displays: a report of one column whose sentences lead into displays set centred in
  the text's own italic with no number, after words that go on into them and after a colon.

- register-notices: notices set like a register in three columns of running text under a
  page-wide heading, and on the next page under a page-wide table whose column gaps
  fall under the text's gutters, each close enough above the columns to share their
  band.

- office-report: a report written with LibreOffice, its body in sections of two columns
  under a page-wide summary and over and under a page-wide table, its footnote under
  both columns, paragraphs that open with a number ("2019 was") and headings without
  numbers.

- office-headings: a report written with LibreOffice whose headings run over two lines: a
  centred one in a larger bold font whose first line ends in "at the", bold ones on the
  left, one in a larger font that is not bold, one that opens a page under the running
  head, and a numbered one in a section of two columns; most are not numbered.

- wrapped-headings: a two-column paper in the default font whose headings run over two
  or three lines of their column: numbered sections and subsections and unnumbered ones,
  one whose first line ends in "at the", one whose second line holds a single word.

- footnotes-in-text: a two-column paper whose footnotes of one line each stand one right
  under another at a column's foot, one of three lines among them, their marks inside
  sentences that go on after them on the same line, and at a line end.

- office-footnotes: a LibreOffice report whose footnote marks are raised in a smaller
  font inside sentences ("signed into law by1 the governor", that mark a little apart
  from its word, as word processors' exports set marks), with three footnotes numbered
  1, 2, 3 at the foot of a page, a long one of two lines after two of one line.

- ieee-headings: a paper of the IEEE conference class whose section headings, centred
  in small capitals, run over two and three lines of their column, numbered or not.

- column-breaks: two columns of paragraphs told apart only by their first-line indent,
  many of them ending on a line that reaches nearly across the column, so that a
  right-hand column's paragraph is told from the one before only by its indent.

- office-column-breaks: the same in a LibreOffice section of two columns.

- letters-and-compounds: a two-column paper in Latin Modern whose sentences hold
  one-letter variables in its math italic and in the text's italic ("Let f be a query
  function", "with n = 2m + 1"), a table whose cells are single letters, and compounds
  of two words written once each, some of them broken at their hyphen by a line end
  ("data-dependent").

- quotations: a paper in one column whose passages are quoted in blocks set in from both
  margins (quote) with no space around them, of two and more lines each, after lead-ins
  (short lines) that end in a comma or a colon
  and with lines that open with a capital, and text that goes on after them.

- wrapped-authors: a paper whose long list of authors, centred under its title in the
  body's size, wraps onto a second, shorter line.

- three-columns: a paper whose title and author stand centred over three columns of
  such paragraphs (multicol), its last page holding too few paragraphs to show their
  indent, with a paragraph that runs on to it from a sentence's end.

- open-sentences-at-foot: columns that end with two paragraphs that both stop
  mid-sentence (the upper one cut at "(Table" in the source, the lower one of one line
  or of several), the next column or page going on with the lower one, once right at
  its top and once under a figure.

- theorem-heads: a paper of one column whose numbered properties (a bold head, then the
  statement in italics with formulas) stand between a paragraph that ends on a full line
  and an indented one-line paragraph under them.

- display-formulas: a two-column paper with three numbered display formulas one under
  another, each with sub- and superscripts and a hat, between sentences that lead into
  them and go on after them; further down three more, two fractions in big brackets
  (the second with a square on its closing bracket) and three rows under a tall brace,
  between a sentence that leads into them and one that goes on after them; then a
  sentence that ends "is parameterized by" over a numbered formula with a fraction in
  big brackets in its exponent, and one that ends "we get" over a formula of two lines
  numbered (14) at its last.

- office-summary: a LibreOffice summary of eight pages under a running head, with a
  footer of two lines (the summary's name and date, then "Page N") on every page, and
  headings in capitals that open pages right under the head.

- office-summary-deep-head: the same summary over a deep top margin (room for a letter
  head), its running head set low, right above the text and below the page's top
  tenth and a half, another on even pages, on every page but the first (a title page of
  its own), the headings in capitals right under it.

- office-blank-pages: a LibreOffice report of seven pages whose chapters each open a
  page and whose even pages hold only "This page is intentionally left blank", centred
  on the page under the running head and over the page's number.

- brief-with-sidebar: a one-page brief whose sidebar stands beside its main column, both
  with headings in a larger bold font set close under the paragraph before them.

- ragged-lines: a report set ragged right whose lines the setter broke early, mid-sentence
  before a word in small letters that would have fitted, its paragraphs set apart by a space.

- licence-footers: a report whose footer sets a licence's sentence over two lines, the second
  opening in small letters.

- brace-sets: a set written over dots with braces under its runs and their counts under
  them, inside a sentence that runs on.

- brief-sidebar-right: the same brief with its sidebar on the right in a shaded box that
  starts below the main column's title, the main column running on below its end.

- short-right-column: a two-column paper on A4, its text block off the page's centre (the
  left column reaching past the page's middle), whose last page holds the paper's last
  section in a right column shorter than the left one.

- centred-running-head: a short report whose centred head stands atop its second and
  third pages only, each opening with a bold heading in capitals right under it, the
  first narrower than the head.

- brief-wrapped-sidebar: a one-page brief whose shaded sidebar stands at the right of the
  main text's first lines (wrapfig), the main text running on under it at the page's full
  width, a sentence going on from a line beside the sidebar to the first line under it.

Text markup in the descriptions below: "<br>" is a line break LaTeX justifies (a line
that ends where a paper's would), "<nl>" one it does not (a line that ends short), "<col>" ends the column after the current line,
"<fn:TEXT>" a footnote, "<m:LATEX|SHOWN>" inline mathematics and what it reads as.

Needs (Debian 12): texlive-latex-base texlive-latex-recommended texlive-fonts-recommended
libreoffice-writer python3. Run it from anywhere; it writes next to itself.
"""
import json
import os
import random
import re
import sys

from make_papers import HERE, run_pdflatex, run_soffice, write, xml_escape

NOUNS = ["the retriever", "our reader", "the encoder", "each annotator", "the tagger", "the parser",
         "the baseline", "this model", "the classifier", "every layer", "the decoder", "the index"]
VERBS = ["improves", "reduces", "predicts", "labels", "compares", "matches", "ranks", "encodes",
         "selects", "explains", "covers", "filters"]
OBJECTS = ["the answers to open questions", "recall on rare entities", "the cost of each query",
           "the spans of every passage", "the labels of noisy sentences", "the order of the candidates",
           "the accuracy on held-out data", "the number of false positives", "the length of the contexts",
           "the errors of the first stage", "the coverage of long documents", "the quality of the summaries"]
TAILS = ["on the development set", "without any extra data", "in most of our runs", "at a modest cost",
         "for short questions", "across all six languages", "as the tables below show", "after a few epochs",
         "on noisy web text", "with a smaller vocabulary"]
LINKS = ["while", "because", "although", "so that", "and", "but"]


def sentence(rng):
    s = f"{rng.choice(NOUNS)} {rng.choice(VERBS)} {rng.choice(OBJECTS)}"
    if rng.random() < 0.6:
        s += f" {rng.choice(TAILS)}"
    if rng.random() < 0.4:
        s += f", {rng.choice(LINKS)} {rng.choice(NOUNS)} {rng.choice(VERBS)} {rng.choice(OBJECTS)}"
    return s[0].upper() + s[1:] + "."


def sentences(rng, n):
    return " ".join(sentence(rng) for _ in range(n))


def tex_escape(s):
    return s.replace("&", r"\&").replace("%", r"\%").replace("#", r"\#")


class Text:
    """Turns marked-up text into its LaTeX and what a reader reads; footnotes are numbered
    across the paper and collected in order."""

    def __init__(self):
        self.footnotes = []

    def convert(self, text):
        tex, shown, pos = [], [], 0
        for m in re.finditer(r"<br>|<nl>|<col>|<fn:([^>]*)>|<m:([^|>]*)\|([^>]*)>", text):
            tex.append(tex_escape(text[pos:m.start()]))
            shown.append(text[pos:m.start()])
            token = m.group(0)
            if token == "<br>":
                tex.append(r"\linebreak ")
                shown.append(" ")
            elif token == "<nl>":
                tex.append(r"\\ ")
                shown.append(" ")
            elif token == "<col>":
                tex.append(r"\pagebreak\linebreak ")
                shown.append(" ")
            elif token.startswith("<fn:"):
                self.footnotes.append(m.group(1))
                tex.append(r"\footnote{" + tex_escape(m.group(1)) + "}")
                shown.append(str(len(self.footnotes)))
            else:
                tex.append("$" + m.group(2) + "$")
                shown.append(m.group(3))
            pos = m.end()
        tex.append(tex_escape(text[pos:]))
        shown.append(text[pos:])
        return "".join(tex), re.sub(r"  +", " ", "".join(shown)).strip()


def picture(labels):
    boxes = "".join(rf"\put({4 + 62 * i},5){{\framebox(54,18){{{label}}}}}" for i, label in enumerate(labels))
    return r"\setlength{\unitlength}{1pt}\begin{picture}(" + str(62 * len(labels)) + ",28)" + boxes + r"\end{picture}"


def tabular(rows, bold_head=True):
    columns = "l" + "r" * (len(rows[0]) - 1)
    head = " & ".join((r"\textbf{" + c + "}") if bold_head else c for c in rows[0])
    body = r" \\ ".join(" & ".join(r) for r in rows[1:])
    return r"\begin{tabular}{" + columns + r"}\hline " + head + r" \\ \hline " + body + r" \\ \hline\end{tabular}"


def render(preamble, blocks):
    """The LaTeX source of a paper and its expected reading order. Blocks:
    ("title", title, author) ("abstract", text) ("section"|"subsection"|"section*", title)
    ("appendix",) ("para", text) ("noindent", text) ("list", "enumerate"|"itemize", [items])
    ("equation", latex, shown) ("quote", text) ("figure", env, placement, labels, caption[, "later"])
    ("table", env, placement, rows, caption[, flags]) ("floats here",) ("raw", latex) ("references", [(label, text)])
    ("multicols"[, columns]) ("end multicols",) ("expected", [entries]): entries of text placed by raw LaTeX.
    A float's flags: "later" (read at the next ("floats here",)), and for a table "plain head" (its head row
    not bold) and "caption above"."""
    text = Text()
    out = list(preamble) + [r"\begin{document}"]
    expected = []
    section = subsection = 0
    letters = False
    deferred = []
    for b in blocks:
        kind = b[0]
        if kind == "title":
            out += [r"\title{" + b[1] + "}", r"\author{" + b[2] + "}", r"\date{}", r"\maketitle"]
            expected += [{"kind": "title", "text": b[1]}, {"kind": "author", "text": b[2]}]
        elif kind == "abstract":
            tex, shown = text.convert(b[1])
            out += [r"\begin{abstract}", tex, r"\end{abstract}"]
            expected += [{"kind": "heading", "text": "Abstract"}, {"kind": "abstract", "text": shown}]
        elif kind == "appendix":
            out.append(r"\appendix")
            letters, section = True, 0
        elif kind in ("section", "subsection", "section*"):
            if kind == "section*":
                out.append(r"\section*{" + b[1] + "}")
                expected.append({"kind": "heading", "text": b[1]})
                continue
            if kind == "section":
                section, subsection = section + 1, 0
                number = chr(64 + section) if letters else str(section)
            else:
                subsection += 1
                number = f"{chr(64 + section) if letters else section}.{subsection}"
            out.append("\\" + kind + "{" + b[1] + "}")
            expected.append({"kind": kind, "text": f"{number} {b[1]}"})
        elif kind in ("para", "noindent"):
            tex, shown = text.convert(b[1])
            out += ["", (r"\noindent " if kind == "noindent" else "") + tex, ""]
            expected.append({"kind": "para", "text": shown})
        elif kind == "list":
            out.append(r"\begin{" + b[1] + "}")
            for k, item in enumerate(b[2]):
                tex, shown = text.convert(item)
                out.append(r"\item " + tex)
                mark = f"{k + 1}." if b[1] == "enumerate" else "•"
                expected.append({"kind": "para", "text": f"{mark} {shown}"})
            out.append(r"\end{" + b[1] + "}")
        elif kind == "quote":
            tex, shown = text.convert(b[1])
            out += [r"\begin{quote}", tex, r"\end{quote}"]
            expected.append({"kind": "para", "text": shown})
        elif kind == "equation":
            out += [r"\begin{equation}", b[1], r"\end{equation}"]
            expected.append({"kind": "formula", "text": b[2]})
        elif kind in ("figure", "table"):
            env, placement, content, caption = b[1:5]
            flags = b[5:]
            drawn = picture(content) if kind == "figure" else tabular(content, bold_head="plain head" not in flags)
            read = [{"kind": "figure_labels", "text": " ".join(content)} if kind == "figure" else
                    {"kind": "table", "text": " ".join(" ".join(r) for r in content)},
                    {"kind": "caption", "text": caption}]
            set_caption = r"\caption{" + caption.split(": ", 1)[1] + "}"
            if "caption above" in flags:
                out += [r"\begin{" + env + "}[" + placement + r"]\centering", set_caption, drawn, r"\end{" + env + "}"]
                read.reverse()
            else:
                out += [r"\begin{" + env + "}[" + placement + r"]\centering", drawn, set_caption, r"\end{" + env + "}"]
            # A float is read where LaTeX puts it: "later" ones at the next ("floats here",).
            if "later" in flags:
                deferred += read
            else:
                expected += read
        elif kind == "floats here":
            expected += deferred
            deferred = []
        elif kind == "raw":
            out.append(b[1])
        elif kind == "expected":
            expected += b[1]
        elif kind == "multicols":
            out.append(r"\begin{multicols}{" + str(b[1] if len(b) > 1 else 2) + "}")
        elif kind == "end multicols":
            out.append(r"\end{multicols}")
        elif kind == "references":
            out.append(r"\begin{thebibliography}{}")
            expected.append({"kind": "heading", "text": "References"})
            for k, (label, entry) in enumerate(b[1]):
                tex, shown = text.convert(entry)
                out.append(r"\bibitem[" + label + "]{ref" + str(k) + "} " + tex)
                expected.append({"kind": "reference", "text": shown})
            out.append(r"\end{thebibliography}")
    out.append(r"\end{document}")
    for k, note in enumerate(text.footnotes):
        expected.append({"kind": "footnote", "text": f"{k + 1}{note}"})
    return "\n".join(out) + "\n", expected


def multicol_wide_blocks():
    """Two balanced columns over a full-width table, a footnote under both columns, and
    a page whose columns both open with a figure."""
    rng = random.Random(5)
    preamble = [r"\documentclass[10pt]{article}", r"\usepackage[margin=0.9in]{geometry}", r"\usepackage{multicol}",
                r"\setlength{\columnsep}{0.3in}", r"\pagestyle{plain}", r"\makeatletter",
                r"\newcommand{\columnfigure}[2]{\par\begin{center}\def\@captype{figure}#1\caption{#2}\end{center}}",
                r"\makeatother"]
    fig = lambda labels, caption: [("raw", r"\columnfigure{" + picture(labels) + "}{" + caption.split(": ", 1)[1] +
                                     "}"), ("expect figure", labels, caption)]
    blocks = [("title", "Reading Reports in Two Columns", "Rosalind Franklin"),
              ("abstract", sentences(rng, 4)),
              ("multicols",),
              ("section", "Introduction"),
              ("para", sentences(rng, 5) + " " + sentence(rng)[:-1] + "<fn:The survey ran from March to June in "
               "four regions, and every site was visited twice by two members of the team, once in the morning "
               "and once in the afternoon, so that the counts of both visits can be compared.>. " +
               sentences(rng, 3)),
              ("para", sentences(rng, 6)),
              ("para", sentences(rng, 7)),
              ("section", "Method"),
              ("para", sentences(rng, 7)),
              ("para", sentences(rng, 6)),
              ("para", sentences(rng, 5)),
              ("end multicols",),
              ("table", "table", "h", [["Region", "Sites", "Share"], ["North", "12", "0.31"],
                                       ["South", "9", "0.24"], ["East", "17", "0.45"]],
               "Table 1: Sites visited in each region."),
              ("multicols",),
              ("para", sentences(rng, 6)),
              ("para", sentences(rng, 5)),
              ("section", "Sites"),
              ("para", sentences(rng, 6)),
              ("end multicols",)]
    blocks += fig(["Plan", "Visit", "Count", "Check", "Report"], "Figure 1: The steps of one site visit.")
    blocks += [("raw", r"\newpage"), ("multicols",)]
    blocks += fig(["Survey", "Review", "Report"], "Figure 2: How a site report is made.")
    # The right-hand column holds little (too little for the page to count as two columns
    # by area), and the gaps under both figures line up.
    blocks += [("section", "Findings"), ("para", sentences(rng, 6)), ("para", sentences(rng, 5)),
               ("section", "Conclusion"), ("para", sentences(rng, 6)), ("raw", r"\columnbreak")]
    blocks += fig(["North", "South", "East"], "Figure 3: The regions of the survey.")
    blocks += [("noindent", sentences(rng, 2)), ("end multicols",)]
    return preamble, blocks


def footnotes_in_text():
    """Footnotes of one line each right under one another, one of three lines between
    them, their marks mid-line with text going on after them and at a line end."""
    rng = random.Random(144)
    blocks = [("title", "Notes at the Foot of the Page", "Henrietta Leavitt"),
              ("abstract", sentences(rng, 4)),
              ("section", "Introduction"),
              ("para", sentences(rng, 2) + " The first act on reading rooms was signed into law by<fn:The act of 1998 "
               "covers every public library.> the governor in the spring of that year. " + sentences(rng, 2) +
               " The opening hours were set by the council<fn:The council meets twice a year.> and the rooms kept "
               "them. " + sentences(rng, 2) + " Each room keeps a register of its readers.<fn:A register lists the "
               "name and the address of every reader, the books each one borrowed and the dates on which they were "
               "returned, so that a lost book can be traced to its last reader.> " + sentences(rng, 2) +
               " The staff of every room were counted<fn:Staff counts include volunteers.> twice. " +
               sentences(rng, 2)),
              ("para", sentences(rng, 4) + " The rooms of the north were counted by hand in the winter months"
               "<fn:Two rooms were closed in January.><br>and the others by their own staff. " + sentences(rng, 3)),
              ("section", "Rooms"),
              ("para", sentences(rng, 6)),
              ("para", sentences(rng, 5) + " Most readers came in the afternoon.<fn:Evening hours were tried in "
               "two towns only.> " + sentences(rng, 3)),
              ("para", sentences(rng, 6)),
              ("section", "Conclusion"),
              ("para", sentences(rng, 5))]
    return acl_preamble(), blocks


def expand_figures(blocks):
    """The figures a page places by hand: their LaTeX is given raw, their expected text
    follows it."""
    out = []
    for b in blocks:
        if b[0] == "expect figure":
            out.append(("expected", [{"kind": "figure_labels", "text": " ".join(b[1])},
                                     {"kind": "caption", "text": b[2]}]))
        else:
            out.append(b)
    return out


def acl_preamble():
    return [r"\documentclass[11pt,twocolumn]{article}", r"\usepackage[margin=2.5cm]{geometry}",
            r"\usepackage{times}", r"\usepackage[T1]{fontenc}", r"\usepackage{amssymb}",
            r"\usepackage[authoryear]{natbib}", r"\setlength{\columnsep}{0.6cm}", r"\pagestyle{plain}", r"\raggedbottom"]


def acl_numbers():
    rng = random.Random(8)
    blocks = [("title", "Numbers Inside Sentences", "Barbara McClintock and Lise Meitner"),
              ("abstract", sentences(rng, 4)),
              ("section", "Introduction"),
              ("para", sentences(rng, 3) + " Early work by Collins and Duffy<br>(2004) tried to parse every "
               "sentence with one grammar. " + sentences(rng, 3)),
              ("para", sentences(rng, 2) + " Most recent systems, such as the one of Liu et al.<br>(2020a) use "
               "pretrained encoders. " + sentences(rng, 3)),
              ("section", "Method"),
              ("para", sentences(rng, 3) + " We keep the top candidates<br>(<m:k \\in \\{20\\}|k ∈ {20}>) for each "
               "question. " + sentences(rng, 2)),
              ("list", "enumerate", ["The retriever selects passages for each question.",
                                     "The reader marks the answer spans in them.",
                                     "The ranker orders the answers by their scores."]),
              ("para", sentences(rng, 3)),
              ("equation", r"s(q, p) = \frac{q \cdot p}{\|q\| \|p\|}", "s(q, p) = q · p ‖q‖‖p‖ (1)"),
              ("noindent", "where " + sentences(rng, 2)),
              ("subsection", "Training"),
              ("para", sentences(rng, 3) + " The tagger reaches<br>75% F-score on the noisy half of the data. " +
               sentences(rng, 3)),
              ("table", "table", "t", [["Model", "F1", "EM"], ["Baseline", "61.2", "48.0"],
                                       ["Ours", "75.4", "63.1"]], "Table 1: Scores on the test set."),
              ("figure", "figure", "t", ["Retrieve", "Read", "Rank"], "Figure 1: The three stages of the system."),
              ("para", sentences(rng, 2) + " The gain is smallest for long contexts, as listed in Table<br>"
               "1. This low sensitivity holds for every split we tried. " + sentences(rng, 3)),
              ("para", sentences(rng, 3) + " The labels were checked by hand.<fn:Two annotators checked "
               "every label.> " + sentences(rng, 3)),
              ("section", "Results"),
              ("para", sentences(rng, 5)),
              ("para", sentences(rng, 6)),
              ("section*", "Limitations"),
              ("para", sentences(rng, 4)),
              ("section*", "Acknowledgments"),
              ("para", sentences(rng, 2)),
              ("references", [("Collins and Duffy(2004)", "Michael Collins and Nigel Duffy. 2004. New ranking "
                               "algorithms for parsing and tagging. In Proceedings of ACL, pages 263–270."),
                              ("Liu et al.(2020a)", "Yinhan Liu, Myle Ott, and Naman Goyal. 2020a. Robust "
                               "pretraining of encoders for reading. Transactions of the ACL, 8:64–77.")]),
              ("appendix",),
              ("section", "Distant Supervision"),
              ("para", sentences(rng, 5))]
    return acl_preamble(), blocks


def acl_breaks():
    rng = random.Random(13)
    blocks = [("title", "Paragraphs Across Pages", "Chien-Shiung Wu"),
              ("abstract", sentences(rng, 4)),
              ("section", "Introduction"),
              ("para", sentences(rng, 6)),
              ("para", sentences(rng, 5)),
              ("para", sentences(rng, 4) + " The second stage reads what the first one selected from the<col>"
               "QA datasets we collected, " + sentences(rng, 4)),
              ("section", "Related Work"),
              ("para", sentences(rng, 6)),
              ("para", sentences(rng, 4) + " Readers of this kind are trained on the<col>"
               "questions of the first set only. " + sentences(rng, 4)),
              ("figure", "figure", "t", ["Select", "Read", "Answer"], "Figure 1: How a question is answered."),
              ("para", sentences(rng, 5)),
              ("section", "Experiments"),
              ("para", sentences(rng, 6)),
              ("para", sentences(rng, 5)),
              ("para", sentences(rng, 8)),
              ("para", sentences(rng, 9)),
              ("para", sentences(rng, 10) + " We ran every model three times and report the mean of the<col>"
               "Wikipedia and news runs. " + sentences(rng, 4)),
              ("para", sentences(rng, 6)),
              ("section", "Conclusion"),
              ("para", sentences(rng, 5)),
              ("section*", "Limitations"),
              ("para", sentences(rng, 9)),
              ("para", sentences(rng, 8)),
              ("references", [
                  ("Brown et al.(2020)", "Tom Brown, Benjamin Mann, Nick Ryder, and Melanie Subbiah. 2020. "
                   "Language models are few-shot learners. In Advances in Neural Information Processing "
                   "Systems, pages 1877–1901."),
                  ("Chen et al.(2017)", "Danqi Chen, Adam Fisch, Jason Weston, and Antoine Bordes. 2017. Reading "
                   "Wikipedia to answer open-domain<br>questions. In Proceedings of ACL, pages 1870–1879."),
                  ("Devlin et al.(2019)", "Jacob Devlin, Ming-Wei Chang, Kenton Lee, and Kristina Toutanova. "
                   "2019. Pre-training of deep bidirectional transformers for language understanding. In "
                   "Proceedings of NAACL, pages 4171–4186."),
                  ("Joshi et al.(2017)", "Mandar Joshi, Eunsol Choi, Daniel Weld, and Luke Zettlemoyer. <br>"
                   "2017. TriviaQA: A large scale distantly supervised challenge dataset for reading."),
                  ("Karpukhin et al.(2020)", "Vladimir Karpukhin, Barlas Oguz, Sewon Min, and Patrick Lewis. "
                   "2020. Dense passage retrieval for open-domain question answering. In Proceedings of "
                   "EMNLP, pages 6769–6781."),
                  ("Lee et al.(2019)", "Kenton Lee, Ming-Wei Chang, and Kristina Toutanova. 2019. Latent "
                   "retrieval for weakly supervised open domain question answering. In Proceedings of ACL, "
                   "pages<br>6086–6096."),
                  ("Mihalcea and Tarau(2004)", "Rada Mihalcea and Paul Tarau. 2004. TextRank: Bringing order into "
                   "texts. In Proceedings of EMNLP, pages 404–411, Barcelona, Spain. Association for "
                   "Computational Linguistics, Stroudsburg, pages 1–<br>228. Springer."),
                  ("Rajpurkar et al.(2016)", "Pranav Rajpurkar, Jian Zhang, Konstantin Lopyrev, and Percy Liang. "
                   "2016. SQuAD: 100,000+ questions for machine comprehension of text. In Proceedings of "
                   "EMNLP, pages 2383–2392."),
                  ("Robertson and Zaragoza(2009)", "Stephen Robertson and Hugo Zaragoza. 2009. The probabilistic "
                   "relevance framework: BM25 and beyond. Foundations and Trends in Information Retrieval, 3(4):"
                   "<br>333–389."),
                  ("Seo et al.(2017)", "Minjoon Seo, Aniruddha Kembhavi, Ali Farhadi, and Hannaneh Hajishirzi. "
                   "2017. Bidirectional attention flow for machine comprehension. In Proceedings of ICLR."),
                  ("Voorhees(1999)", "Ellen Voorhees. 1999. The TREC question answering track report. In "
                   "Proceedings of TREC, pages<br>77–82."),
                  ("Yang et al.(2018)", "Zhilin Yang, Peng Qi, Yoshua Bengio, William Cohen, and Christopher "
                   "Manning. 2018. HotpotQA: A dataset for diverse, explainable multi-hop question answering. "
                   "Journal of Language Research, 4:<br>17–32.")])]
    return acl_preamble(), blocks


LONG_WORDS = ["contextualised representations", "morphological disambiguation", "multilingual embeddings",
              "characterisation of the generalisation behaviour", "unsupervised transliteration",
              "computationally straightforward transformations", "interpretability", "state-of-the-art systems",
              "cross-lingual transferability", "self-supervised pretraining", "multi-task regularisation"]


def long_word_sentences(rng, n):
    out = []
    for _ in range(n):
        a, b = rng.sample(LONG_WORDS, 2)
        out.append(f"{rng.choice(NOUNS).capitalize()} {rng.choice(VERBS)} {a} {rng.choice(TAILS)}, "
                   f"{rng.choice(LINKS)} {rng.choice(NOUNS)} {rng.choice(VERBS)} {b}.")
    return " ".join(out)


def numbers_and_hyphens():
    rng = random.Random(21)
    blocks = [("title", "Words Broken at Line Ends", "Emmy Noether"),
              ("abstract", long_word_sentences(rng, 4)),
              ("section", "Introduction"),
              ("para", long_word_sentences(rng, 5)),
              ("para", long_word_sentences(rng, 4) + " We also tried multi-task regularisation alone. " +
               long_word_sentences(rng, 3)),
              ("table", "table", "h", [["Step", "Loss", "Accuracy"], ["0", "2.31", "10.2"], ["2", "1.12", "61.0"],
                                       ["4", "0.83", "72.4"], ["6", "0.61", "80.3"], ["8", "0.52", "83.9"],
                                       ["10", "0.48", "85.1"]], "Table 1: Loss and accuracy by training step."),
              ("para", "Table 1 lists the loss and the accuracy after every second step of the training. " +
               long_word_sentences(rng, 4) + " When the loss stops falling, the learning rate is halved and the "
               "training goes on with<col>the same batches as before. " + long_word_sentences(rng, 2)),
              ("section", "Analysis of Access to Shared Systems or Networks at the Direction of Users"),
              ("para", long_word_sentences(rng, 6)),
              ("figure", "figure", "h", ["0", "5", "10"], "Figure 1: Three checkpoints of the run."),
              ("para", long_word_sentences(rng, 6)),
              ("para", long_word_sentences(rng, 7)),
              ("section", "Conclusion"),
              ("para", long_word_sentences(rng, 6))]
    return acl_preamble(), blocks


def letters_and_compounds():
    """One-letter variables inside sentences and one-letter table cells in Latin Modern,
    and compounds of two words that the paper writes once each, in narrow columns."""
    rng = random.Random(610)
    preamble = [r"\documentclass[10pt,twocolumn]{article}", r"\usepackage[margin=1.2in]{geometry}",
                r"\usepackage[T1]{fontenc}", r"\usepackage{lmodern}", r"\setlength{\columnsep}{0.4in}",
                r"\pagestyle{plain}", r"\raggedbottom"]
    compounds = ["data-dependent", "query-specific", "task-agnostic", "error-prone", "label-efficient",
                 "noise-robust", "memory-bound", "domain-specific", "sample-efficient", "order-preserving",
                 "size-independent", "cost-sensitive", "time-varying", "rule-based", "graph-based", "token-level"]
    compound_text = " ".join(f"The {rng.choice(['first', 'second', 'third', 'last'])} stage is {c} in "
                             f"{rng.choice(['most', 'all', 'few', 'some'])} of the runs we made." for c in compounds)
    blocks = [("title", "Variables and Compounds", "Sofia Kovalevskaya"),
              ("abstract", sentences(rng, 4)),
              ("section", "Introduction"),
              ("para", sentences(rng, 2) + " Let <m:f|f> be a query function over the records, and let <m:D|D> be "
               "the collected data set of the survey. " + sentences(rng, 2) + " If <m:D|D> is the collected data "
               "set, then <m:f|f> reads every record of <m:D|D> in one pass. " + sentences(rng, 2)),
              ("para", sentences(rng, 2) + " We keep the <m:k|k> best candidates of each query, with "
               "<m:n = 2m + 1|n = 2m + 1> and <m:\\alpha = 0.5|α = 0.5>, and the <m:\\textit{k}|k> nearest records "
               "of each one. " + sentences(rng, 3)),
              ("table", "table", "h", [["Group", "Sex", "Site"], ["North", "M", "A"], ["South", "F", "B"],
                                       ["East", "M", "C"]], "Table 1: The groups of the survey.", "later"),
              ("floats here",),
              ("section", "Stages"),
              ("para", compound_text),
              ("para", sentences(rng, 5)),
              ("section", "Conclusion"),
              ("para", sentences(rng, 4))]
    return preamble, blocks


def running_heads():
    """A report of six pages under a running head, each page with the same long footer
    line ending in its page number, sections that open a page right under the head."""
    rng = random.Random(34)
    preamble = [r"\documentclass[11pt]{article}", r"\usepackage[letterpaper,margin=1in]{geometry}",
                r"\usepackage{fancyhdr}", r"\pagestyle{fancy}", r"\fancyhf{}",
                r"\fancyhead[L]{Survey of Reading Rooms in Public Libraries}", r"\fancyhead[R]{Report of the Region}",
                r"\fancyfoot[C]{Library Office Summary December 1998\qquad Page \thepage}",
                r"\setlength{\headsep}{2pt}",
                r"\renewcommand{\headrulewidth}{0pt}", r"\raggedbottom"]
    blocks = [("title", "Reading Rooms of the Region", "Ada Lovelace"),
              ("raw", r"\thispagestyle{fancy}"),
              ("abstract", sentences(rng, 4))]
    sections = [("Introduction", (7, 6)), ("Rooms and Their Readers", (8, 7)), ("Opening Hours", (8, 6)),
                ("Staff", (7,)), ("*Staff and Volunteers", (5,)), ("Conclusion", (6,))]
    for k, (title, lengths) in enumerate(sections):
        heading = ("section*", title[1:]) if title.startswith("*") else ("section", title)
        blocks += ([("raw", r"\newpage")] if k else []) + [heading]
        blocks += [("para", sentences(rng, n)) for n in lengths]
    return preamble, blocks


def alternating_heads():
    """A two-column paper of five pages whose running head differs on left-hand and
    right-hand pages (the page number and the authors on one, the volume, the title and
    the page number on the other), none on the first page, each head so seen on two
    pages only; its paragraphs run on from column to column and page to page."""
    rng = random.Random(120)
    preamble = [r"\documentclass[10pt,twocolumn,twoside]{article}", r"\usepackage[margin=2cm]{geometry}",
                r"\usepackage{times}", r"\usepackage[T1]{fontenc}", r"\usepackage{fancyhdr}", r"\pagestyle{fancy}",
                r"\fancyhf{}", r"\fancyhead[LE]{\thepage}", r"\fancyhead[RE]{A. Turing et al.\quad Reading Notes}",
                r"\fancyhead[LO]{Vol. 3, 2020\quad Paragraphs that run past a running head}",
                r"\fancyhead[RO]{\thepage}", r"\renewcommand{\headrulewidth}{0pt}"]
    blocks = [("title", "Paragraphs Past Running Heads", "Alan Turing"), ("raw", r"\thispagestyle{empty}"),
              ("abstract", sentences(rng, 4))]
    for title in ("Introduction", "Method", "Results", "Discussion"):
        blocks += [("section", title)] + [("para", sentences(rng, 9)) for _ in range(9)]
    return preamble, blocks


def floats_in_run_ons():
    """A paragraph that runs on past a table with a bold head row and a caption with a
    bold label at the top of the next column, and one that opens with the table's name."""
    rng = random.Random(55)
    preamble = acl_preamble() + [r"\usepackage[labelfont=bf]{caption}"]
    blocks = [("title", "Paragraphs Around Floats", "Grace Hopper"),
              ("abstract", sentences(rng, 4)),
              ("section", "Introduction"),
              ("para", sentences(rng, 6)),
              ("para", sentences(rng, 5)),
              ("para", sentences(rng, 7)),
              ("para", sentences(rng, 6)),
              ("para", sentences(rng, 6)),
              ("para", sentences(rng, 5) + " Each document was read by two of the annotators, who marked every "
               "sentence. " + sentences(rng, 4)),
              ("para", sentences(rng, 6)),
              ("section", "Method"),
              ("para", sentences(rng, 3)),
              ("para", sentences(rng, 8) + " We read the documents of each corpus in the order of their<col>"
               "dates, and the oldest ones first. " + sentences(rng, 4)),
              ("table", "table", "t", [["Corpus", "Documents", "Share"], ["Books", "1200", "0.31"],
                                       ["Newspapers", "950", "0.24"], ["Letters", "1700", "0.45"]],
               "Table 1: The three corpora of the study."),
              ("para", sentences(rng, 6)),
              ("para", sentences(rng, 7)),
              ("para", "Table 1 lists the documents of each corpus by the decade of their dates. " +
               sentences(rng, 3) + " Of all the letters of the archive, those that were read in the order in "
               "which the<col>archive keeps them came first. " + sentences(rng, 3)),
              ("section", "Conclusion"),
              ("para", sentences(rng, 5))]
    return preamble, blocks


def floats_across_pages():
    """A paragraph that ends on the last full line of a page before a page of a table
    alone, and one that runs on mid-sentence past a table at the top of the next page."""
    rng = random.Random(144)
    regions = [["North Coast", "412", "38", "Eight to six", "Welsh"], ["Lower Valley", "287", "21", "Nine to five", "English"],
               ["Eastern Hills", "198", "17", "Ten to four", "Gaelic"], ["Old Harbour", "341", "29", "Eight to eight", "Cornish"]]
    big_table = [["Region", "Readers (thousands)", "Rooms (count)", "Opening Hours", "Main Language"]]
    big_table += [[f"{name} {k + 1}", str(int(readers) + 3 * k), str(int(rooms) + k), hours, language]
                  for k in range(9) for name, readers, rooms, hours, language in regions]
    scores = [["Model", "Score"], ["Baseline", "31.0"], ["Single reader trained on news (Lee et al., 2019)", "39.2"],
              ["Joint reader and retriever (Wu et al., 2021)", "44.8"]]
    # The last paragraph of the first page fills its last line and ends its column.
    full_last_line = [("raw", r"{\parfillskip=0pt"),
                      ("para", sentences(rng, 6) + " The survey closes with the reading rooms of the coast, "
                       "which opened last of all and which most readers of the region visit in the summer."),
                      ("raw", r"\par}\newpage")]
    # Each table is placed on the page after the one it is written on.
    blocks = [("title", "Reading Rooms and Their Tables", "Kathleen Lonsdale"),
              ("abstract", sentences(rng, 4)),
              ("section", "Introduction"),
              ("para", sentences(rng, 6)),
              ("para", sentences(rng, 5)),
              ("raw", r"\newpage"),
              ("raw", r"\setlength{\tabcolsep}{2pt}"),
              ("table", "table*", "p", big_table, "Table 1: The reading rooms of every region.", "later"),
              ("raw", r"\setlength{\tabcolsep}{6pt}"),
              ("para", sentences(rng, 5))] + full_last_line + [
              ("floats here",),
              ("section", "Readers"),
              ("para", sentences(rng, 7)),
              ("para", sentences(rng, 6)),
              ("raw", r"\newpage"),
              ("table", "table*", "t", scores, "Table 2: Scores of the readers on each corpus.", "later"),
              ("para", sentences(rng, 6)),
              ("para", sentences(rng, 5) + " From the scores of the readers on the three corpora we can<col>"
               "tell which of them gains most from the retriever. " + sentences(rng, 4)),
              ("floats here",),
              ("para", sentences(rng, 6)),
              ("section", "Conclusion"),
              ("para", sentences(rng, 5))]
    return acl_preamble(), blocks


def floats_inside_paragraphs():
    """Paragraphs that run on past tables whose head rows read like words (not bold, set
    with the usual space between their cells): one at the top of the next column, one
    across the page at the top of the next page under its caption, and one placed here
    inside a paragraph, whose lines stand above and below it."""
    rng = random.Random(377)
    results = [["Training", "NQ", "TriviaQA", "WQ", "TREC", "SQuAD"], ["None", "69.1", "66.8", "57.3", "72.6", "39.9"],
               ["Single", "78.4", "79.4", "73.2", "79.8", "63.2"], ["Multi", "79.4", "78.8", "75.0", "89.1", "51.6"]]
    alone = [["Reader", "NQ", "TriviaQA", "WQ", "TREC", "SQuAD"], ["Small", "41.5", "56.8", "42.4", "49.4", "44.3"],
             ["Large", "45.1", "57.9", "42.2", "49.8", "51.7"]]
    wide = [["Retriever", "NQ", "TriviaQA", "WQ", "TREC", "SQuAD", "NQ", "TriviaQA", "WQ", "TREC", "SQuAD"]]
    wide += [[name] + [f"{base + 1.3 * k:.1f}" for k in range(10)] for name, base in
             (("BM25", 52.4), ("Dense", 61.7), ("Joint", 66.2))]
    # The first table is written right after the line that ends the first column: LaTeX
    # sets it atop the second, above the rest of its paragraph.
    joint_before = sentences(rng, 3) + " The best results come from the setting where the retriever and reader are jointly"
    joint_after = "trained on the questions of every dataset. " + sentences(rng, 3)
    joint_table = (r"\begin{table}[t]\centering" + tabular(results, bold_head=False) +
                   r"\caption{Top-20 accuracy of the retriever.}\end{table}")
    here_before = sentences(rng, 5) + " Each reader is given the passages that the retriever ranks first, and"
    here_after = "the answers are read from them in the order of their scores. " + sentences(rng, 3)
    here_table = (r"\begin{table}[h]\centering" + tabular(alone, bold_head=False) +
                  r"\caption{Accuracy when the reader is trained alone.}\end{table}")
    blocks = [("title", "Readers Trained With Their Retrievers", "Rosalind Franklin"),
              ("abstract", sentences(rng, 4)),
              ("section", "Introduction"),
              ("para", sentences(rng, 6)),
              ("raw", "\n" + tex_escape(joint_before) + r"\pagebreak\linebreak " + joint_table +
               tex_escape(joint_after) + "\n"),
              ("expected", [{"kind": "para", "text": joint_before + " " + joint_after},
                            {"kind": "table", "text": " ".join(" ".join(r) for r in results)},
                            {"kind": "caption", "text": "Table 1: Top-20 accuracy of the retriever."}]),
              *[("para", sentences(rng, n)) for n in (6, 7, 5)],
              ("section", "Method"),
              ("raw", "\n" + tex_escape(here_before) + "\n" + here_table + "\n" + tex_escape(here_after) + "\n"),
              ("expected", [{"kind": "para", "text": here_before + " " + here_after},
                            {"kind": "table", "text": " ".join(" ".join(r) for r in alone)},
                            {"kind": "caption", "text": "Table 2: Accuracy when the reader is trained alone."}]),
              ("table", "table*", "t", wide, "Table 3: Top-20 and top-100 accuracy of each retriever.",
               "plain head", "caption above", "later"),
              *[("para", sentences(rng, n)) for n in (7, 6, 8, 7)],
              ("para", sentences(rng, 9) + " The scores of the larger models stay close to the ones we "
               "measured for the<col>smaller readers on every split. " + sentences(rng, 3)),
              ("floats here",),
              *[("para", sentences(rng, n)) for n in (6, 5)],
              ("section", "Conclusion"),
              ("para", sentences(rng, 5))]
    return acl_preamble(), blocks


def floats_atop_pages():
    """A paper of one column whose tables are numbered within their section ("Table 2.1"):
    a paragraph that opens "Table 2.1 summarizes" and runs on mid-sentence past the
    caption and the table atop the next page, whose head row (not bold) reads as words,
    and one that closes its sentence on the page's last full line before a page that a
    table fills, its head row of words not bold either."""
    rng = random.Random(4242)
    preamble = [r"\documentclass[11pt]{article}", r"\usepackage[margin=1in]{geometry}", r"\usepackage{times}",
                r"\usepackage[T1]{fontenc}", r"\counterwithin{table}{section}",
                r"\pagestyle{plain}"]
    scores = [["Variable", "Initial Value", "Value at the End"], ["Rainfall", "0.012", "3.456"],
              ["Runoff", "0.312", "1.416"], ["Storage", "0.042", "3.252"], ["Outflow", "0.072", "7.456"]]
    summary_before = ("Table 2.1 summarizes our simulation results. " + sentences(rng, 7) +
                      " The values at the end of each run were read from the last state of the")
    summary_after = "model, which we kept for every basin. " + sentences(rng, 3)
    summary_table = (r"\begin{table}[t]\centering\caption{The values of the variables of the model at the start "
                     r"and at the end of the runs of every basin we simulated.}" + tabular(scores, bold_head=False) +
                     r"\end{table}")
    summary_caption = ("Table 2.1: The values of the variables of the model at the start and at the end of the runs of "
                       "every basin we simulated.")
    head = ["Country", "Population (millions)", "Area (km2)", "Capital", "Official Language"]
    countries = [[f"Region {k + 1}", f"{2.4 + 0.7 * k:.1f}", str(31200 + 2170 * k), f"Town {k + 1}",
                  ["Welsh", "English", "Gaelic", "Cornish"][k % 4]] for k in range(30)]
    big = (r"\begin{table}[p]\centering\begin{tabular}{lllll}\hline " +
           " & ".join(head) + r" \\ \hline " + r" \\ ".join(" & ".join(r) for r in countries) +
           r" \\ \hline\end{tabular}\caption{The regions of the survey.}\end{table}")
    blocks = [("title", "Basins and Their Models", "Marie Tharp"),
              ("section", "Introduction"),
              *[("para", sentences(rng, n)) for n in (6, 7, 5)],
              ("section", "Results"),
              ("para", sentences(rng, 6)),
              ("raw", "\n" + tex_escape(summary_before) + r"\pagebreak\linebreak " + summary_table +
               tex_escape(summary_after) + "\n"),
              ("expected", [{"kind": "para", "text": summary_before + " " + summary_after},
                            {"kind": "caption", "text": summary_caption},
                            {"kind": "table", "text": " ".join(" ".join(r) for r in scores)}]),
              *[("para", sentences(rng, n)) for n in (7, 6)],
              ("section", "Regions"),
              ("para", sentences(rng, 6)),
              ("raw", big),
              ("raw", r"{\parfillskip=0pt"),
              ("para", sentences(rng, 9) + " The regions of the survey are listed in the next table, with the "
               "capital and the language of each of them."),
              ("raw", r"\par}\clearpage"),
              ("expected", [{"kind": "table", "text": " ".join(" ".join(r) for r in [head] + countries)},
                            {"kind": "caption", "text": "Table 3.1: The regions of the survey."}]),
              *[("para", sentences(rng, n)) for n in (6, 5)],
              ("section", "Conclusion"),
              ("para", sentences(rng, 5))]
    return preamble, blocks


def captions_in_other_languages():
    """A paper of one column whose float labels are German, French and capitalised ones:
    a paragraph that runs on mid-sentence past a caption and its table atop the next page
    ("Tabelle 1: ..."), one whose halves stand above and below a figure placed inside it
    ("FIG. 1 – ..."), and one before a table set in its place under its caption ("Tableau 2 : ...")."""
    rng = random.Random(5150)
    preamble = [r"\documentclass[11pt]{article}", r"\usepackage[margin=1in]{geometry}", r"\usepackage{times}",
                r"\usepackage[T1]{fontenc}", r"\usepackage{caption}", r"\pagestyle{plain}"]
    sizes = [["DIV", "Breite", "Höhe", "oben", "innen"], ["6", "105,00", "148,50", "49,50", "35,00"],
             ["7", "120,00", "169,71", "42,43", "30,00"], ["8", "131,25", "185,63", "37,13", "26,25"]]
    counts = [["Classe", "Exemples", "Erreurs"], ["Bruit", "1204", "37"], ["Signal", "2310", "12"]]
    across_before = sentences(rng, 7) + " The values were read from the pages of the whole of the"
    across_after = "volume, once for every page of it. " + sentences(rng, 3)
    across_table = (r"\renewcommand{\tablename}{Tabelle}\begin{table}[t]\centering"
                    r"\caption{Satzspiegelmaße in Abhängigkeit von DIV}" + tabular(sizes, bold_head=False) +
                    r"\end{table}")
    inside_before = sentences(rng, 5) + " The boxes of our toy example are drawn with the tool that we use for"
    inside_after = "every figure of the paper, as the readers of the first part know. " + sentences(rng, 3)
    inside_figure = (r"\renewcommand{\figurename}{FIG.}\captionsetup{labelsep=endash}\begin{figure}[h]\centering" +
                     picture(["Largeur", "Hauteur"]) + r"\caption{Les dimensions de notre exemple jouet}\end{figure}")
    counts_table = (r"\renewcommand{\tablename}{Tableau}\captionsetup{labelsep=space}\begin{table}[h]\centering"
                    r"\caption{: Les classes du corpus}" + tabular(counts, bold_head=False) + r"\end{table}")
    blocks = [("title", "Pages and Their Measures", "Emmy Noether"),
              ("section", "Introduction"),
              *[("para", sentences(rng, n)) for n in (6, 7, 5, 6)],
              ("raw", "\n" + tex_escape(across_before) + r"\pagebreak\linebreak " + across_table +
               tex_escape(across_after) + "\n"),
              ("expected", [{"kind": "para", "text": across_before + " " + across_after},
                            {"kind": "caption", "text": "Tabelle 1: Satzspiegelmaße in Abhängigkeit von DIV"},
                            {"kind": "table", "text": " ".join(" ".join(r) for r in sizes)}]),
              ("section", "Method"),
              ("para", sentences(rng, 6)),
              ("raw", "\n" + tex_escape(inside_before) + "\n" + inside_figure + "\n" + tex_escape(inside_after) + "\n"),
              ("expected", [{"kind": "para", "text": inside_before + " " + inside_after},
                            {"kind": "figure_labels", "text": "Largeur Hauteur"},
                            {"kind": "caption", "text": "FIG. 1 – Les dimensions de notre exemple jouet"}]),
              ("para", sentences(rng, 5) + " The classes of the corpus are counted in the table below."),
              ("raw", counts_table),
              ("expected", [{"kind": "caption", "text": "Tableau 2 : Les classes du corpus"},
                            {"kind": "table", "text": " ".join(" ".join(r) for r in counts)}]),
              *[("para", sentences(rng, n)) for n in (6, 5)],
              ("section", "Conclusion"),
              ("para", sentences(rng, 5))]
    return preamble, blocks


def turned_strip_over_text():
    """A paper of one column with linked references (hyperref's boxed links) to tables
    numbered within their section, whose figure's graphic draws a strip of small text
    turned on its side past its own box, down across the lines of the two paragraphs
    under it, from above the first of them, as graphics that are not clipped do; each
    paragraph opens with a link ("We summarize our notation in Table 2.1", "Table 2.2
    summarizes") on its indented first line. The strip is read after the page's text."""
    rng = random.Random(2016)
    preamble = [r"\documentclass[11pt]{article}", r"\usepackage[margin=1in]{geometry}", r"\usepackage{times}",
                r"\usepackage[T1]{fontenc}", r"\usepackage{graphicx}", r"\counterwithin{table}{section}",
                r"\usepackage{hyperref}", r"\pagestyle{plain}"]
    strip = " ".join(["SAMPLE VECTOR GRAPHIC"] * 7)
    notation = [["Symbol", "Definition"], ["alpha", "the rate of the first stage"],
                ["beta", "the rate of the second stage"]]
    results = [["Run", "Initial Value", "Final Value"], ["First", "0.012", "3.456"], ["Second", "0.312", "1.416"]]
    def table(label, rows, caption):
        return (r"\begin{table}[h]\centering\caption{" + caption + r"}\label{" + label + "}" + tabular(rows) +
                r"\end{table}")
    def read_table(number, rows, caption):
        return [{"kind": "caption", "text": f"Table {number}: {caption}"},
                {"kind": "table", "text": " ".join(" ".join(r) for r in rows)}]
    notation_caption, results_caption = "The notation of the model.", "The results of the two runs."
    first = "We summarize our notation in Table 2.1. " + sentences(rng, 6)
    second = "Table 2.2 summarizes our simulation results. " + sentences(rng, 5)
    # The strip hangs from a point above the first paragraph's first line, two fifths
    # across the text, and runs down past the second paragraph's first line.
    hang = (r"\begin{picture}(0,0)\put(170,12){\rotatebox{-90}{\fontsize{3}{3}\selectfont " + strip +
            r"}}\end{picture}")
    blocks = [("section", "Introduction"), ("para", sentences(rng, 6)),
              ("section", "Results"),
              ("raw", table("tab:notation", notation, notation_caption)),
              ("expected", read_table("2.1", notation, notation_caption)),
              ("para", sentences(rng, 5)),
              ("raw", "\n" + hang + tex_escape(first).replace("Table 2.1", r"Table~\ref{tab:notation}") + "\n\n" +
               tex_escape(second).replace("Table 2.2", r"Table~\ref{tab:results}") + "\n"),
              ("expected", [{"kind": "para", "text": first}, {"kind": "para", "text": second}]),
              ("raw", table("tab:results", results, results_caption)),
              ("expected", read_table("2.2", results, results_caption)),
              ("para", sentences(rng, 4)),
              ("expected", [{"kind": "figure_labels", "text": strip}])]
    return preamble, blocks


def lists_in_text():
    """Bullet lists inside running text: a lead-in, items of several lines whose sentences
    end inside them, and the text that goes on after the list."""
    rng = random.Random(89)
    items = lambda n: [sentences(rng, rng.choice((2, 3))) for _ in range(n)]
    blocks = [("title", "Lists Inside Running Text", "Dorothy Vaughan"),
              ("abstract", sentences(rng, 4)),
              ("section", "Introduction"),
              ("para", sentences(rng, 6)),
              ("para", sentences(rng, 3) + " We draw on three sources of data:"),
              ("list", "itemize", items(3)),
              ("noindent", sentences(rng, 4)),
              ("para", sentences(rng, 5)),
              ("section", "Method"),
              ("para", sentences(rng, 4) + " Every run goes through these steps:"),
              ("list", "itemize", items(4)),
              ("para", sentences(rng, 6)),
              ("section", "Conclusion"),
              ("para", sentences(rng, 5))]
    return acl_preamble(), blocks


def wrapped_headings():
    """Headings of a two-column paper in the default font that wrap in their column over
    two and three lines, numbered or not."""
    rng = random.Random(377)
    preamble = [r"\documentclass[10pt,twocolumn]{article}", r"\usepackage[margin=1in]{geometry}",
                r"\pagestyle{plain}", r"\raggedbottom"]
    blocks = [("title", "Headings Over Two Lines", "Mary Somerville"),
              ("abstract", sentences(rng, 4)),
              ("section", "Introduction"),
              ("para", sentences(rng, 6)),
              ("para", sentences(rng, 5)),
              ("section", "Analysis of Access to Shared Systems or Networks at the Direction of Users"),
              ("para", sentences(rng, 6)),
              ("subsection", "Records Kept by the Offices of Every Region"),
              ("para", sentences(rng, 5)),
              ("section*", "Review of the Reporting Duties of the Agencies That Hold the Records"),
              ("para", sentences(rng, 6)),
              ("para", sentences(rng, 5)),
              ("section", "Retention of the Records of Citizens in the Archives of the Region"),
              ("para", sentences(rng, 7)),
              ("section*", "Costs of the Archives Kept for Longer Periods"),
              ("para", sentences(rng, 6)),
              ("section", "Conclusion"),
              ("para", sentences(rng, 5))]
    return preamble, blocks

def ieee_headings():
    """Section headings of the IEEE conference class, centred small capitals, that wrap
    in their column; the class sets its title, abstract and numbers itself."""
    rng = random.Random(610)
    abstract = sentences(rng, 4)
    blocks = [("raw", r"\title{Headings in Small Capitals}\author{Ida Noddack}\maketitle"),
              ("raw", r"\begin{abstract}" + abstract + r"\end{abstract}"),
              ("expected", [{"kind": "title", "text": "Headings in Small Capitals"},
                            {"kind": "author", "text": "Ida Noddack"},
                            {"kind": "abstract", "text": "Abstract—" + abstract}])]
    roman = iter(["I", "II", "III", "IV"])
    for title, numbered, lengths in [("Introduction", True, (6, 5)),
                                      ("Analysis of Access to Shared Systems or Networks at the Direction of Users",
                                       True, (6, 5)),
                                      ("Review of the Reporting Duties of Agencies That Hold Personal Records of "
                                       "Citizens", False, (6,)),
                                      ("Findings on the Retention of Records and the Rights of the Persons They "
                                       "Describe", True, (7, 5)),
                                      ("Conclusion", True, (5,))]:
        shown = (next(roman) + ". " if numbered else "") + title.upper()
        blocks += [("raw", "\\section" + ("" if numbered else "*") + "{" + title + "}"),
                   ("expected", [{"kind": "section" if numbered else "heading", "text": shown}])]
        blocks += [("para", sentences(rng, n)) for n in lengths]
    return [r"\documentclass[conference]{IEEEtran}"], blocks


def column_breaks():
    """Two columns of paragraphs of two to six sentences, one a heading opens, told apart
    by their first-line indent alone (no space between them)."""
    rng = random.Random(3)
    preamble = [r"\documentclass[10pt,twocolumn]{article}", r"\usepackage{times}"]
    blocks = [("section", "Introduction")]
    blocks += [("para", sentences(rng, rng.randint(2, 6))) for _ in range(30)]
    return preamble, blocks


def quotations():
    """Passages quoted in blocks set in from both margins, each after a lead-in and
    followed by the text that goes on, with no space around them (as word processors set
    them)."""
    rng = random.Random(41)
    preamble = [r"\documentclass[10pt]{article}", r"\usepackage{times}", r"\pagestyle{plain}", r"\makeatletter",
                r"\def\@listI{\leftmargin\leftmargini\topsep\z@\partopsep\z@\parsep\z@\itemsep\z@}",
                r"\let\@listi\@listI",
                r"\makeatother"]
    capitals = lambda n: " ".join(s[0].upper() + s[1:] for s in (sentence(rng) for _ in range(n)))
    blocks = [("section", "Introduction"),
              ("para", sentences(rng, 4) + "<br>Each answer has one supporting document, like this,"),
              ("quote", capitals(3)),
              ("para", sentences(rng, 3) + "<br>For the example above, we apply the following pattern:"),
              ("quote", "Question: " + capitals(1) + "<nl>Answer: " + capitals(1) + "<nl>Document: " + capitals(2)),
              ("noindent", sentences(rng, 4)),
              ("para", sentences(rng, 5))]
    return preamble, blocks


def wrapped_authors():
    """A title over a centred list of authors in the body's size that fills one line and
    wraps onto a second, shorter one, then the abstract and a paper of one column."""
    rng = random.Random(56)
    preamble = [r"\documentclass[10pt]{article}", r"\usepackage{times}", r"\pagestyle{plain}"]
    title = "Photons From Two Unlike Sources"
    authors = ("Andreas Miller, Sergey Polyakov, Alexander Ling, Natalia Borjemscala, Edward Flagg, Alan Migdall "
               "and Glenn Solomon")
    blocks = [("raw", r"\begin{center}{\LARGE " + title + r"\par}\vspace{1em}" + authors + r"\end{center}"),
              ("expected", [{"kind": "title", "text": title}, {"kind": "author", "text": authors}]),
              ("abstract", sentences(rng, 4)),
              ("section", "Introduction"),
              ("para", sentences(rng, 6)),
              ("para", sentences(rng, 5)),
              ("section", "Conclusion"),
              ("para", sentences(rng, 5))]
    return preamble, blocks


def three_columns():
    """A centred title and author over three columns of paragraphs told apart by their
    first-line indent alone."""
    rng = random.Random(2)
    preamble = [r"\documentclass[10pt]{article}", r"\usepackage{times}", r"\usepackage{multicol}"]
    blocks = [("title", "Column Breaks", "Ada Lovelace"), ("multicols", 3)]
    blocks += [("para", sentences(rng, rng.randint(2, 6))) for _ in range(30)]
    return preamble, blocks + [("end multicols",)]


def open_sentences_at_foot():
    """Two paragraphs at a column's foot that both stop mid-sentence: the upper one cut in
    the source on a full line, the lower one running on into the next column."""
    rng = random.Random(233)
    # The upper paragraph ends on a full line, set off from the lower one by a little space.
    cut = lambda text: [("raw", r"{\parfillskip=0pt"), ("para", text), ("raw", r"\par}\vspace{5pt}")]
    blocks = [("title", "Sentences Open at the Foot", "Mary Anning"),
              ("abstract", sentences(rng, 4)),
              ("section", "Introduction"),
              ("para", sentences(rng, 6)),
              ("para", sentences(rng, 5))]
    blocks += [("para", sentences(rng, 5)),
               ("section", "Method"),
               ("para", sentences(rng, 6)),
               ("para", sentences(rng, 7))]
    blocks += cut(sentences(rng, 4) + " The counts of every season were set beside the ones of the archive "
                  "(Table")
    blocks += [("para", "Each season was read twice, once by each of the<col>annotators of the team. " +
                sentences(rng, 3)),
               ("section", "Results"),
               ("para", sentences(rng, 7)),
               ("para", sentences(rng, 5))]
    blocks += cut(sentences(rng, 3) + " The storms of the last decade are listed in the second table "
                  "(Table")
    blocks += [("para", sentences(rng, 2) + " The names of the storms were matched against the lists of<col>"
                "the weather services of each region. " + sentences(rng, 3)),
               ("figure", "figure", "t", ["Read", "Match", "Count"], "Figure 1: How the storms were counted."),
               ("section", "Conclusion"),
               ("para", sentences(rng, 5))]
    return acl_preamble(), blocks


def theorem_heads():
    """Numbered properties, a bold head and an italic statement with formulas, between a
    paragraph that ends on a full line and an indented paragraph of one line."""
    rng = random.Random(71)
    preamble = [r"\documentclass[11pt]{article}", r"\usepackage[margin=2.5cm]{geometry}", r"\usepackage{times}",
                r"\usepackage[T1]{fontenc}", r"\usepackage{amsthm}", r"\newtheorem{property}{Property}[section]",
                r"\pagestyle{plain}"]
    full = lambda text: [("raw", r"{\parfillskip=0pt"), ("para", text), ("raw", r"\par}")]
    blocks = [("section", "Introduction"), ("para", sentences(rng, 6)), ("para", sentences(rng, 5)),
              ("section", "Queries")]
    # No formula stands right before a punctuation mark or inside brackets: the words are
    # what this fixture reads, not the spacing of formulas.
    statements = [
        ("Query obtained with QSLp",
         "Let <m:q_1|q1> and <m:q_2|q2> be two queries such that <m:q_1 \\subseteq q_2|q1 ⊆ q2> holds for every "
         "ranking <m:r|r> of the documents and the h-precision of <m:q_1|q1> is at most the one of <m:q_2|q2> in "
         "each ranking"),
        # Mostly formulas: no running text to the reader.
        ("Query obtained with QSLr",
         "If <m:s_1 \\subseteq s_2 \\subseteq s_3|s1 ⊆ s2 ⊆ s3> and <m:r \\in R|r ∈ R> then "
         "<m:h_r \\leq p_r \\leq q_r|hr ≤ pr ≤ qr> for every ranking"),
    ]
    text = Text()
    for k, (name, statement) in enumerate(statements):
        lead = sentences(rng, 4) + " The second property concerns the h-precision of each ranking of the documents."
        blocks += full(lead)
        tex, shown = text.convert(statement)
        blocks += [("raw", r"\begin{property}[" + name + "]" + tex + r"\end{property}"),
                   ("expected", [{"kind": "para", "text": f"Property 2.{k + 1} ({name}). {shown}"}]),
                   ("para", "These two properties extend trivially to summaries."),
                   ("para", sentences(rng, 5))]
    blocks += [("section", "Conclusion"), ("para", sentences(rng, 5))]
    return preamble, blocks


def brief_with_sidebar(right=False):
    """A one-page brief: a narrow sidebar beside the main column, headings set close under
    the paragraphs before them (a medium skip, no more), one right under a full line;
    `right`: the sidebar on the right in a shaded box that starts below the main column's
    title, the main column running on below the sidebar's end."""
    side = [("At a Glance", ["The office counted the readers of every room in the spring and again in the autumn "
                             "of the year.",
                             "Most rooms opened six days a week, and two of them opened on Sundays as well."]),
            ("Contacts", ["Questions about the survey go to the office of the region, which answers them within a "
                          "week."])]
    main = [("Summary", ["The survey of the reading rooms of the region was made by the office in the spring and in "
                         "the autumn, when two members of the team visited every room twice and counted the readers "
                         "who came in the morning and in the afternoon of each visit.",
                         "The counts of both visits were set beside the ones of the year before, so that the change "
                         "in every room can be read from the table of the report, and the rooms that lost readers "
                         "can be told from those that gained them."]),
            ("Findings", ["Most rooms gained readers in the autumn, and the rooms of the coast gained the most of "
                          "all, while the rooms of the hills lost some of their readers to the new rooms of the "
                          "towns nearby.",
                          "The office will repeat the survey next year with the same methods, so that the counts of "
                          "three years can be compared in the next report of the region."])]
    if right:
        main.append(("Next Steps", ["The rooms of the hills will be asked how their readers travel to them, and the "
                                    "answers will be set beside the timetables of the buses of the region.",
                                    "A short note on the survey will be sent to every room in the winter, and the "
                                    "full report will follow in the spring of the next year."]))
    column = lambda parts: "".join(r"{\large\bfseries " + head + r"}\par\medskip " +
                                   "".join(t + r"\par\medskip " for t in texts) for head, texts in parts)
    main_column = (r"\begin{minipage}[t]{0.65\textwidth}{\LARGE\bfseries Reading Rooms of the Region}\par\bigskip " +
                   column(main) + r"\end{minipage}")
    if right:
        sidebar = (r"\begin{minipage}[t]{0.3\textwidth}\vspace*{0.5in}\colorbox{black!10}{\begin{minipage}"
                   r"{\dimexpr\linewidth-2\fboxsep}" + column(side) + r"\end{minipage}}\end{minipage}")
        raw = r"\noindent" + main_column + r"\hfill" + sidebar
    else:
        raw = r"\noindent\begin{minipage}[t]{0.3\textwidth}" + column(side) + r"\end{minipage}\hfill" + main_column
    expected = [{"kind": "heading", "text": "Reading Rooms of the Region"}]
    for part, parts in (("main", main), ("sidebar", side)):
        for head, texts in parts:
            expected += [{"kind": "heading", "text": head, "part": part}]
            expected += [{"kind": "para", "text": t, "part": part} for t in texts]
    expected[0]["part"] = "main"
    preamble = [r"\documentclass[11pt]{article}", r"\usepackage[margin=0.8in]{geometry}", r"\usepackage{times}",
                r"\pagestyle{empty}"] + ([r"\usepackage{xcolor}"] if right else [])
    return preamble, [("raw", raw), ("expected", expected)]


def display_formulas():
    """Three numbered display formulas one under another, led into by a sentence; then two
    fractions in big brackets and rows under a tall brace; then a fraction in big brackets
    in an exponent, and a formula of two lines numbered at its last."""
    rng = random.Random(517)
    blocks = [("title", "Formulas on Their Own Lines", "Emmy Noether"),
              ("abstract", sentences(rng, 4)),
              ("section", "Introduction"),
              ("para", sentences(rng, 6)),
              ("section", "Reader"),
              ("para", sentences(rng, 4) + " The probabilities of a token being the start or the end of an answer "
               "span and of a passage being selected are defined as:"),
              ("equation", r"P_{\mathrm{start},i}(s) = \mathrm{softmax}\big(P_i w_{\mathrm{start}}\big)_s",
               "Pstart,i(s) = softmax (Piwstart)s (1)"),
              ("equation", r"P_{\mathrm{end},i}(t) = \mathrm{softmax}\big(P_i w_{\mathrm{end}}\big)_t",
               "Pend,i(t) = softmax (Piwend)t (2)"),
              ("equation", r"P_{\mathrm{selected}}(i) = \mathrm{softmax}\big(\hat{P}^{\intercal} "
               r"w_{\mathrm{selected}}\big)_i", "Pselected(i) = softmax (P̂⊺wselected)i (3)"),
              ("noindent", "where " + sentences(rng, 3)),
              ("para", sentences(rng, 6)),
              ("para", sentences(rng, 1) + " The weight of a span and its cost are given by"),
              ("equation", r"w_t(s) = \exp\left(-\frac{\Delta c(s)}{\gamma_t}\right)", "wt(s) = exp(−∆c(s) γt ) (4)"),
              ("equation", r"C(s) = \left[1 + \frac{\lambda}{n_s}\right]^2", "C(s) = [1 + λ ns ]2 (5)"),
              ("equation", r"F(s) = \left\{\begin{array}{ll} \frac{a(s) - b(s)}{a(s)}, & s \in S \\[4pt] "
               r"\frac{b(s)}{n_s}, & s \in T \\[4pt] 0, & s \notin S \end{array}\right.",
               "F(s) = a(s) − b(s) a(s) , s ∈ S b(s) ns , s ∈ T 0, s ∉ S (6)"),
              ("noindent", "where " + sentences(rng, 1)),
              ("para", "The model is specified by the present density of its layers and by the time of their "
               "origin. The density distribution is parameterized by"),
              ("equation", r"\rho(t_0, r) = \rho_b\left[1 + \delta_\rho - \delta_\rho "
               r"\exp\left(-\frac{r^2}{\sigma^2}\right)\right]", "ρ(t0, r) = ρb [1 + δρ − δρ exp(− r2 σ 2 )] (7)"),
              ("noindent", "where the density of the background is that of the homogeneous model."),
              ("para", "Employing a similar procedure in the case of the layered model we get"),
              ("raw", r"\setcounter{equation}{13}\begin{eqnarray}D_L &=& \left.\frac{dD_L}{dz}\right|_{z=0} z + "
               r"\frac{1}{2}\left.\frac{d^2D_L}{dz^2}\right|_{z=0} z^2 \nonumber\\ &=& \frac{c}{H_0} z + "
               r"\frac{c}{2H_0}(1-q)z^2\end{eqnarray}"),
              ("expected", [{"kind": "formula", "text": "dDL 1 d2 DL DL = z + z 2 dz 2 dz 2 z=0 z=0 c c = z + "
                             "(1− q)z 2 H0 2H0 (14)"}]),
              ("noindent", "Thus the distance of a source grows with its redshift as in the homogeneous model."),
              ("section", "Conclusion"),
              ("para", sentences(rng, 2))]
    return acl_preamble(), blocks


def fractions_in_text():
    """Fractions and stacked labels inside running text: a fraction in the text's own
    size inside a sentence, labels stacked over an arrow and over an equals sign, a
    fraction inside a sentence that runs on, each in a paragraph of several lines with
    an indented paragraph after it."""
    rng = random.Random(4)

    def para(tex, shown):  # a paragraph whose LaTeX holds a formula, and how it reads
        return [("raw", "\n" + tex + "\n"), ("expected", [{"kind": "para", "text": shown}])]

    first, rest = sentences(rng, 3), sentences(rng, 3)
    median = sentences(rng, 3)
    tail = sentences(rng, 3)
    blocks = [("title", "Noise in Private Medians", "Cynthia Dwork"),
              ("abstract", sentences(rng, 4)),
              ("section", "Mechanism"),
              *para(first + r" This noise distribution is $\left(\dfrac{\epsilon}{4\gamma}, \epsilon\gamma\right)$"
                    r"-admissible to achieve differential privacy for every dataset of the collection. " + rest,
                    first + " This noise distribution is ( ϵ 4γ , ϵγ)-admissible to achieve differential privacy "
                    "for every dataset of the collection. " + rest),
              ("para", sentences(rng, 4)),
              *para(r"For the median of a dataset that holds $m+1$ zeros and $m$ ones, "
                    r"$\{0,\ldots,0,1,\ldots,1\} \overset{\mathrm{median}}{\longrightarrow} 0$ and the gap $g "
                    r"\stackrel{\mathrm{def}}{=} x_{m+1} - x_m$ around it, and the "
                    "smooth sensitivity of the median is then bounded by the largest gap around it. " + median,
                    "For the median of a dataset that holds m+1 zeros and m ones, {0, . . . , 0, 1, . . . , 1} median−→ 0 "
                    "and the gap g def= xm+1−xm around it, and the smooth sensitivity of the median is then bounded by the largest gap around "
                    "it. " + median),
              ("para", sentences(rng, 4)),
              *para(r"The density of the noise is heavy tailed, with $f_N(x) \propto \dfrac{1}{1+|x|^\gamma}$ for "
                    "every real number, so that the noise added to the median is bounded in probability. " + tail,
                    "The density of the noise is heavy tailed, with fN (x) ∝ 1 1 + |x|γ for every real number, so that "
                    "the noise added to the median is bounded in probability. " + tail),
              ("para", sentences(rng, 5)),
              ("section", "Conclusion"),
              ("para", sentences(rng, 4))]
    return acl_preamble() + [r"\usepackage{amsmath}"], blocks

def licence_footers():
    """A report of four pages whose footer sets a licence's sentence over two lines, the
    second opening in small letters, under the page's number at the right."""
    rng = random.Random(62)
    preamble = [r"\documentclass[11pt]{article}", r"\usepackage[letterpaper,margin=1in]{geometry}",
                r"\usepackage{times}", r"\usepackage{fancyhdr}", r"\pagestyle{fancy}", r"\fancyhf{}",
                r"\fancyfoot[L]{\small The authors have paid for this report to be freely available under the terms "
                r"of the open licence of the society\\ which permits use and reproduction in any medium, "
                r"provided the original work is properly cited.}",
                r"\fancyhead[R]{\small \thepage}", r"\renewcommand{\headrulewidth}{0pt}",
                r"\setlength{\footskip}{40pt}", r"\raggedbottom"]
    blocks = [("title", "Licences at the Foot", "Rosalind Franklin"), ("raw", r"\thispagestyle{fancy}")]
    for k, title in enumerate(["Introduction", "Rooms", "Readers", "Conclusion"]):
        blocks += ([("raw", r"\newpage")] if k else []) + [("section", title)]
        blocks += [("para", sentences(rng, n)) for n in (6, 5)]
    return preamble, blocks

def brace_sets():
    """A set written as a display over dots with braces under its runs inside running text
    ("{0, ..., 0, 1, ..., 1}" with m+1 and m under the braces, an arrow to its median), in a
    paragraph of several lines with a paragraph after it."""
    rng = random.Random(63)
    lead, rest = sentences(rng, 3), sentences(rng, 3)
    blocks = [("title", "Sets Over Braces", "Emmy Noether"),
              ("abstract", sentences(rng, 4)),
              ("section", "Median"),
              ("raw", "\n" + lead + r" For a dataset of $m+1$ zeros and $m$ ones, $\{\underbrace{0,\ldots,0}_{m+1},"
               r"\underbrace{1,\ldots,1}_{m}\} \to \mathrm{median} = 0$ and the smooth sensitivity of the median is "
               "bounded by the largest gap around it. " + rest + "\n"),
              # the brace's pieces read as the text their font gives them, as pdftotext reads them
              ("expected", [{"kind": "para", "text": lead + " For a dataset of m + 1 zeros and m ones, {0, . . . , 0 "
                             "| {z } m+1 , 1, . . . , 1 | {z } m } → median = 0 and the smooth sensitivity of the median "
                             "is bounded by the largest gap around it. " + rest}]),
              ("para", sentences(rng, 4)),
              ("section", "Conclusion"),
              ("para", sentences(rng, 4))]
    return acl_preamble() + [r"\usepackage{amsmath}"], blocks

def ragged_lines():
    """A report of one column set ragged right whose lines the setter broke early, as a
    report's balanced rag does: every line of a paragraph ends short of the column's edge,
    often mid-sentence before a word in small letters that would have fitted, the next
    line at the same left edge; paragraphs are set apart by a space, not an indent."""
    rng = random.Random(61)

    def ragged(n):  # n sentences in lines of sixty characters or more, each ended by hand
        words, lines, line = sentences(rng, n).split(), [], []
        for k, word in enumerate(words):
            line.append(word)
            follows = words[k + 1] if k + 1 < len(words) else ""
            if len(" ".join(line)) >= 60 and len(line) >= 10 and follows[:1].islower():
                lines.append(" ".join(line))
                line = []
        return "<nl>".join(lines + [" ".join(line)] if line else lines)

    blocks = [("title", "Lines Broken Early", "Grace Hopper"),
              ("section", "Sample"), *[("noindent", ragged(5)) for _ in range(3)],
              ("section", "Response rates"), *[("noindent", ragged(6)) for _ in range(3)]]
    preamble = [r"\documentclass[11pt]{article}", r"\usepackage[margin=2.5cm]{geometry}", r"\usepackage{times}",
                r"\usepackage[T1]{fontenc}", r"\pagestyle{plain}", r"\raggedright", r"\setlength{\parskip}{8pt}"]
    return preamble, blocks

def code_in_figures():
    """A paper of one column whose paragraph runs on across a page past a figure of
    pseudo-code at the foot of the first page, set in the text's own font and size (its
    lines open with "for each", end in braces, assign with "="), and its caption."""
    rng = random.Random(29)
    code = ["for each cluster pair (cA, cB) {", "XA = cA.entities; XB = cB.entities;",
            "if (overlap(XA, XB) > t) { merge(cA, cB); }", "}"]
    before = sentences(rng, 9) + " The largest table held the storms of one season, but our tagger did not " \
        "distinguish a hurricane name from a person"
    after = "name. The second largest table held the towns that the storms passed. " + sentences(rng, 3)
    figure = (r"\begin{figure}[b]\centering\begin{tabular}{l}" + r" \\ ".join(
        c.replace("{", r"\{").replace("}", r"\}") for c in code) +
        r"\end{tabular}\caption{Merging the clusters of two tables.}\end{figure}")
    blocks = [("title", "Names in Weather Tables", "Margaret Hamilton"),
              ("abstract", sentences(rng, 4)),
              ("section", "Introduction"),
              *[("para", sentences(rng, n)) for n in (7, 6, 7)],
              ("section", "Clusters"),
              ("para", sentences(rng, 6)),
              ("raw", "\n" + figure + tex_escape(before) + r"\pagebreak\linebreak " + tex_escape(after) + "\n"),
              ("expected", [{"kind": "para", "text": before + " " + after},
                            {"kind": "figure_labels", "text": " ".join(code)},
                            {"kind": "caption", "text": "Figure 1: Merging the clusters of two tables."}]),
              ("para", sentences(rng, 6)),
              ("section", "Conclusion"),
              ("para", sentences(rng, 5))]
    return [r"\documentclass[11pt]{article}", r"\usepackage[margin=2.5cm]{geometry}", r"\usepackage{times}",
            r"\usepackage[T1]{fontenc}", r"\pagestyle{plain}"], blocks


def office_note(number, text):
    """A footnote of a flat OpenDocument text, its mark where it stands in the sentence."""
    return (f'<text:note text:id="ftn{number}" text:note-class="footnote"><text:note-citation>{number}'
            f'</text:note-citation><text:note-body><text:p text:style-name="Footnote">{xml_escape(text)}'
            '</text:p></text:note-body></text:note>')


# The automatic style of a section of two columns, "TwoColumns".
TWO_COLUMN_SECTION = ('<style:style style:name="TwoColumns" style:family="section"><style:section-properties>'
                      '<style:columns fo:column-count="2" fo:column-gap="0.25in"/></style:section-properties>'
                      '</style:style>')


def office_document(header, body, styles=""):
    """A flat OpenDocument text of the template, its page of one column, with the given
    body and automatic styles."""
    with open(os.path.join(HERE, "office-template.fodt")) as f:
        template = f.read()
    template = template.replace('<style:columns fo:column-count="2" fo:column-gap="0.25in"/>', "")
    template = template.replace("<office:automatic-styles>", "<office:automatic-styles>" + styles)
    return template.replace("@HEADER@", header).replace("@BODY@", "\n".join(body))


def register_notices():
    """Three columns of running text under a centred heading across them close above;
    on the next page a page-wide table under its caption, whose column gaps fall under
    the gutters of the columns close below it."""
    rng = random.Random(145)
    preamble = [r"\documentclass[10pt]{article}", r"\usepackage[letterpaper,margin=0.6in,headsep=8pt]{geometry}",
                r"\usepackage{multicol}", r"\usepackage{fancyhdr}", r"\pagestyle{fancy}", r"\fancyhf{}",
                r"\fancyhead[L]{Register of Public Notices / Vol. 12, No. 4 / Monday, March 2, 2026 / Notices}",
                r"\fancyhead[R]{\thepage}", r"\renewcommand{\headrulewidth}{0.4pt}",
                r"\setlength{\columnsep}{0.2in}", r"\setlength{\multicolsep}{3pt}", r"\raggedbottom"]
    rows = [["Docket", "Filed", "Applicant", "County", "Status", "Due"],
            ["RN-0114", "Feb. 3", "Water Authority", "Clark", "Open", "Mar. 30"],
            ["RN-0131", "Feb. 11", "Grain Union", "Lake", "Open", "Apr. 6"],
            ["RN-0152", "Feb. 24", "Rail Company", "Adams", "Closed", "Mar. 9"]]
    # Two cells in each text column, so that every third cell gap lies under a gutter.
    cell = r"p{\dimexpr((\textwidth-0.4in)/3-0.2in)/2\relax}"
    table = (r"\centerline{Table 1: Applications received in February.}\bigskip\par\noindent\begin{tabular}{@{}" +
             (cell + r"@{\hspace{0.2in}}") * 5 + cell + r"@{}}\hline " +
             " & ".join(r"\textbf{" + c + "}" for c in rows[0]) + r" \\ \hline " +
             r" \\ ".join(" & ".join(r) for r in rows[1:]) + r" \\ \hline\end{tabular}\par")
    blocks = [("raw", r"\thispagestyle{fancy}\centerline{\LARGE\bfseries Notices of the Offices of the Region}\hrule"),
              ("expected", [{"kind": "heading", "text": "Notices of the Offices of the Region"}]),
              ("multicols", 3),
              ("section*", "Forest Service"),
              ("para", "This section of the register contains notices to the public of the proposed issuance "
               "of rules and regulations. " + sentences(rng, 5)),
              *[("para", sentences(rng, n)) for n in (7, 6)],
              ("section*", "Water Board"),
              *[("para", sentences(rng, n)) for n in (8, 6, 7)],
              ("section*", "Rail Office"),
              *[("para", sentences(rng, n)) for n in (8, 6, 9)],
              ("end multicols",),
              ("raw", r"\newpage" + table),
              ("expected", [{"kind": "caption", "text": "Table 1: Applications received in February."},
                            {"kind": "table", "text": " ".join(" ".join(r) for r in rows)}]),
              ("multicols", 3),
              ("section*", "Applications"),
              *[("para", sentences(rng, n)) for n in (7, 6, 8, 7)],
              ("section*", "Hearings"),
              *[("para", sentences(rng, n)) for n in (8, 9, 7, 8, 6, 9, 7, 8, 7)],
              ("end multicols",)]
    return preamble, blocks


def office_report():
    """The body of a LibreOffice report in sections of two columns, a page-wide table
    between them; the flat OpenDocument text and its expected reading order."""
    rng = random.Random(21)
    note = ("Samples were taken at dawn, kept cold and tested within six hours of their collection by the two "
            "laboratories of the region, which used the same methods and the same instruments throughout.")
    body = ['<text:p text:style-name="Title">Water Quality in Four Regions</text:p>',
            '<text:p text:style-name="Author">Katherine Johnson</text:p>']
    expected = [{"kind": "title", "text": "Water Quality in Four Regions"}, {"kind": "author", "text": "Katherine Johnson"}]
    number = [0]

    def heading(title, numbered=True):
        if numbered:
            number[0] += 1
            body.append(f'<text:h text:style-name="Heading_20_1" text:outline-level="1"><text:number>{number[0]}'
                        f'</text:number>{xml_escape(title)}</text:h>')
            expected.append({"kind": "section", "text": f"{number[0]} {title}"})
        else:
            body.append('<text:h text:style-name="Heading_20_1" text:outline-level="1" text:is-list-header="true">'
                        f'{xml_escape(title)}</text:h>')
            expected.append({"kind": "heading", "text": title})

    def para(text, footnote=None):
        xml, shown = xml_escape(text), text
        if footnote is not None:
            stop = text.index(".")
            xml = xml_escape(text[:stop]) + office_note(1, footnote) + xml_escape(text[stop:])
            shown = text[:stop] + "1" + text[stop:]
        body.append(f'<text:p text:style-name="Body">{xml}</text:p>')
        expected.append({"kind": "para", "text": shown})

    def columns(start):
        body.append(f'<text:section text:style-name="TwoColumns" text:name="Part{len(body)}">' if start
                    else '</text:section>')

    heading("Summary", numbered=False)
    para(sentences(rng, 5))
    columns(True)
    heading("Regions")
    para(sentences(rng, 6), note)
    para("2019 was the first year in which every region reported its samples on time. " + sentences(rng, 4))
    heading("Methods")
    para(sentences(rng, 5))
    para("12 sites in the north were visited twice, and the others once. " + sentences(rng, 3))
    columns(False)
    rows = [["Region", "Mean pH", "Nitrate", "Share"], ["North", "7.21", "1.35", "0.31"],
            ["South", "6.94", "0.92", "0.24"], ["East", "7.48", "2.10", "0.45"]]
    cells = "".join("<table:table-row>" + "".join(
        f'<table:table-cell office:value-type="string"><text:p text:style-name="Cell">{xml_escape(c)}'
        '</text:p></table:table-cell>' for c in r) + "</table:table-row>" for r in rows)
    body.append('<table:table table:name="Sites" table:style-name="Wide">'
                '<table:table-column table:number-columns-repeated="4"/>' + cells + '</table:table>')
    body.append('<text:p text:style-name="Caption">Table 1: Sites and samples in each region.</text:p>')
    expected += [{"kind": "table", "text": " ".join(" ".join(r) for r in rows)},
                 {"kind": "caption", "text": "Table 1: Sites and samples in each region."}]
    columns(True)
    heading("Findings")
    for n in (8, 7, 8, 6, 9, 8, 7, 9, 8, 6):
        para(sentences(rng, n))
    heading("Acknowledgements", numbered=False)
    para(sentences(rng, 3))
    columns(False)
    expected.append({"kind": "footnote", "text": "1" + note})
    styles = (TWO_COLUMN_SECTION + '<style:style style:name="Wide" style:family="table">'
              '<style:table-properties style:width="6in" table:align="center"/></style:style>')
    source = office_document("Water Quality in Four Regions", body, styles)
    return source, expected


def office_summary(deep_head=False):
    """Eight pages under a running head and over a footer of two lines, headings in
    capitals opening pages right under the head; `deep_head`: the head set low over a
    deep top margin, right above the text, another on even pages, and a first page
    without either."""
    rng = random.Random(1998)
    body, expected = [], []
    if deep_head:
        body.append('<text:p text:style-name="FirstTitle">THE DIGITAL MILLENNIUM ACT OF 1998</text:p>')
        expected.append({"kind": "heading", "text": "THE DIGITAL MILLENNIUM ACT OF 1998"})
        for n in (5, 6):
            text = sentences(rng, n)
            body.append(f'<text:p text:style-name="Body">{xml_escape(text)}</text:p>')
            expected.append({"kind": "para", "text": text})
    titles = ["TITLE I: TREATY IMPLEMENTATION", "TITLE II: LIMITS ON LIABILITY", "TITLE III: COMPUTER MAINTENANCE",
              "TITLE IV: MISCELLANEOUS PROVISIONS"]
    for k, title in enumerate(titles):
        style = "HeadingPage" if k or deep_head else "Heading_20_1"
        body.append(f'<text:h text:style-name="{style}" text:outline-level="1" text:is-list-header="true">'
                    f'{xml_escape(title)}</text:h>')
        expected.append({"kind": "heading", "text": title})
        for n in (8, 7, 9, 8, 7, 8):
            text = sentences(rng, n)
            body.append(f'<text:p text:style-name="Body">{xml_escape(text)}</text:p>')
            expected.append({"kind": "para", "text": text})
    styles = ('<style:style style:name="HeadingPage" style:family="paragraph" style:parent-style-name="Heading_20_1">'
              '<style:paragraph-properties fo:break-before="page"/></style:style>')
    source = office_document("The Digital Millennium Act of 1998", body, styles)
    footer = ('<text:p text:style-name="Footer">Library Office Summary December 1998</text:p>'
              '<text:p text:style-name="Footer">Page <text:page-number text:select-page="current">1</text:page-number>'
              '</text:p>')
    source = source.replace('<text:p text:style-name="Footer"><text:page-number text:select-page="current">1'
                            '</text:page-number></text:p>', footer)
    # Margins of an inch, as a word processor's default page has them: the footer's first
    # line stands above the page's last tenth.
    top = "1.9in" if deep_head else "1in"
    source = source.replace('fo:margin-top="0.6in"\n     fo:margin-bottom="0.6in"',
                            f'fo:margin-top="{top}"\n     fo:margin-bottom="1in"')
    if deep_head:
        # The head a few points over the text, in the text's size; the first page's own
        # page style carries the footer alone.
        source = source.replace('<style:header-footer-properties fo:margin-bottom="0.2in"/>',
                                '<style:header-footer-properties fo:margin-bottom="0.05in"/>')
        source = source.replace('<style:text-properties fo:font-size="9pt"/>\n  </style:style>\n  <style:style '
                                'style:name="Footer"', '<style:text-properties fo:font-size="10pt"/>\n  </style:style>'
                                '\n  <style:style style:name="Footer"')
        source = source.replace('The Digital Millennium Act of 1998</text:p></style:header>',
                                'The Digital Millennium Act of 1998</text:p></style:header><style:header-left>'
                                '<text:p text:style-name="Header">Library Office Summary of the Act</text:p>'
                                '</style:header-left>')
        source = source.replace('<style:master-page style:name="Standard" style:page-layout-name="Page">',
                                '<style:master-page style:name="First" style:page-layout-name="Page" '
                                f'style:next-style-name="Standard"><style:footer>{footer}</style:footer>'
                                '</style:master-page><style:master-page style:name="Standard" '
                                'style:page-layout-name="Page">')
        source = source.replace('<office:automatic-styles>', '<office:automatic-styles><style:style '
                                'style:name="FirstTitle" style:family="paragraph" style:parent-style-name="Title" '
                                'style:master-page-name="First"/>')
    return source, expected


def office_headings():
    """A LibreOffice report of one column, then two, whose headings wrap: the flat
    OpenDocument text and its expected reading order."""
    rng = random.Random(144)
    body = ['<text:p text:style-name="Title">Keeping the Records of Public Offices</text:p>',
            '<text:p text:style-name="Author">Frances Perkins</text:p>']
    expected = [{"kind": "title", "text": "Keeping the Records of Public Offices"},
                {"kind": "author", "text": "Frances Perkins"}]

    def heading(style, title, numbered=False):  # a number is written in the title itself
        body.append(f'<text:h text:style-name="{style}" text:outline-level="1" text:is-list-header="true">'
                    f'{xml_escape(title)}</text:h>')
        expected.append({"kind": "section" if numbered else "heading", "text": title})

    def paras(*lengths):
        for n in lengths:
            text = sentences(rng, n)
            body.append(f'<text:p text:style-name="Body">{xml_escape(text)}</text:p>')
            expected.append({"kind": "para", "text": text})

    heading("Centred", "Summary")
    paras(5, 4)
    heading("Centred", "Analysis of Access to Shared Systems or Networks at the Direction of Users")
    paras(6, 5)
    heading("Left", "Review of the Reporting Duties of Agencies That Hold Personal Records of Citizens")
    paras(7, 6)
    heading("Larger", "Findings on the Retention of Records and the Rights of the Persons They Describe")
    paras(6, 7, 5)
    heading("LeftNewPage", "Costs of Keeping the Records of Agencies for Longer Than the Law Requires")
    paras(6, 5)
    body.append('<text:section text:style-name="TwoColumns" text:name="Offices">')
    heading("Left", "1 Sharing of Records Between the Offices of the Region", numbered=True)
    paras(6, 7)
    heading("Left", "Acknowledgements")
    paras(3)
    body.append("</text:section>")
    keep = 'fo:keep-with-next="always" fo:keep-together="always"'
    styles = (TWO_COLUMN_SECTION +
              f'<style:style style:name="Centred" style:family="paragraph"><style:paragraph-properties {keep} '
              'fo:margin-top="14pt" fo:margin-bottom="6pt" fo:text-align="center"/>'
              '<style:text-properties fo:font-size="16pt" fo:font-weight="bold"/></style:style>'
              f'<style:style style:name="Left" style:family="paragraph"><style:paragraph-properties {keep} '
              'fo:margin-top="12pt" fo:margin-bottom="4pt"/>'
              '<style:text-properties fo:font-size="14pt" fo:font-weight="bold"/></style:style>'
              f'<style:style style:name="LeftNewPage" style:family="paragraph"><style:paragraph-properties {keep} '
              'fo:margin-top="12pt" fo:margin-bottom="4pt" fo:break-before="page"/>'
              '<style:text-properties fo:font-size="14pt" fo:font-weight="bold"/></style:style>'
              f'<style:style style:name="Larger" style:family="paragraph"><style:paragraph-properties {keep} '
              'fo:margin-top="12pt" fo:margin-bottom="4pt"/>'
              '<style:text-properties fo:font-size="14pt"/></style:style>')
    return office_document("Keeping the Records of Public Offices", body, styles), expected


def office_column_breaks():
    """A LibreOffice section of two columns whose paragraphs are told apart by their
    first-line indent alone: the flat OpenDocument text and its expected reading order."""
    rng = random.Random(2)
    body = ['<text:section text:style-name="TwoColumns" text:name="Breaks">']
    expected = []
    for _ in range(26):
        text = sentences(rng, rng.randint(2, 6))
        body.append(f'<text:p text:style-name="Body">{xml_escape(text)}</text:p>')
        expected.append({"kind": "para", "text": text})
    body.append("</text:section>")
    return office_document("Column Breaks", body, TWO_COLUMN_SECTION), expected


def office_table_pages():
    """A LibreOffice report of one column whose paragraph ends its page on a full line
    that closes its sentence, before a table that fills the next page and runs on to the
    one after it under its repeated head row, the head's cells wrapped over two lines
    ("Population / (millions)"), and whose text goes on under the table."""
    rng = random.Random(610)
    countries = ["Aland", "Borvia", "Calder", "Dorne", "Estmar", "Farrow", "Galen", "Harlow", "Istria", "Jorvik",
                 "Kestrel", "Lorland", "Marren", "Norvale", "Ostend", "Pellam", "Quarry", "Rosmark", "Selden",
                 "Tarrow", "Ulmen", "Varden", "Westmark", "Yarrow", "Zennor"]
    languages = ["Alandic", "Borvian", "English", "French", "German", "Dutch", "Danish", "Swedish"]
    head = ["Country", "Population (millions)", "Area (km2)", "Capital", "Official Language"]
    rows = [head] + [[name, f"{3.1 + 1.7 * k:.1f}", str(41200 + 3170 * k), name + " City", languages[k % 8]]
                     for k in range(2) for name in countries[: 25 if k == 0 else 21]]
    body = ['<text:p text:style-name="Title">Countries of the Northern Sea</text:p>',
            '<text:p text:style-name="Author">Dorothy Hodgkin</text:p>']
    expected = [{"kind": "title", "text": "Countries of the Northern Sea"},
                {"kind": "author", "text": "Dorothy Hodgkin"}]

    def para(text, style="Body"):
        body.append(f'<text:p text:style-name="{style}">{xml_escape(text)}</text:p>')
        expected.append({"kind": "para", "text": text})

    body.append('<text:h text:style-name="Heading_20_1" text:outline-level="1"><text:number>1</text:number>'
                'Introduction</text:h>')
    expected.append({"kind": "section", "text": "1 Introduction"})
    for n in (7, 6, 8, 7, 6, 8):
        para(sentences(rng, n))
    # The page's last paragraph: its last line set out to the right margin like the lines above it.
    para(sentences(rng, 6) + " The table on the next page lists every country of the region with its capital "
         "and its language, and it ends with the last of them.", "FullLast")
    cell = lambda c: (f'<table:table-cell office:value-type="string"><text:p text:style-name="Entry">{xml_escape(c)}'
                      '</text:p></table:table-cell>')
    row = lambda r: "<table:table-row>" + "".join(cell(c) for c in r) + "</table:table-row>"
    widths = [1.1, 0.9, 0.6, 1.2, 0.9]
    body.append('<table:table table:name="Countries" table:style-name="CountryTable">' +
                "".join(f'<table:table-column table:style-name="Width{k}"/>' for k in range(5)) +
                '<table:table-header-rows>' + row(head) +
                '</table:table-header-rows>' + "".join(row(r) for r in rows[1:]) + '</table:table>')
    body.append('<text:p text:style-name="Caption">Table 1: The countries of the region.</text:p>')
    # The page holds the head and 45 rows; the next one repeats the head over the last row.
    read_rows = rows[:46] + [head] + rows[46:]
    expected += [{"kind": "table", "text": " ".join(" ".join(r) for r in read_rows)},
                 {"kind": "caption", "text": "Table 1: The countries of the region."}]
    for n in (6, 7):
        para(sentences(rng, n))
    styles = ('<style:style style:name="CountryTable" style:family="table"><style:table-properties '
              f'style:width="{sum(widths)}in" table:align="center" fo:break-before="page"/></style:style>' +
              "".join(f'<style:style style:name="Width{k}" style:family="table-column"><style:table-column-properties '
                      f'style:column-width="{w}in"/></style:style>' for k, w in enumerate(widths)) +
              '<style:style style:name="Entry" style:family="paragraph"/>'
              '<style:style style:name="FullLast" style:family="paragraph" style:parent-style-name="Body">'
              '<style:paragraph-properties fo:text-align-last="justify"/></style:style>')
    return office_document("Countries of the Northern Sea", body, styles), expected


def office_footnotes():
    """A one-column LibreOffice report whose footnote marks are raised in a smaller font
    inside its sentences, one of them a little apart from its word (as exports of word
    processors set marks: its own word on its own baseline), three footnotes at one
    page's foot (one of two lines)."""
    rng = random.Random(233)
    notes = []
    body = ['<text:p text:style-name="Title">Reading Rooms of the Region</text:p>',
            '<text:p text:style-name="Author">Frances Allen</text:p>']
    expected = [{"kind": "title", "text": "Reading Rooms of the Region"}, {"kind": "author", "text": "Frances Allen"}]

    def para(parts):
        """parts: text, and (note,) where a footnote mark stands, (note, "apart") where
        it stands a little apart from the word before it."""
        xml = shown = ""
        for part in parts:
            if isinstance(part, tuple):
                if part[1:] == ("apart",):  # the word's last letter spaced out
                    xml = xml[:-1] + f'<text:span text:style-name="Apart">{xml[-1]}</text:span>'
                notes.append(part[0])
                xml += office_note(len(notes), part[0])
                shown += str(len(notes))
            else:
                xml += xml_escape(part)
                shown += part
        body.append(f'<text:p text:style-name="Body">{xml}</text:p>')
        expected.append({"kind": "para", "text": shown})

    def heading(number, title):
        body.append(f'<text:h text:style-name="Heading_20_1" text:outline-level="1"><text:number>{number}'
                    f'</text:number>{xml_escape(title)}</text:h>')
        expected.append({"kind": "section", "text": f"{number} {title}"})

    heading(1, "Background")
    para([sentences(rng, 3) + " The act on reading rooms was signed into law by", ("The act of 1998 covers every "
          "public library of the region.", "apart"), " the governor in the spring of that year. " + sentences(rng, 3)])
    para([sentences(rng, 2) + " The opening hours were set by the council", ("The council meets twice a year.",),
          " and every room kept them. " + sentences(rng, 2) + " Each room keeps a register of its readers.",
          ("A register lists the name and the address of every reader, the books each one borrowed and the dates "
           "on which they were returned, so that a lost book can be traced.",), " " + sentences(rng, 3)])
    heading(2, "Findings")
    for n in (6, 5, 7, 6):
        para([sentences(rng, n)])
    para([sentences(rng, 3) + " Most readers came in the afternoon.", ("Evening hours were tried in two towns "
          "only.",), " " + sentences(rng, 2)])
    para([sentences(rng, 5)])
    for k, note in enumerate(notes):
        expected.append({"kind": "footnote", "text": f"{k + 1}{note}"})
    # No running head: two pages are too few to tell one from the text.
    styles = ('<style:style style:name="Apart" style:family="text">'
              '<style:text-properties fo:letter-spacing="0.05cm"/></style:style>')
    return office_document("", body, styles), expected


# A list style whose marks hang in a column of their own, the text after a tab at the
# edge the item's other lines start at: the bullet in a symbol font, or a number.
def hanging_list_style(name, numbered):
    mark = ('style:num-format="1" style:num-suffix="."' if numbered else
            'text:bullet-char="•"')
    level = "list-level-style-number" if numbered else "list-level-style-bullet"
    font = "" if numbered else '<style:text-properties fo:font-family="OpenSymbol"/>'
    return (f'<text:list-style style:name="{name}"><text:{level} text:level="1" {mark}>'
            '<style:list-level-properties text:list-level-position-and-space-mode="label-alignment">'
            '<style:list-level-label-alignment text:label-followed-by="listtab" text:list-tab-stop-position="0.5in" '
            'fo:text-indent="-0.25in" fo:margin-left="0.5in"/></style:list-level-properties>'
            f'{font}</text:{level}></text:list-style>')


def office_hanging_items():
    """A LibreOffice report of one column, justified, whose bulleted and numbered items
    hang: the mark in a column of its own, each item of several lines whose sentences
    run on from line to line at the item's text edge."""
    rng = random.Random(61)
    body = ['<text:p text:style-name="Title">Copying in Public Libraries</text:p>',
            '<text:p text:style-name="Author">Mary Jackson</text:p>']
    expected = [{"kind": "title", "text": "Copying in Public Libraries"}, {"kind": "author", "text": "Mary Jackson"}]

    def para(text):
        body.append(f'<text:p text:style-name="Body">{xml_escape(text)}</text:p>')
        expected.append({"kind": "para", "text": text})

    def items(style, texts):
        body.append(f'<text:list text:style-name="{style}">')
        for k, text in enumerate(texts):
            body.append(f'<text:list-item><text:p text:style-name="Item">{xml_escape(text)}</text:p></text:list-item>')
            mark = f"{k + 1}." if style == "Numbers" else "•"
            expected.append({"kind": "para", "text": f"{mark} {text}"})
        body.append("</text:list>")

    item = lambda: sentences(rng, rng.choice((3, 4)))
    para(sentences(rng, 4) + " The exceptions that the act makes are the following:")
    items("Bullets", [item() for _ in range(4)])
    para(sentences(rng, 5))
    para(sentences(rng, 3) + " A library copies a work only where three conditions hold:")
    items("Numbers", [item() for _ in range(3)])
    para(sentences(rng, 4))
    styles = ('<style:style style:name="Item" style:family="paragraph" style:parent-style-name="Standard">'
              '<style:paragraph-properties fo:text-align="justify" fo:margin-bottom="4pt"/></style:style>' +
              hanging_list_style("Bullets", False) + hanging_list_style("Numbers", True))
    return office_document("", body, styles), expected


def office_blank_pages():
    """Four chapters of a LibreOffice report, each a page of its own, with a page between
    them whose only text is a centred line saying it is left blank."""
    rng = random.Random(77)
    body, expected = [], []
    blank = "This page is intentionally left blank"
    titles = ["Scope of the Survey", "Sites and Samples", "Findings of the Survey", "Open Questions"]
    for k, title in enumerate(titles):
        if k:
            body.append(f'<text:p text:style-name="BlankPage">{blank}</text:p>')
            expected.append({"kind": "para", "text": blank})
        style = "HeadingPage" if k else "Heading_20_1"
        body.append(f'<text:h text:style-name="{style}" text:outline-level="1"><text:number>{k + 1}'
                    f'</text:number>{xml_escape(title)}</text:h>')
        expected.append({"kind": "section", "text": f"{k + 1} {title}"})
        for n in (7, 6, 8):
            text = sentences(rng, n)
            body.append(f'<text:p text:style-name="Body">{xml_escape(text)}</text:p>')
            expected.append({"kind": "para", "text": text})
    styles = ('<style:style style:name="HeadingPage" style:family="paragraph" style:parent-style-name="Heading_20_1">'
              '<style:paragraph-properties fo:break-before="page"/></style:style>'
              '<style:style style:name="BlankPage" style:family="paragraph">'
              '<style:paragraph-properties fo:break-before="page" fo:margin-top="4in" fo:text-align="center"/>'
              '</style:style>')
    return office_document("Survey of the Water Supply", body, styles), expected


def short_right_column():
    """A two-column paper on A4 whose last page's right column, holding its last section,
    is shorter than the left one."""
    rng = random.Random(71)
    preamble = [r"\documentclass[10pt,twocolumn,a4paper]{article}", r"\usepackage{times}", r"\pagestyle{empty}"]
    blocks = [("title", "Short Columns at the End", "Mary Somerville"),
              ("abstract", sentences(rng, 4)),
              ("section", "Introduction")]
    blocks += [("para", sentences(rng, rng.randint(4, 7))) for _ in range(9)]
    blocks += [("section", "Method")]
    blocks += [("para", sentences(rng, rng.randint(4, 7))) for _ in range(4)]
    blocks += [("section", "Conclusion"), ("para", sentences(rng, 3)), ("para", sentences(rng, 2))]
    return preamble, blocks


def centred_running_head():
    """A short report whose head of one part, centred, stands atop its second and third
    pages only (too few for a running head), each opening with a heading in capitals,
    centred and bold, right under it, the first of them narrower than the head."""
    rng = random.Random(98)
    preamble = [r"\documentclass[11pt]{article}", r"\usepackage[letterpaper,margin=1in]{geometry}",
                r"\usepackage{fancyhdr}", r"\pagestyle{fancy}", r"\fancyhf{}",
                r"\fancyhead[C]{The Reading Rooms Act of 1998}", r"\fancyfoot[C]{\thepage}",
                r"\setlength{\headsep}{8pt}", r"\renewcommand{\headrulewidth}{0pt}", r"\raggedbottom"]
    blocks = [("raw", r"\thispagestyle{plain}\begin{center}{\Large\bfseries The Reading Rooms Act of 1998}\end{center}"),
              ("expected", [{"kind": "heading", "text": "The Reading Rooms Act of 1998"}])]
    for k, title in enumerate(["TITLE I: ROOMS OF THE REGION", "TITLE II: OPENING HOURS",
                               "TITLE III: STAFF AND VOLUNTEERS"]):
        head = [{"kind": "para", "text": "The Reading Rooms Act of 1998"}] if k else []
        blocks += [("raw", r"\newpage" if k else ""),
                   ("raw", r"\begin{center}\bfseries " + title + r"\end{center}"),
                   ("expected", head + [{"kind": "heading", "text": title}])]
        blocks += [("para", sentences(rng, n)) for n in (7, 6, 8)]
    return preamble, blocks


def brief_wrapped_sidebar():
    """A one-page brief whose shaded sidebar stands at the right of its first lines, the
    main text set beside it and running on at the page's full width under it, a sentence
    going on from a line beside the sidebar to the first line under it."""
    side = [("Key Dates", ["The survey opened in the spring and closed at the end of the autumn, when the last "
                           "rooms were counted.",
                           "The office will publish the full report in the winter."])]
    main = [("Summary", ["The office of the region counted the readers of every reading room in the spring and "
                         "again in the autumn of the year, so that the use of each room could be set beside the "
                         "number of its seats, the hours it opened and the staff who kept it, and every room "
                         "could be told whether it gained readers or lost them. The rooms are among the most "
                         "used public places of the region and keep the papers of its towns, and the survey "
                         "asked how well they serve their readers in running these essential systems. We "
                         "designated information officers in every town to collect the counts of each visit "
                         "and to send them to the office within a week, where two members of the team checked "
                         "them against the counts of the year before.",
                         "The counts of both visits were set beside the ones of the year before, so that the "
                         "change in every room can be read from the table of the report, and the rooms that "
                         "lost readers can be told from those that gained them."]),
            ("Findings", ["Most rooms gained readers in the autumn, and the rooms of the coast gained the most of "
                          "all, while the rooms of the hills lost some of their readers to the new rooms of the "
                          "towns nearby."])]
    column = lambda parts: "".join(r"{\large\bfseries " + head + r"}\par\medskip " +
                                   "".join(t + r"\par\medskip " for t in texts) for head, texts in parts)
    sidebar = (r"\begin{wrapfigure}[8]{r}{0.34\textwidth}\colorbox{black!10}{\begin{minipage}"
               r"{\dimexpr\linewidth-2\fboxsep}" + column(side) + r"\end{minipage}}\end{wrapfigure}")
    raw = r"{\LARGE\bfseries Reading Rooms of the Region}\par\bigskip " + sidebar + column(main)
    expected = [{"kind": "heading", "text": "Reading Rooms of the Region", "part": "main"}]
    for part, parts in (("main", main), ("sidebar", side)):
        for head, texts in parts:
            expected += [{"kind": "heading", "text": head, "part": part}]
            expected += [{"kind": "para", "text": t, "part": part} for t in texts]
    preamble = [r"\documentclass[11pt]{article}", r"\usepackage[margin=0.8in]{geometry}", r"\usepackage{times}",
                r"\usepackage{wrapfig}", r"\usepackage{xcolor}", r"\pagestyle{empty}", r"\setlength{\parindent}{0pt}"]
    return preamble, [("raw", raw), ("expected", expected)]


def build(name, preamble, blocks):
    source, expected = render(preamble, blocks)
    write(name + ".tex", source)
    write(name + ".json", json.dumps({"reading_order": expected}, indent=1, ensure_ascii=False) + "\n")
    run_pdflatex(name, source)


def dingbat_items(apart=False):
    """Headings over lists whose marks come from a font of pictures (a square for an
    item, an arrow for each item under it), set close under one another with no gap
    between the items, the items' lines hanging at their text's edge; `apart`, the marks
    set further from their text than a word space, in a column of their own."""
    rng = random.Random(71)
    square, arrow = ("\u25a0", r"\ding{110}"), ("\u27a4", r"\ding{228}")
    margin, sep = ("2.4em", "1.2em") if apart else ("1.6em", "0.3em")
    preamble = [r"\documentclass[11pt]{article}", r"\usepackage[margin=2.5cm]{geometry}", r"\usepackage{times}",
                r"\usepackage[T1]{fontenc}", r"\usepackage{pifont}", r"\pagestyle{plain}",
                r"\newenvironment{signs}[1]{\begin{list}{#1}{\setlength{\itemsep}{0pt}\setlength{\parsep}{0pt}"
                r"\setlength{\topsep}{0pt}\setlength{\partopsep}{0pt}\setlength{\leftmargin}{" + margin + "}"
                r"\setlength{\labelwidth}{1.2em}\setlength{\labelsep}{" + sep + r"}}}{\end{list}}"]
    blocks = []

    def items(mark, texts):  # texts: an item's text, or (text, items under it)
        blocks.append(("raw", r"\begin{signs}{" + mark[1] + "}"))
        for t in texts:
            text, under = (t, None) if isinstance(t, str) else t
            blocks.append(("raw", r"\item " + text))
            blocks.append(("expected", [{"kind": "para", "text": f"{mark[0]} {text}"}]))
            if under:
                items(arrow, under)
        blocks.append(("raw", r"\end{signs}"))

    lead = lambda: sentences(rng, 1)[:-1] + ":"
    wrapped = lambda: (lambda s: s[0].lower() + s[1:-1] + ";")(sentences(rng, 2))
    for title in ("A. Introduction", "B. Main causes"):
        blocks.append(("section*", title))
        items(square, [(lead(), [wrapped() for _ in range(2)]), (lead(), [wrapped(), sentences(rng, 1)])])
    return preamble, blocks


def banner_over_columns():
    """A two-column paper under a banner set large and bold atop its first page, right of
    the title ("Open Access"), whose paragraphs run on from the foot of the left column to
    the top of the right one, under the title's block as wide as the page."""
    rng = random.Random(5)
    preamble = [r"\documentclass[10pt,twocolumn]{article}", r"\usepackage[margin=2cm]{geometry}",
                r"\usepackage{times}", r"\usepackage[T1]{fontenc}", r"\pagestyle{plain}"]
    title, author = "Banners Over Running Text", "Katherine Johnson"
    blocks = [("raw", r"\title{" + title + r"}\author{" + author + r"}\date{}"),
              ("raw", r"\makeatletter\twocolumn[{\begin{flushright}\Large\bfseries Open Access\end{flushright}"
                      r"\vspace{1.5cm}\@maketitle\vspace{1em}}]\makeatother"),
              ("expected", [{"kind": "heading", "text": "Open Access"}, {"kind": "title", "text": title},
                            {"kind": "author", "text": author}]),
              ("section", "Introduction")]
    blocks += [("para", sentences(rng, 9)) for _ in range(6)]
    return preamble, blocks


def bracketed_notes():
    """A report of one column in Times whose table has a note under it that opens with its
    mark in brackets ("(*)"), set smaller, its second line hanging at a tab further in than
    the text after the mark starts."""
    rng = random.Random(113)
    preamble = [r"\documentclass[10pt]{article}", r"\usepackage[margin=2.5cm]{geometry}", r"\usepackage{times}",
                r"\usepackage[T1]{fontenc}", r"\pagestyle{empty}", r"\setlength{\parindent}{0pt}",
                r"\setlength{\parskip}{8pt}"]
    note = ("The number of participants counts the participants in each course, which means that a person taking "
            "several courses is counted in the number of participants several times over the year.")
    cells = [("training", "courses ordered by employers for their staff"),
             ("education", "courses of the open university")]
    blocks = [("section", "Results")] + [("para", sentences(rng, 5)) for _ in range(2)]
    blocks += [("raw", r"\begin{center}\begin{tabular}{@{}p{2cm}@{\hspace{3cm}}l@{}}"
                       + r"\\".join(r"\texttt{" + a + "} & " + b for a, b in cells) + r"\end{tabular}\end{center}"),
               ("expected", [{"kind": "table", "text": " ".join(" ".join(c) for c in cells)}]),
               ("raw", r"{\small\hangindent=35pt\hangafter=1 (*) " + note + r"\par}"),
               ("expected", [{"kind": "para", "text": "(*) " + note}])]
    blocks += [("para", sentences(rng, 6)) for _ in range(3)]
    return preamble, blocks


def text_displays():
    """A report of one column in Computer Modern, its lines set wide apart, whose sentences
    lead into displays set in the text's own italic, centred on a line of their own with no
    number: one after a sentence that goes on into it
    ("defined by the equation"), one after a colon, each followed by the sentence's rest
    or by a paragraph of its own."""
    rng = random.Random(355)
    preamble = [r"\documentclass[11pt]{article}", r"\usepackage[margin=2.5cm]{geometry}", r"\pagestyle{empty}",
                r"\linespread{1.9}"]
    first = "The quotient is the whole part of the division, and this type of division is defined by the equation"
    relation = ("dividend = divisor · integer quotient + remainder",
                r"\textit{dividend} = \textit{divisor} $\cdot$ \textit{integer quotient} + \textit{remainder}")
    rest = ("where dividend, divisor and remainder are integers, the remainder is at least zero and less than "
            "the divisor, and the divisor is a natural number.")
    second = sentences(rng, 2) + " Take a look at the following rule:"
    rule = ("total cost = fixed cost + units × unit cost",
            r"\textit{total cost} = \textit{fixed cost} + \textit{units} $\times$ \textit{unit cost}")
    blocks = [("section", "Division")] + [("para", sentences(rng, 5)) for _ in range(2)]
    for lead, (shown, tex), after in ((first, relation, ("noindent", rest)), (second, rule, ("para", sentences(rng, 5)))):
        blocks += [("para", sentences(rng, 3) + " " + lead),
                   ("raw", r"\par\centerline{" + tex + "}"),
                   ("expected", [{"kind": "formula", "text": shown}]),
                   after]
    blocks += [("para", sentences(rng, 6)) for _ in range(2)]
    return preamble, blocks


def main():
    papers = {"multicol-wide-blocks": multicol_wide_blocks, "acl-numbers": acl_numbers, "acl-breaks": acl_breaks,
              "numbers-and-hyphens": numbers_and_hyphens, "running-heads": running_heads,
              "floats-in-run-ons": floats_in_run_ons, "floats-across-pages": floats_across_pages,
              "floats-inside-paragraphs": floats_inside_paragraphs, "floats-atop-pages": floats_atop_pages,
              "captions-in-other-languages": captions_in_other_languages,
              "turned-strip-over-text": turned_strip_over_text,
              "lists-in-text": lists_in_text,
              "footnotes-in-text": footnotes_in_text, "register-notices": register_notices,
              "wrapped-headings": wrapped_headings, "ieee-headings": ieee_headings,
              "column-breaks": column_breaks, "three-columns": three_columns, "quotations": quotations,
              "wrapped-authors": wrapped_authors,
              "letters-and-compounds": letters_and_compounds,
              "open-sentences-at-foot": open_sentences_at_foot, "theorem-heads": theorem_heads,
              "display-formulas": display_formulas, "fractions-in-text": fractions_in_text,
              "code-in-figures": code_in_figures, "brief-with-sidebar": brief_with_sidebar,
              "brief-sidebar-right": lambda: brief_with_sidebar(right=True),
              "short-right-column": short_right_column, "centred-running-head": centred_running_head,
              "brief-wrapped-sidebar": brief_wrapped_sidebar, "ragged-lines": ragged_lines,
              "licence-footers": licence_footers, "brace-sets": brace_sets,
              "dingbat-items": dingbat_items, "dingbat-items-apart": lambda: dingbat_items(apart=True),
              "alternating-heads": alternating_heads, "banner-over-columns": banner_over_columns,
              "bracketed-notes": bracketed_notes, "text-displays": text_displays}
    offices = {"office-report": office_report, "office-footnotes": office_footnotes,
               "office-headings": office_headings, "office-summary": office_summary,
               "office-summary-deep-head": lambda: office_summary(deep_head=True),
               "office-column-breaks": office_column_breaks, "office-table-pages": office_table_pages,
               "office-blank-pages": office_blank_pages, "office-hanging-items": office_hanging_items}
    names = sys.argv[1:] or list(papers) + list(offices)
    for name in names:
        if name in offices:
            source, expected = offices[name]()
            write(name + ".fodt", source)
            write(name + ".json", json.dumps({"reading_order": expected}, indent=1, ensure_ascii=False) + "\n")
            run_soffice(name)
            continue
        preamble, blocks = papers[name]()
        build(name, preamble, expand_figures(blocks))


if __name__ == "__main__":
    sys.exit(main())
