#!/usr/bin/env python3
"""Compares, paper by paper, the words of our stored tree with those pdftotext reads.

Usage: compare.py <work-dir> <set-name> <pdf>...
For each <pdf> (by its index i) the work dir holds i.json (our tree), i.txt (pdftotext),
i.same ("same=1"/"same=0" from the two parses) or i.err (a failed parse). Prints one
line per paper and a total line "TOTAL <set-name> key=value ...", and writes the words
lost by each paper to i.lost. A file in which pdftotext reads no word is left out.

Words are compared as multisets after this normalisation of both sides: accents and
other combining marks removed (a dotless i read as i: the tools place a spacing accent
differently), NFKC (so ligatures read as their letters), case folded, soft hyphens
removed, a hyphen at a line
end between two letters joined with the next line's word (hyphen dropped), hyphens
inside a word dropped (so "two-column" and a line-end "two-\\ncolumn" match), then every
run of letters and digits is a word.
Page numbers and running heads aside: in pdftotext's text, each page's first and last
three lines that are a page number, or that read the same (digits aside) as such a line
of another page, are margin lines; a word lost only as often as margin lines hold it
is not lost.
Words run together on one side that the other reads apart ("qvol" against "q vol")
are neither lost nor extra: they are counted as joined.
Broken at a line end: our text holds "a- b" (any hyphen, then space, letters or digits on
both sides: "Addison- Wesley", "113- 127") where pdftotext has the word "ab".
Single letters and numbers dropped: lost words of one character or of digits only.
A footnote's mark that pdftotext prints right after a line-end hyphen ("anony-1\nmity")
is no word of the text: the hyphen joins across it and the mark is left out.
Symbols lost: each of = ( ) [ ] { } | ‖ as often as pdftotext reads it beyond the tree,
listed per paper.
Spaced punctuation: our text holds a letter or digit, a space, then , ) ] ; or : ("D1 ,").
"""
import collections
import json
import re
import sys
import unicodedata

HYPHENS = "-\u2010\u2011"
LINE_END_HYPHEN = re.compile(r"(?<=\w)[%s]\s*\n\s*(?=\w)" % HYPHENS)
# Footnote marks: digits or the usual signs, plain or raised.
FOOTNOTE_AFTER_HYPHEN = re.compile(
    r"((?:[^\W_]+[%s])*[^\W\d_]+)[%s](?:\d{1,2}|[*\u2020\u2021\u00a7\u00b9\u00b2\u00b3\u2070-\u2079]+)[ \t]*\n[ \t]*([^\W\d_]+)" % (HYPHENS, HYPHENS))
SYMBOLS = "=()[]{}|‖"
SPACED_PUNCTUATION = re.compile(r"[^\W_] [,)\];:]")
INNER_HYPHEN = re.compile(r"(?<=\w)[%s](?=\w)" % HYPHENS)
WORD = re.compile(r"[^\W_]+")
BROKEN = re.compile(r"([^\W_]+)[%s]\s+([^\W_]+)" % HYPHENS)
PAGE_NUMBER = re.compile(r"^\W*(page\s*)?(\d+|[ivxlc]+)(\s*(of|/)\s*\d+)?\W*$")
MARGIN_LINES = 3


def normalised(text):
    text = unicodedata.normalize("NFKD", text.replace("\u0131", "i"))
    text = "".join(c for c in text if unicodedata.category(c) != "Mn")
    return unicodedata.normalize("NFKC", text).casefold().replace("\u00ad", "")


def words(text):
    text = INNER_HYPHEN.sub("", LINE_END_HYPHEN.sub("", normalised(text)))
    return WORD.findall(text)


def margin_words(reference):
    pages = [[l.strip() for l in page.split("\n") if l.strip()] for page in reference.split("\f")]
    edges = [page[:MARGIN_LINES] + page[MARGIN_LINES:][-MARGIN_LINES:] for page in pages]
    shape = lambda line: re.sub(r"\d+", "#", " ".join(words(line)))
    pages_of = collections.defaultdict(set)
    for number, lines in enumerate(edges):
        for line in lines:
            pages_of[shape(line)].add(number)
    margin = collections.Counter()
    for lines in edges:
        for line in lines:
            if PAGE_NUMBER.match(normalised(line)) or len(pages_of[shape(line)]) > 1:
                margin.update(words(line))
    return margin


def tree_texts(tree):
    return [node.get("text") or "" for node in tree.get("tree", [])]


def broken_words(texts, reference_words):
    count = 0
    for text in texts:
        for left, right in BROKEN.findall(normalised(text)):
            if (left + right) in reference_words:
                count += 1
    return count


def without_marks_after_hyphens(reference, ours):
    """pdftotext's text without the footnote marks it prints after a line-end hyphen,
    where our tree reads the word the hyphen breaks ("anony-1\\nmity", "anonymity")."""
    def unmarked(match):
        whole = words(match.group(1) + match.group(2))
        return match.group(1) + "-\n" + match.group(2) if len(whole) == 1 and ours[whole[0]] > 0 else match.group(0)
    return FOOTNOTE_AFTER_HYPHEN.sub(unmarked, reference)


def symbols_lost(texts, reference):
    """Each symbol of SYMBOLS as often as pdftotext reads it beyond our tree."""
    ours = collections.Counter(c for t in texts for c in t if c in SYMBOLS)
    theirs = collections.Counter(c for c in reference if c in SYMBOLS)
    return theirs - ours


def split_into(word, parts):
    """The words of `parts` that `word` is made of, run together, or None."""
    if not word:
        return []
    for end in range(len(word), 0, -1):
        if parts[word[:end]] > 0:
            rest = split_into(word[end:], parts)
            if rest is not None:
                return [word[:end]] + rest
    return None


def rejoin(whole, parts):
    """Takes out of both counters each word of `whole` that is two or more words of
    `parts` run together; how many words of `whole` were."""
    count = 0
    for word in sorted(whole):
        while whole[word] > 0:
            pieces = split_into(word, parts)
            if pieces is None or len(pieces) < 2 or any(parts[p] < pieces.count(p) for p in set(pieces)):
                break
            whole[word] -= 1
            parts.subtract(pieces)
            count += 1
    whole += collections.Counter()
    parts += collections.Counter()
    return count


def measure(work, index):
    base = f"{work}/{index}"
    with open(base + ".txt", encoding="utf-8", errors="replace") as f:
        reference = f.read()
    if not words(reference):
        return None
    try:
        with open(base + ".err", encoding="utf-8", errors="replace") as err:
            return {"failed": 1, "error": err.read().strip()}
    except FileNotFoundError:
        pass
    with open(base + ".json", encoding="utf-8") as f:
        tree = json.load(f)
    with open(base + ".same") as f:
        same = f.read().strip() == "same=1"
    texts = tree_texts(tree)
    ours = collections.Counter(w for t in texts for w in words(t))
    reference = without_marks_after_hyphens(reference, ours)
    theirs = collections.Counter(words(reference))
    margin = margin_words(reference)
    lost = collections.Counter({w: n - ours[w] - margin[w] for w, n in theirs.items() if n - ours[w] - margin[w] > 0})
    extra = ours - theirs
    joined = rejoin(extra, lost) + rejoin(lost, extra)
    with open(base + ".lost", "w", encoding="utf-8") as f:
        for w, n in sorted(lost.items(), key=lambda item: (-item[1], item[0])):
            f.write(f"{n} {w}\n")
    types = collections.Counter(node.get("type") for node in tree.get("tree", []))
    symbols = symbols_lost(texts, reference)
    return {
        "failed": 0,
        "words": sum(theirs.values()),
        "lost": sum(lost.values()),
        "extra": sum(extra.values()),
        "joined": joined,
        "broken": broken_words(texts, theirs),
        "short_lost": sum(n for w, n in lost.items() if len(w) == 1 or w.isdigit()),
        "fffd": sum(t.count("\ufffd") for t in texts),
        "symbols_lost": sum(symbols.values()),
        "spaced_punct": sum(len(SPACED_PUNCTUATION.findall(t)) for t in texts),
        "symbols": symbols,
        "paragraphs": types["SECTION-TEXT"],
        "titles": types["SECTION-TITLE"],
        "unstable": 0 if same else 1,
    }


KEYS = ["words", "lost", "extra", "joined", "broken", "short_lost", "fffd", "symbols_lost", "spaced_punct",
        "paragraphs", "titles", "unstable", "failed"]


def main():
    work, name, pdfs = sys.argv[1], sys.argv[2], sys.argv[3:]
    total = collections.Counter()
    compared = 0
    for index, pdf in enumerate(pdfs):
        figures = measure(work, index)
        if figures is None:
            print(f"{pdf}: no text for pdftotext, left out")
            continue
        compared += 1
        total.update({k: v for k, v in figures.items() if k in KEYS})
        if figures["failed"]:
            print(f"{pdf}: failed: {figures['error']}")
        else:
            symbols = " ".join(f"{c}{n}" for c, n in sorted(figures["symbols"].items()))
            print(f"{pdf}: " + " ".join(f"{k}={figures[k]}" for k in KEYS if k != "failed") +
                  (f" symbols: {symbols}" if symbols else ""))
    print(f"TOTAL {name} papers={compared} " + " ".join(f"{k}={total[k]}" for k in KEYS))


if __name__ == "__main__":
    main()
