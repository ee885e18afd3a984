#!/usr/bin/env bash
# Fetches NVIDIA's CUDA 12.6 redistributable wheels (pinned, hash-checked)
# for both targets and unpacks each target's into one tree:
#   ${NVIDIA_WHEELS_DIR:-build/nvidia-wheels}/<x86_64|aarch64>/nvidia/<package>/{lib,include}
# Tests use them as the real libraries to run against; nothing links them.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${NVIDIA_WHEELS_DIR:-$root/build/nvidia-wheels}

fetch() { # arch pip-platform
  local arch=$1 platform=$2
  local list="$root/scripts/nvidia-wheels/$arch.txt"
  local dest="$out/$arch" stamp="$out/$arch.stamp"
  # The stamp holds the list it was made from, so a changed pin fetches again.
  if [ -f "$stamp" ] && cmp -s "$list" "$stamp"; then return; fi
  rm -rf "$dest" "$out/download/$arch"
  mkdir -p "$dest" "$out/download/$arch"
  python3 -m pip download --quiet --no-deps --only-binary=:all: --require-hashes \
    --platform "$platform" --python-version 3.11 \
    -d "$out/download/$arch" -r "$list"
  for wheel in "$out/download/$arch"/*.whl; do
    python3 -m zipfile -e "$wheel" "$dest"
  done
  rm -rf "$out/download/$arch"
  cp "$list" "$stamp"
}

fetch x86_64 manylinux2014_x86_64
fetch aarch64 manylinux2014_aarch64
