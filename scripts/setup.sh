#!/usr/bin/env bash
# Installs everything the build and the tests need, from Debian's packages.
# Safe to run again: apt skips what is already there.
set -euo pipefail

packages=(
  cmake ninja-build python3
  # pip fetches NVIDIA's wheels over HTTPS; git serves the release check's clones.
  python3-pip ca-certificates git
  # The debug-information test runs gdb on the plug-in; the metering
  # benchmark counts instructions under callgrind.
  gdb valgrind
  clang-19 llvm-19-dev llvm-19-tools lld-19 libclang-rt-19-dev
  # A host linked with Debian's gcc is one the installed plug-in is tested
  # with (its programs copy the exported globals into themselves); hosts
  # find the installed plug-in through its pkg-config file too.
  gcc pkgconf
  # The PTX translator's JIT in the aarch64 tree: the target's libLLVM.
  libllvm19:arm64
  # The loader's symbols: the sanitizers' own suppressions (the loader's
  # thread-local blocks) find it by its function names.
  libc6-dbg
  qemu-user
  libc6-dev-arm64-cross libstdc++-12-dev-arm64-cross libgcc-12-dev-arm64-cross
  # googletest's CMake package for both targets (find_package(GTest)).
  googletest libgtest-dev libgmock-dev libgtest-dev:arm64 libgmock-dev:arm64
  nlohmann-json3-dev
  # The fuel profile's chart is tested in a headless browser.
  chromium
  # The hyperparameter reader's number conversion, compiled into the plug-in.
  libfast-float-dev
  zlib1g-dev zlib1g-dev:arm64
)

usage() {
  cat <<EOF
usage: scripts/setup.sh
Installs what the build and the tests need. What it changes on this machine
(as root, through sudo when run as another user):
  - adds the arm64 architecture to dpkg (dpkg --add-architecture arm64), for
    the arm64 packages below; apt then fetches arm64 package lists too
  - installs, of these Debian packages, those not installed (apt-get update
    first, then apt-get install --no-install-recommends):
$(printf '%s\n' "${packages[@]}" | xargs | fold -s -w 72 | sed 's/ *$//; s/^/      /')
  - fetches NVIDIA's CUDA 12.6 and 13.0 wheels for both targets into
    build/nvidia-wheels (NVIDIA_WHEELS_DIR), about 3.7 GB, with pip as this
    user (scripts/fetch-nvidia-wheels.sh; pip may also fill its cache,
    ~/.cache/pip)
Nothing else: the build trees come later, from scripts/build.sh (about
370 MB native, 330 MB aarch64, 440 MB asan, 280 MB tsan, 100 MB profile). Running it again
changes nothing that is already there.
  --help  print this text and exit
EOF
}

case "${1-}" in
  "") ;;
  --help) usage; exit 0 ;;
  *) echo "scripts/setup.sh: unknown argument: $1; try scripts/setup.sh --help" >&2; exit 2 ;;
esac

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi

# The aarch64 build links Debian's static zlib for arm64, a multiarch package.
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $SUDO dpkg --add-architecture arm64
fi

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
