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
