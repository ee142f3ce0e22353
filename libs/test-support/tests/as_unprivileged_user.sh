#!/usr/bin/env bash
# Runs a test binary as an unprivileged user when the suite runs as root, so the
# harness is checked both ways; as a normal user it simply runs the binary.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then exec "$@"; fi
exec runuser -u nobody -- env TMPDIR=/tmp "$@"
