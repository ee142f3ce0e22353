#!/usr/bin/env python3
"""What compare.py counts, on small trees and pdftotext texts of our own."""
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare  # noqa: E402


def figures(tree_texts, reference):
    with tempfile.TemporaryDirectory() as work:
        with open(f"{work}/0.json", "w", encoding="utf-8") as f:
            json.dump({"tree": [{"type": "SECTION-TEXT", "text": t} for t in tree_texts]}, f)
        with open(f"{work}/0.txt", "w", encoding="utf-8") as f:
            f.write(reference)
        with open(f"{work}/0.same", "w") as f:
            f.write("same=1\n")
        result = compare.measure(work, 0)
        with open(f"{work}/0.lost", encoding="utf-8") as f:
            result["lost_words"] = f.read().split()[1::2]
        return result


class Broken(unittest.TestCase):
    def test_a_hyphen_and_a_space_before_any_letter_or_digit(self):
        cases = [
            ("Addison- Wesley", "Addison-\nWesley\n", 1),
            ("pp. 113- 127", "pp. 113-\n127\n", 1),
            ("L9- L16", "L9-\nL16\n", 1),
            ("hypo- thesis", "hypo-\nthesis\n", 1),
            ("Addison-Wesley", "Addison-\nWesley\n", 0),
            ("pre- and post-processing", "pre- and post-processing\n", 0),
        ]
        for tree, reference, broken in cases:
            with self.subTest(tree=tree):
                self.assertEqual(figures([tree], reference)["broken"], broken)


class Lost(unittest.TestCase):
    def test_a_footnote_mark_after_a_line_end_hyphen_is_no_word(self):
        result = figures(["Probabilistic k-anonymity holds."], "Probabilistic k-anony-1\nmity holds.\n")
        self.assertEqual(result["lost"], 0, result["lost_words"])

    def test_a_number_after_a_hyphen_at_a_line_end_stays_a_word(self):
        result = figures(["model SR- equipped"], "model SR-50\nequipped\n")
        self.assertIn("sr50", result["lost_words"])

    def test_symbols_pdftotext_reads_and_the_tree_lacks_are_listed(self):
        result = figures(["exp −|x − μ| b", "a = b"], "exp(−|x−μ|/b)\na = b [1]\n")
        self.assertEqual(dict(result["symbols"]), {"(": 1, ")": 1, "[": 1, "]": 1})
        self.assertEqual(result["symbols_lost"], 4)


class SpacedPunctuation(unittest.TestCase):
    def test_a_space_between_a_letter_or_digit_and_punctuation_is_counted(self):
        result = figures(["In data set D1 , the pair (κ1 , κ2 ) is closest to vq ; x: y, z"], "x\n")
        self.assertEqual(result["spaced_punct"], 4)


if __name__ == "__main__":
    unittest.main()
