#!/usr/bin/env bash
# Installs everything the build and the tests need, from Debian's packages.
# Safe to run again: apt skips what is already there.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi

# The aarch64 build links Debian's static zlib for arm64, a multiarch package.
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $SUDO dpkg --add-architecture arm64
fi

packages=(
  cmake ninja-build python3
  # pip fetches NVIDIA's wheels over HTTPS; git serves the release check's clones.
  python3-pip ca-certificates git
  # The debug-information test runs gdb on the plug-in; the metering
  # benchmark counts instructions under callgrind.
  gdb valgrind
  clang-19 llvm-19-dev llvm-19-tools lld-19 libclang-rt-19-dev
  # The loader's symbols: the sanitizers' own suppressions (the loader's
  # thread-local blocks) find it by its function names.
  libc6-dbg
  qemu-user
  libc6-dev-arm64-cross libstdc++-12-dev-arm64-cross libgcc-12-dev-arm64-cross
  # googletest's CMake package for both targets (find_package(GTest)).
  googletest libgtest-dev libgmock-dev libgtest-dev:arm64 libgmock-dev:arm64
  nlohmann-json3-dev
  # The hyperparameter reader's number conversion, compiled into the plug-in.
  libfast-float-dev
  zlib1g-dev zlib1g-dev:arm64
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# NVIDIA's CUDA 12.6 libraries and headers, the real things some tests run
# against (never linked into the plug-in).
"$(dirname "${BASH_SOURCE[0]}")/fetch-nvidia-wheels.sh"
