#!/usr/bin/env bash
# Gives each versioned library in the folders named its unversioned name as
# well (libnvrtc.so -> libnvrtc.so.12), as an installed toolkit's lib64 has
# them: the wheels ship the sonames only. The unversioned names are the ones
# the GPU layer's library search tries first, so a folder that has them,
# first on LD_LIBRARY_PATH, is chosen over whatever the loader cache lists.
#   link-unversioned.sh <lib folder>...
set -euo pipefail
for dir in "$@"; do
  for library in "$dir"/lib*.so.*; do
    [ -e "$library" ] || continue
    name=${library##*/}
    # Two versions of one library in a folder would make the name ambiguous:
    # ln fails on the second rather than pick one.
    ln -s "$name" "$dir/${name%%.so.*}.so"
  done
done
