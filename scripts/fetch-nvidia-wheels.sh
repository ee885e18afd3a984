#!/usr/bin/env bash
# Fetches NVIDIA's CUDA 12.6 and CUDA 13.0 redistributable wheels (pinned,
# hash-checked) for both targets and unpacks each release into a tree of its
# own, so that nothing built against one release can reach the other's files:
#   ${NVIDIA_WHEELS_DIR:-build/nvidia-wheels}/<x86_64|aarch64>/cuda12/nvidia/<package>/{lib,include,bin}
#   ${NVIDIA_WHEELS_DIR:-build/nvidia-wheels}/<x86_64|aarch64>/cuda13/nvidia/cu13/{lib,include,bin,nvvm}
# Each lib folder then has the unversioned names beside the versioned files,
# as a toolkit's has (scripts/nvidia-wheels/link-unversioned.sh): putting
# one release's folder first on LD_LIBRARY_PATH selects that release.
# Tests use them as the real libraries and headers to check against, and the
# build takes nvcc from them; nothing links them into the plug-in.
# Needs python3 with pip (Debian: python3-pip).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${NVIDIA_WHEELS_DIR:-$root/build/nvidia-wheels}
layout="$root/scripts/nvidia-wheels/link-unversioned.sh"
if ! python3 -m pip --version >/dev/null 2>&1; then
  echo "$0: needs pip for python3 (Debian: apt-get install python3-pip)" >&2
  exit 1
fi

# Unzips keeping each member's mode: nvcc, ptxas and cicc must stay executable.
unpack() { # wheel dest
  python3 - "$1" "$2" <<'EOF'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as wheel:
    for member in wheel.infolist():
        path = wheel.extract(member, sys.argv[2])
        mode = member.external_attr >> 16
        if mode and not member.is_dir():
            os.chmod(path, mode & 0o777)
EOF
}

fetch_release() { # arch requirements-file release
  local arch=$1 requirements=$2 release=$3
  local download="$out/download/$arch/$release"
  mkdir -p "$download" "$out/$arch/$release"
  # The wheels are tagged manylinux2014 or, cuBLAS's and cuRAND's,
  # manylinux_2_27 (both within Debian 12's glibc); pip takes tags as given.
  python3 -m pip download --quiet --no-deps --only-binary=:all: --require-hashes \
    --platform "manylinux2014_$arch" --platform "manylinux_2_27_$arch" --python-version 3.11 \
    -d "$download" -r "$requirements"
  for wheel in "$download"/*.whl; do
    unpack "$wheel" "$out/$arch/$release"
  done
}

fetch() { # arch
  local arch=$1
  local list="$root/scripts/nvidia-wheels/$arch.txt"
  local dest="$out/$arch" stamp="$out/$arch.stamp"
  # The stamp holds the list and the layout step it was made from, so a
  # changed pin or layout fetches again.
  if [ -f "$stamp" ] && cmp -s <(cat "$list" "$layout") "$stamp"; then return; fi
  rm -rf "$dest" "$out/download/$arch"
  mkdir -p "$out/download/$arch"
  # A requirement whose name ends in -cu12 is CUDA 12.6's; every other one
  # is CUDA 13.0's.
  grep -E '^[a-z0-9-]+-cu12==' "$list" >"$out/download/$arch/cuda12.txt"
  grep -E '^[a-z0-9-]+==' "$list" | grep -vE '^[a-z0-9-]+-cu12==' >"$out/download/$arch/cuda13.txt"
  fetch_release "$arch" "$out/download/$arch/cuda12.txt" cuda12
  fetch_release "$arch" "$out/download/$arch/cuda13.txt" cuda13
  rm -rf "$out/download/$arch"
  "$layout" "$dest"/cuda12/nvidia/*/lib "$dest/cuda13/nvidia/cu13/lib"
  cat "$list" "$layout" >"$stamp"
}

fetch x86_64
fetch aarch64
