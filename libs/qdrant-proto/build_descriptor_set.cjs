// Writes a FileDescriptorSet of the vector store's gRPC API, rebuilt from the
// descriptors embedded in the compiled protocol modules of the npm client.
//
// The embedded descriptors carry no dependency list, so each file's imports are
// rebuilt from the files its module hands to the descriptor loader. Only the files
// reachable from the service entry point are taken: a sibling module repeats the
// symbols of another file and would clash with it.
//
// usage: node build_descriptor_set.cjs <node_modules dir> <output .pb>
"use strict";
const path = require("path");
const fs = require("fs");
const { createRequire } = require("module");

const [npmDir, outFile] = process.argv.slice(2);
if (!npmDir || !outFile) {
  console.error("usage: build_descriptor_set.cjs <node_modules dir> <output file>");
  process.exit(2);
}
const protoDir = path.join(npmDir, "@qdrant", "js-client-grpc", "dist", "cjs", "proto");
const req = createRequire(path.join(protoDir, "qdrant_pb.js"));
const { create, toBinary } = req("@bufbuild/protobuf");
const { FileDescriptorSetSchema } = req("@bufbuild/protobuf/wkt");
const entry = req("./qdrant_pb.js").file_qdrant;

// Dependencies before dependants, as protoc expects.
const ordered = [];
const seen = new Set();
function visit(file) {
  if (seen.has(file.name)) return;
  seen.add(file.name);
  for (const dep of file.dependencies) visit(dep);
  const proto = file.proto;
  proto.dependency = file.dependencies.map((d) => d.proto.name);
  ordered.push(proto);
}
visit(entry);

const set = create(FileDescriptorSetSchema, { file: ordered });
fs.mkdirSync(path.dirname(outFile), { recursive: true });
fs.writeFileSync(outFile, toBinary(FileDescriptorSetSchema, set));
console.log(ordered.map((f) => f.name).join(" "));
