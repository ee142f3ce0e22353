#!/usr/bin/env bash
# Places ONNX Runtime's shared library (libonnxruntime.so.1, Linux x64) under
# .deps/onnxruntime/<version>/. The library comes from the npm package
# onnxruntime-node, fetched with `npm pack` rather than `npm install`: the package's
# install step downloads GPU add-ons from outside the npm registry, which we neither
# need nor can reach. Idempotent: nothing happens when the library is present.
set -euo pipefail
root="$1"
version="1.22.0"
dest="$root/.deps/onnxruntime/$version"
lib="$dest/libonnxruntime.so.1"
[ -f "$lib" ] && exit 0

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent --loglevel=error "onnxruntime-node@$version" >/dev/null)
tar -xzf "$work/onnxruntime-node-$version.tgz" -C "$work" \
  package/bin/napi-v6/linux/x64/libonnxruntime.so.1
mkdir -p "$dest"
install -m 0644 "$work/package/bin/napi-v6/linux/x64/libonnxruntime.so.1" "$lib.tmp"
mv "$lib.tmp" "$lib"
echo "setup: ONNX Runtime $version library placed in $dest"
