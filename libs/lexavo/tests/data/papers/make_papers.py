#!/usr/bin/env python3
"""Writes the real-paper fixtures: two two-column LaTeX papers (the article class in
twocolumn mode and the IEEE conference class) and one office document exported to PDF
by LibreOffice, each with its expected reading order.

Every paper is described once below as a list of blocks; from that description the
script writes the source (.tex or .fodt), the expected reading order (.json: the
source's text in the order a reader reads it) and, by running pdflatex or LibreOffice,
the PDF. Run it from anywhere; it writes next to itself.

Needs (Debian 12): texlive-latex-base texlive-latex-recommended texlive-publishers
texlive-fonts-recommended libreoffice-writer python3.
"""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

SUBJECTS = ["The crawler", "Our index", "The ranking model", "Each worker", "The scheduler", "A query",
            "The evaluation", "This design", "The baseline", "Every shard", "The parser", "The cache"]
VERBS = ["reduces", "improves", "measures", "balances", "predicts", "stores", "compares", "limits",
         "updates", "explains", "tracks", "combines"]
OBJECTS = ["the latency of fresh pages", "recall on long queries", "the cost of each request",
           "the load across machines", "the order of the results", "the size of the posting lists",
           "the number of duplicate documents", "the time to answer a question",
           "the quality of the snippets", "the memory of the servers", "the rate of failed fetches",
           "the coverage of rare terms"]
TAILS = ["under heavy load", "when the corpus grows", "without any manual tuning", "on every benchmark we tried",
         "for most of the queries", "in the second experiment", "at a modest cost", "as shown by our logs",
         "compared with earlier systems", "over a period of six weeks"]
LINKS = ["while", "because", "although", "so that", "and", "but"]


def sentence(rng):
    s = f"{rng.choice(SUBJECTS)} {rng.choice(VERBS)} {rng.choice(OBJECTS)}"
    if rng.random() < 0.6:
        s += f" {rng.choice(TAILS)}"
    if rng.random() < 0.4:
        s += f", {rng.choice(LINKS)} {rng.choice(SUBJECTS).lower()} {rng.choice(VERBS)} {rng.choice(OBJECTS)}"
    return s + "."


def paragraph(rng, sentences):
    return " ".join(sentence(rng) for _ in range(sentences))


# A paper: (class, title, author, header, blocks). Block kinds:
#   ("section", title) ("subsection", title) ("para", text) ("para_cite", text, key)
#   ("para_note", text, footnote) ("figure", [labels], caption) ("table", [[cells]], caption)
#   ("abstract", text) ("references", [(key, text)])
def describe(seed, sections):
    rng = random.Random(seed)
    blocks = [("abstract", paragraph(rng, 5))]
    keys = ["brin98", "dean08", "zobel06", "manning08", "baeza11", "croft10"]
    refs = [("brin98", "S. Brin and L. Page, The anatomy of a large-scale hypertextual web search engine, 1998."),
            ("dean08", "J. Dean and S. Ghemawat, Simplified data processing on large clusters, 2008."),
            ("zobel06", "J. Zobel and A. Moffat, Inverted files for text search engines, 2006."),
            ("manning08", "C. Manning, P. Raghavan and H. Schutze, Introduction to information retrieval, 2008."),
            ("baeza11", "R. Baeza-Yates and B. Ribeiro-Neto, Modern information retrieval, 2011."),
            ("croft10", "B. Croft, D. Metzler and T. Strohman, Search engines in practice, 2010.")]
    figure_done = table_done = note_done = False
    for k, (title, subs) in enumerate(sections):
        blocks.append(("section", title))
        for p in range(2):
            text = paragraph(rng, rng.randint(4, 7))
            if p == 0 and k < len(keys):
                blocks.append(("para_cite", text, keys[k]))
            elif not note_done and k == 1:
                blocks.append(("para_note", text, "The logs cover six weeks of traffic from two data centres."))
                note_done = True
            else:
                blocks.append(("para", text))
        for sub in subs:
            blocks.append(("subsection", sub))
            blocks.append(("para", paragraph(rng, rng.randint(4, 8))))
            if not figure_done and k == 1:
                blocks.append(("figure", ["Fetcher", "Parser", "Indexer"], "Figure 1: The stages a page passes through."))
                figure_done = True
            elif not table_done and k == 2:
                blocks.append(("table", [["System", "Recall", "Latency"], ["Baseline", "0.61", "120 ms"],
                                         ["Ours", "0.74", "85 ms"]], "Table 1: Recall and latency of both systems."))
                table_done = True
            blocks.append(("para", paragraph(rng, rng.randint(3, 6))))
    blocks.append(("references", refs))
    return blocks


SECTIONS = [("Introduction", []),
            ("Web Crawling", ["Fetching Pages", "Politeness"]),
            ("Indexing", ["Posting Lists", "Compression"]),
            ("Evaluation", ["Setup", "Results"]),
            ("Related Work", []),
            ("Conclusion", [])]


def cite_numbers(blocks):
    refs = [b for b in blocks if b[0] == "references"][0][1]
    return {key: i + 1 for i, (key, _) in enumerate(refs)}


def tex_escape(s):
    return s.replace("&", r"\&").replace("%", r"\%")


def latex(paper_class, title, author, header, blocks):
    """The LaTeX source and the expected reading order of a paper."""
    numbers = cite_numbers(blocks)
    ieee = paper_class == "ieee"
    out, expected = [], [{"kind": "title", "text": title}, {"kind": "author", "text": author}]
    if ieee:
        out += [r"\documentclass[conference]{IEEEtran}",
                r"\usepackage[hidelinks]{hyperref}", r"\makeatletter",
                r"\def\ps@headings{\def\@oddhead{\hfil\footnotesize " + header + r"\hfil}\let\@evenhead\@oddhead"
                r"\def\@oddfoot{\hfil\thepage\hfil}\let\@evenfoot\@oddfoot}", r"\makeatother",
                r"\begin{document}", r"\title{" + title + "}",
                r"\author{\IEEEauthorblockN{" + author + "}}", r"\maketitle", r"\thispagestyle{headings}",
                r"\pagestyle{headings}"]
    else:
        out += [r"\documentclass[10pt,twocolumn]{article}",
                r"\usepackage[margin=0.8in]{geometry}", r"\usepackage[hidelinks]{hyperref}",
                r"\pagestyle{myheadings}", r"\markright{" + header + "}",
                r"\title{" + title + "}", r"\author{" + author + "}", r"\date{}",
                r"\begin{document}", r"\maketitle", r"\thispagestyle{myheadings}"]
    section = subsection = 0
    roman = ["I", "II", "III", "IV", "V", "VI", "VII", "VIII"]
    for b in blocks:
        kind = b[0]
        if kind == "abstract":
            out += [r"\begin{abstract}", b[1], r"\end{abstract}"]
            expected.append({"kind": "abstract", "text": ("Abstract—" if ieee else "") + b[1]})
            if not ieee:
                expected.insert(len(expected) - 1, {"kind": "heading", "text": "Abstract"})
        elif kind == "section":
            section += 1
            subsection = 0
            out.append(r"\section{" + b[1] + "}")
            number = f"{roman[section - 1]}." if ieee else str(section)
            expected.append({"kind": "section", "text": f"{number} {b[1].upper() if ieee else b[1]}"})
        elif kind == "subsection":
            subsection += 1
            out.append(r"\subsection{" + b[1] + "}")
            number = f"{chr(64 + subsection)}." if ieee else f"{section}.{subsection}"
            expected.append({"kind": "subsection", "text": f"{number} {b[1]}"})
        elif kind in ("para", "para_cite", "para_note"):
            text = b[1]
            src = tex_escape(text)
            shown = text
            if kind == "para_cite":
                first_stop = text.index(".")
                src = tex_escape(text[:first_stop]) + r" \cite{" + b[2] + "}" + tex_escape(text[first_stop:])
                shown = text[:first_stop] + f" [{numbers[b[2]]}]" + text[first_stop:]
            if kind == "para_note":
                first_stop = text.index(".")
                src = tex_escape(text[:first_stop]) + r"\footnote{" + b[2] + "}" + tex_escape(text[first_stop:])
                shown = text[:first_stop] + "1" + text[first_stop:]
                expected.append({"kind": "para", "text": shown, "footnote": "1" + b[2]})
            else:
                expected.append({"kind": "para", "text": shown})
            out += ["", src, ""]
        elif kind == "figure":
            labels, caption = b[1], b[2]
            boxes = "".join(rf"\put({10 + 80 * i},5){{\framebox(60,20){{{label}}}}}" for i, label in enumerate(labels))
            out += [r"\begin{center}\makeatletter\def\@captype{figure}\makeatother",
                    r"\setlength{\unitlength}{1pt}\begin{picture}(230,30)" + boxes + r"\end{picture}",
                    r"\caption{" + caption.split(": ", 1)[1] + "}", r"\end{center}"]
            expected.append({"kind": "figure_labels", "text": " ".join(labels)})
            shown = caption if not ieee else caption.replace("Figure 1:", "Fig. 1.")
            expected.append({"kind": "caption", "text": shown})
        elif kind == "table":
            rows, caption = b[1], b[2]
            shown = caption if not ieee else "TABLE I " + caption.split(": ", 1)[1].upper()
            body = r" \\ ".join(" & ".join(r) for r in rows)
            parts = [r"\begin{center}\makeatletter\def\@captype{table}\makeatother"]
            cap = r"\caption{" + caption.split(": ", 1)[1] + "}"
            tab = r"\begin{tabular}{lrr}\hline " + body + r" \\ \hline\end{tabular}"
            # The IEEE class puts table captions above the table, the article class below.
            parts += [cap, tab] if ieee else [tab, cap]
            out += parts + [r"\end{center}"]
            cells = {"kind": "table", "text": " ".join(" ".join(r) for r in rows)}
            capt = {"kind": "caption", "text": shown}
            expected += [capt, cells] if ieee else [cells, capt]
        elif kind == "references":
            out.append(r"\begin{thebibliography}{9}")
            expected.append({"kind": "heading", "text": "REFERENCES" if ieee else "References"})
            for i, (key, text) in enumerate(b[1]):
                out.append(r"\bibitem{" + key + "} " + text)
                expected.append({"kind": "reference", "text": f"[{i + 1}] {text}"})
            out.append(r"\end{thebibliography}")
    out.append(r"\end{document}")
    return "\n".join(out) + "\n", expected


def xml_escape(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def office(title, author, header, blocks):
    """A flat OpenDocument text in two columns and its expected reading order: numbered
    headings, paragraphs with a first-line indent, a table with its caption, a footnote,
    a running header and page numbers in the footer."""
    numbers = cite_numbers(blocks)
    body, expected = [], [{"kind": "title", "text": title}, {"kind": "author", "text": author}]
    body.append(f'<text:p text:style-name="Title">{xml_escape(title)}</text:p>')
    body.append(f'<text:p text:style-name="Author">{xml_escape(author)}</text:p>')
    section = subsection = 0
    for b in blocks:
        kind = b[0]
        if kind == "abstract":
            body.append(f'<text:p text:style-name="Abstract">{xml_escape("Abstract. " + b[1])}</text:p>')
            expected.append({"kind": "abstract", "text": "Abstract. " + b[1]})
        elif kind in ("section", "subsection"):
            level = 1 if kind == "section" else 2
            if level == 1:
                section += 1
                subsection = 0
                number = str(section)
            else:
                subsection += 1
                number = f"{section}.{subsection}"
            body.append(f'<text:h text:style-name="Heading_20_{level}" text:outline-level="{level}">'
                        f'<text:number>{number}</text:number>{xml_escape(b[1])}</text:h>')
            expected.append({"kind": kind, "text": f"{number} {b[1]}"})
        elif kind in ("para", "para_cite", "para_note"):
            text = b[1]
            first_stop = text.index(".")
            if kind == "para_cite":
                text = text[:first_stop] + f" [{numbers[b[2]]}]" + text[first_stop:]
                xml = xml_escape(text)
            elif kind == "para_note":
                note = ('<text:note text:id="ftn1" text:note-class="footnote"><text:note-citation>1'
                        '</text:note-citation><text:note-body><text:p text:style-name="Footnote">'
                        f'{xml_escape(b[2])}</text:p></text:note-body></text:note>')
                xml = xml_escape(text[:first_stop]) + note + xml_escape(text[first_stop:])
                text = text[:first_stop] + "1" + text[first_stop:]
            else:
                xml = xml_escape(text)
            body.append(f'<text:p text:style-name="Body">{xml}</text:p>')
            expected.append({"kind": "para", "text": text})
        elif kind == "figure":
            continue  # the office paper has its table only
        elif kind == "table":
            rows, caption = b[1], b[2]
            cells = "".join("<table:table-row>" + "".join(
                f'<table:table-cell office:value-type="string"><text:p text:style-name="Cell">{xml_escape(c)}'
                '</text:p></table:table-cell>' for c in r) + "</table:table-row>" for r in rows)
            body.append('<table:table table:name="Results" table:style-name="Results">'
                        '<table:table-column table:number-columns-repeated="3"/>' + cells + '</table:table>')
            body.append(f'<text:p text:style-name="Caption">{xml_escape(caption)}</text:p>')
            expected.append({"kind": "table", "text": " ".join(" ".join(r) for r in rows)})
            expected.append({"kind": "caption", "text": caption})
        elif kind == "references":
            body.append('<text:h text:style-name="Heading_20_1" text:outline-level="1" '
                        'text:is-list-header="true">References</text:h>')
            expected.append({"kind": "heading", "text": "References"})
            for i, (key, text) in enumerate(b[1]):
                body.append(f'<text:p text:style-name="Reference">[{i + 1}] {xml_escape(text)}</text:p>')
                expected.append({"kind": "reference", "text": f"[{i + 1}] {text}"})
    with open(os.path.join(HERE, "office-template.fodt")) as f:
        template = f.read()
    source = template.replace("@HEADER@", xml_escape(header)).replace("@BODY@", "\n".join(body))
    return source, expected


def run_soffice(name):
    with tempfile.TemporaryDirectory() as tmp:
        profile = os.path.join(tmp, "profile")
        subprocess.run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", "pdf",
                        "--outdir", tmp, os.path.join(HERE, name + ".fodt")], check=True, stdout=subprocess.DEVNULL)
        shutil.copy(os.path.join(tmp, name + ".pdf"), os.path.join(HERE, name + ".pdf"))


def run_pdflatex(name, source):
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, name + ".tex"), "w") as f:
            f.write(source)
        for _ in range(2):  # the second run resolves citations and cross-references
            subprocess.run(["pdflatex", "-interaction=nonstopmode", "-halt-on-error", name + ".tex"], cwd=tmp,
                           check=True, stdout=subprocess.DEVNULL)
        shutil.copy(os.path.join(tmp, name + ".pdf"), os.path.join(HERE, name + ".pdf"))


def write(name, text):
    with open(os.path.join(HERE, name), "w") as f:
        f.write(text)


def main():
    papers = [("article-twocolumn", "article", "Fresh Pages at Web Scale", "Ada Lovelace and Alan Turing",
               "Fresh Pages at Web Scale", 11),
              ("ieee-conference", "ieee", "Keeping a Search Index Fresh", "Grace Hopper",
               "Keeping a Search Index Fresh", 23)]
    for name, paper_class, title, author, header, seed in papers:
        blocks = describe(seed, SECTIONS)
        source, expected = latex(paper_class, title, author, header, blocks)
        write(name + ".tex", source)
        write(name + ".json", json.dumps({"header": header, "reading_order": expected}, indent=1) + "\n")
        run_pdflatex(name, source)
    name, title, author = "office-two-column", "Serving Fresh Results", "Mary Jackson"
    blocks = describe(37, SECTIONS)
    source, expected = office(title, author, title, blocks)
    write(name + ".fodt", source)
    write(name + ".json", json.dumps({"header": title, "reading_order": expected}, indent=1) + "\n")
    run_soffice(name)


if __name__ == "__main__":
    sys.exit(main())
