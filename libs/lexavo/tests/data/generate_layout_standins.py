#!/usr/bin/python3
"""Generates the tiny stand-ins for the layout-detection model (run by hand with
Debian's python3-onnx; the outputs are committed beside this script).

Every stand-in has the real model's interface: one float input "images" of shape
1 x 3 x H x W and one float output "output0". The output is a fixed table of rows
x1, y1, x2, y2, score, class (in letterbox pixels) plus 0 x the input's mean, so the
runtime still checks the input against the declared shape. Files:

  layout-k6.onnx          input 1024,    output K x 6
  layout-1k6-dynamic.onnx input dynamic, output 1 x K x 6
  layout-1k6-1600.onnx    input 1600,    output 1 x K x 6
  layout-1k5.onnx         input 1024,    output 1 x K x 5 (too few columns)
  layout-2k6.onnx         input 1024,    output 2 x K x 6 (a batch of two)
"""
import os

import onnx
from onnx import TensorProto, helper

HERE = os.path.dirname(os.path.abspath(__file__))

ROWS = [
    [100, 100, 200, 200, 0.30, 1.0],     # at the threshold: dropped
    [100, 300, 200, 400, 0.31, 1.0],     # just above: kept
    [300, 100, 400, 200, 0.90, -1.0],    # negative class: class 0
    [300, 300, 400, 400, 0.80, 14.9],    # truncated to class 14
    [500, 100, 600, 200, 0.70, 15.0],    # no such class: dropped
    [-50, 600, 2000, 700, 0.60, 9.0],    # reaches past both sides: clamped
    [310, 110, 410, 210, 0.50, 0.0],     # overlaps row 2 (same class 0) by far: suppressed
    [310, 110, 410, 210, 0.40, 3.0],     # same place, other class: kept
]


def shape_of(table):
    dims = []
    while isinstance(table, list):
        dims.append(len(table))
        table = table[0]
    return dims


def flatten(table):
    if not isinstance(table, list):
        return [float(table)]
    return [v for item in table for v in flatten(item)]


def model(name, input_dims, rows):
    dims = shape_of(rows)
    images = helper.make_tensor_value_info("images", TensorProto.FLOAT, input_dims)
    output = helper.make_tensor_value_info("output0", TensorProto.FLOAT, dims)
    nodes = [
        helper.make_node("ReduceMean", ["images"], ["mean"], keepdims=0),
        helper.make_node("Mul", ["mean", "zero"], ["nothing"]),
        helper.make_node("Add", ["rows", "nothing"], ["output0"]),
    ]
    graph = helper.make_graph(nodes, name, [images], [output],
                              initializer=[helper.make_tensor("rows", TensorProto.FLOAT, dims, flatten(rows)),
                                           helper.make_tensor("zero", TensorProto.FLOAT, [], [0.0])])
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 8
    onnx.checker.check_model(m)
    onnx.save(m, os.path.join(HERE, name))


if __name__ == "__main__":
    rows = [r for r in ROWS]
    model("layout-k6.onnx", [1, 3, 1024, 1024], rows)
    model("layout-1k6-dynamic.onnx", [1, 3, "height", "width"], [rows])
    model("layout-1k6-1600.onnx", [1, 3, 1600, 1600], [rows])
    model("layout-1k5.onnx", [1, 3, 1024, 1024], [[r[:4] + [r[4]] for r in rows]])
    model("layout-2k6.onnx", [1, 3, 1024, 1024], [rows, rows])


# The stand-in for the layout fixture (layout.pdf, made by generate_pdf_fixtures.py):
# one row per known region, in letterbox pixels of a 612 x 792 point page (rendered at
# 2 pixels per point, letterboxed to 1024: scale 1024/1584, 116 columns of padding),
# each row's score the ink in its region: min(0.99, 20 x (1 - mean brightness)). A page
# thus keeps only the regions that hold something on it.
def ink_model(name, regions):
    scale = 2 * 1024 / 1584
    pad_x = (1024 - round(1224 * 1024 / 1584)) // 2
    nodes = [
        helper.make_node("ReduceMean", ["images"], ["brightness"], axes=[1], keepdims=1),
        helper.make_node("Sub", ["one", "brightness"], ["ink"]),
    ]
    inits = [helper.make_tensor("one", TensorProto.FLOAT, [], [1.0]),
             helper.make_tensor("twenty", TensorProto.FLOAT, [], [20.0]),
             helper.make_tensor("cap", TensorProto.FLOAT, [], [0.99]),
             helper.make_tensor("row_shape", TensorProto.INT64, [2], [1, 1])]
    coords, classes, scores = [], [], []
    for i, (x0, top, x1, bottom, cls) in enumerate(regions):
        box = [pad_x + x0 * scale, top * scale, pad_x + x1 * scale, bottom * scale]
        coords += box
        classes.append(float(cls))
        starts, ends = f"s{i}", f"e{i}"
        inits.append(helper.make_tensor(starts, TensorProto.INT64, [2], [int(box[1]), int(box[0])]))
        inits.append(helper.make_tensor(ends, TensorProto.INT64, [2], [int(box[3]), int(box[2])]))
        inits.append(helper.make_tensor(f"a{i}", TensorProto.INT64, [2], [2, 3]))
        nodes += [
            helper.make_node("Slice", ["ink", starts, ends, f"a{i}"], [f"region{i}"]),
            helper.make_node("ReduceMean", [f"region{i}"], [f"mean{i}"], keepdims=0),
            helper.make_node("Mul", [f"mean{i}", "twenty"], [f"raw{i}"]),
            helper.make_node("Min", [f"raw{i}", "cap"], [f"capped{i}"]),
            helper.make_node("Reshape", [f"capped{i}", "row_shape"], [f"score{i}"]),
        ]
        scores.append(f"score{i}")
    k = len(regions)
    inits.append(helper.make_tensor("coords", TensorProto.FLOAT, [k, 4], coords))
    inits.append(helper.make_tensor("classes", TensorProto.FLOAT, [k, 1], classes))
    nodes += [
        helper.make_node("Concat", scores, ["scores"], axis=0),
        helper.make_node("Concat", ["coords", "scores", "classes"], ["output0"], axis=1),
    ]
    images = helper.make_tensor_value_info("images", TensorProto.FLOAT, [1, 3, 1024, 1024])
    output = helper.make_tensor_value_info("output0", TensorProto.FLOAT, [k, 6])
    graph = helper.make_graph(nodes, name, [images], [output], initializer=inits)
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 8
    onnx.checker.check_model(m)
    onnx.save(m, os.path.join(HERE, name))


if __name__ == "__main__":
    import sys
    sys.path.insert(0, HERE)
    from generate_pdf_fixtures import COLUMNS_REGIONS, LAYOUT_REGIONS
    ink_model("layout-fixture.onnx", LAYOUT_REGIONS)
    ink_model("columns-fixture.onnx", COLUMNS_REGIONS)
