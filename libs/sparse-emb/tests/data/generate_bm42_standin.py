#!/usr/bin/env python3
"""Generates the small stand-in for the BM42 attention model and its tokenizer files.

Run once by hand (needs Debian's python3-torch and python3-onnx); the outputs are
committed beside this script and CI never runs it. The model is BERT-shaped with the
real model's interface: one int64 input "input_ids" [batch, sequence], outputs
"last_hidden_state", "embedding" and "attention_1".."attention_6" (the softmaxed
attention of each of the six layers, [batch, heads, sequence, sequence]). The tokenizer
keeps the real special ids ([PAD] 0, [UNK] 100, [CLS] 101, [SEP] 102, [MASK] 103) over a
vocabulary small enough to reason about by hand.

reference.json holds a padded batch and the outputs the model gives for it, computed
here with torch, independently of the runtime the tests check.
"""
import json
import math
import os

import torch
import torch.nn as nn

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "bm42-standin")
HIDDEN, HEADS, LAYERS, FFN, POSITIONS = 48, 12, 6, 96, 512

STOPWORDS = """i me my myself we our ours ourselves you you're you've you'll you'd your yours yourself
yourselves he him his himself she she's her hers herself it it's its itself they them their theirs
themselves what which who whom this that that'll these those am is are was were be been being have has
had having do does did doing a an the and but if or because as until while of at by for with about
against between into through during before after above below to from up down in out on off over under
again further then once here there when where why how all any both each few more most other some such
no nor not only own same so than too very s t can will just don don't should should've now d ll m o re
ve y ain aren aren't couldn couldn't didn didn't doesn doesn't hadn hadn't hasn hasn't haven haven't isn
isn't ma mightn mightn't mustn mustn't needn needn't shan shan't shouldn shouldn't wasn wasn't weren
weren't won won't wouldn wouldn't""".split()

WORDS = """the cat cats sat on mat dog dogs run running runner ##ing ##s ##ed ##er ##ly play played
cafe resume hello world vector search sparse embed ##ding model attention token ##izer quick brown fox
jump is a an and of in to un ##aff ##able research paper papers science scientific data learn ##ning
machine neural network query document documents word words weight ##ness happy""".split()

CJK = list("中文日本語東京学生大人の的はをがです한국어학교")


def vocabulary():
    vocab = ["[PAD]"] + [f"[unused{i}]" for i in range(99)] + ["[UNK]", "[CLS]", "[SEP]", "[MASK]"]
    punct = [chr(c) for c in range(0x21, 0x30)] + [chr(c) for c in range(0x3A, 0x41)] + \
            [chr(c) for c in range(0x5B, 0x61)] + [chr(c) for c in range(0x7B, 0x7F)]
    vocab += punct + ["。", "，", "、"]
    vocab += [str(d) for d in range(10)]
    vocab += [chr(c) for c in range(ord("a"), ord("z") + 1)]
    vocab += ["##" + chr(c) for c in range(ord("a"), ord("z") + 1)]
    vocab += ["##" + str(d) for d in range(10)]
    vocab += CJK
    for w in WORDS:
        if w not in vocab:
            vocab.append(w)
    assert vocab.index("[UNK]") == 100 and vocab.index("[CLS]") == 101 and vocab.index("[MASK]") == 103
    return vocab


class Layer(nn.Module):
    def __init__(self):
        super().__init__()
        self.q, self.k, self.v, self.o = (nn.Linear(HIDDEN, HIDDEN) for _ in range(4))
        self.ln1, self.ln2 = nn.LayerNorm(HIDDEN, eps=1e-12), nn.LayerNorm(HIDDEN, eps=1e-12)
        self.up, self.down = nn.Linear(HIDDEN, FFN), nn.Linear(FFN, HIDDEN)

    def forward(self, x):
        b, n, _ = x.shape
        d = HIDDEN // HEADS

        def split(t):
            return t.view(b, n, HEADS, d).transpose(1, 2)

        q, k, v = split(self.q(x)), split(self.k(x)), split(self.v(x))
        probs = torch.softmax(torch.matmul(q, k.transpose(-1, -2)) / math.sqrt(d), dim=-1)
        ctx = torch.matmul(probs, v).transpose(1, 2).reshape(b, n, HIDDEN)
        x = self.ln1(x + self.o(ctx))
        x = self.ln2(x + self.down(torch.nn.functional.gelu(self.up(x))))
        return x, probs


class TinyBert(nn.Module):
    def __init__(self, vocab_size):
        super().__init__()
        self.words = nn.Embedding(vocab_size, HIDDEN)
        self.positions = nn.Embedding(POSITIONS, HIDDEN)
        self.ln = nn.LayerNorm(HIDDEN, eps=1e-12)
        self.layers = nn.ModuleList(Layer() for _ in range(LAYERS))

    def forward(self, input_ids):
        pos = torch.arange(input_ids.shape[1], dtype=torch.long).unsqueeze(0)
        x = self.ln(self.words(input_ids) + self.positions(pos))
        attentions = []
        for layer in self.layers:
            x, probs = layer(x)
            attentions.append(probs)
        pooled = x.mean(dim=1)
        embedding = pooled / pooled.norm(dim=-1, keepdim=True).clamp(min=1e-12)
        return (x, embedding, *attentions)


def tokenizer_json(vocab):
    added = [{"id": vocab.index(t), "content": t, "single_word": False, "lstrip": False, "rstrip": False,
              "normalized": False, "special": True} for t in ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"]]
    return {
        "version": "1.0", "truncation": None, "padding": None, "added_tokens": added,
        "normalizer": {"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True,
                       "strip_accents": None, "lowercase": True},
        "pre_tokenizer": {"type": "BertPreTokenizer"},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                       {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
            "pair": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 0}}, {"Sequence": {"id": "B", "type_id": 1}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 1}}],
            "special_tokens": {t: {"id": t, "ids": [vocab.index(t)], "tokens": [t]} for t in ["[CLS]", "[SEP]"]},
        },
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True},
        "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                  "max_input_chars_per_word": 100, "vocab": {t: i for i, t in enumerate(vocab)}},
    }


def main():
    torch.manual_seed(42)
    os.makedirs(OUT, exist_ok=True)
    vocab = vocabulary()
    model = TinyBert(len(vocab)).eval()

    def dump(name, obj):
        with open(os.path.join(OUT, name), "w", encoding="utf-8") as f:
            json.dump(obj, f, ensure_ascii=False, indent=1 if name != "tokenizer.json" else None)
            f.write("\n")

    dump("tokenizer.json", tokenizer_json(vocab))
    dump("config.json", {"_name_or_path": "velmora-bm42-standin", "architectures": ["BertModel"],
                         "hidden_size": HIDDEN, "num_attention_heads": HEADS, "num_hidden_layers": LAYERS,
                         "intermediate_size": FFN, "max_position_embeddings": POSITIONS, "model_type": "bert",
                         "output_attentions": True, "pad_token_id": 0, "vocab_size": len(vocab)})
    dump("special_tokens_map.json", {k: {"content": v, "lstrip": False, "normalized": False, "rstrip": False,
                                         "single_word": False}
                                     for k, v in [("cls_token", "[CLS]"), ("mask_token", "[MASK]"),
                                                  ("pad_token", "[PAD]"), ("sep_token", "[SEP]"),
                                                  ("unk_token", "[UNK]")]})
    dump("tokenizer_config.json", {"clean_up_tokenization_spaces": True, "cls_token": "[CLS]",
                                   "do_basic_tokenize": True, "do_lower_case": True, "mask_token": "[MASK]",
                                   "max_length": 128, "model_max_length": 512, "pad_token": "[PAD]",
                                   "sep_token": "[SEP]", "strip_accents": None, "tokenize_chinese_chars": True,
                                   "tokenizer_class": "BertTokenizer", "unk_token": "[UNK]"})
    with open(os.path.join(OUT, "stopwords.txt"), "w", encoding="utf-8") as f:
        f.write("".join(w + "\n" for w in STOPWORDS))

    names = ["last_hidden_state", "embedding"] + [f"attention_{i}" for i in range(1, LAYERS + 1)]
    example = torch.tensor([[101, 104 + 0, 102]], dtype=torch.long)
    torch.onnx.export(model, (example,), os.path.join(OUT, "bm42.onnx"), input_names=["input_ids"],
                      output_names=names, opset_version=12,
                      dynamic_axes={"input_ids": {0: "batch_size", 1: "sequence_length"},
                                    "last_hidden_state": {0: "batch_size", 1: "sequence_length"},
                                    "embedding": {0: "batch_size"},
                                    **{n: {0: "batch_size", 2: "sequence_length", 3: "sequence_length"}
                                       for n in names[2:]}})

    ids = {t: i for i, t in enumerate(vocab)}
    rows = [["[CLS]", "the", "quick", "brown", "fox", "jump", "##s", "on", "the", "mat", ".", "[SEP]"],
            ["[CLS]", "sparse", "vector", "search", "[SEP]"],
            ["[CLS]", "中", "文", "research", "paper", "##s", "[SEP]"]]
    width = max(len(r) for r in rows)
    batch = [[ids[t] for t in r] + [0] * (width - len(r)) for r in rows]
    with torch.no_grad():
        outputs = model(torch.tensor(batch, dtype=torch.long))
    keep = ["last_hidden_state", "embedding", "attention_1", "attention_6"]
    reference = {"input_ids": batch, "outputs": {}}
    for name, value in zip(names, outputs):
        if name in keep:
            reference["outputs"][name] = {"shape": list(value.shape),
                                          "values": [round(float(x), 8) for x in value.flatten()]}
    with open(os.path.join(HERE, "bm42-standin-reference.json"), "w") as f:
        json.dump(reference, f)
        f.write("\n")


if __name__ == "__main__":
    main()
