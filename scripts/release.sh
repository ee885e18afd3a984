#!/usr/bin/env bash
# Builds the plug-in and packs what a host takes, one archive per target:
#   scripts/release.sh [native|aarch64|all]
# -> <build root>/release/vector_search_plugin-<version>-<arch>.tar.gz (and
#    its .sha256; arch: x86_64 or aarch64), holding that name's folder with
#    what cmake --install installs:
#      lib/libvector_search_plugin.so          stripped, with a debug link
#      lib/.debug/libvector_search_plugin.so.debug
#      lib/cmake/vector_search_plugin/         the CMake package
#      lib/pkgconfig/vector_search_plugin.pc
#      include/vector_search_plugin.h, include/vector_search_plugin/version.h
#      share/vector_search_plugin/manifests/... the metering manifests
#      share/vector_search_plugin/build-seed
#    and SHA256SUMS                            of every other file.
# Prints each archive's path.
# The archive depends only on the commit: the same bytes from any clone at
# any path (entries sorted, times from the last commit, owner 0, gzip -n).
# It is built in a tree of the plug-in alone (-DVSP_TESTS=OFF: no wheels,
# no googletest), <build root>/plugin-only/<target>; the aarch64 tree takes
# the metering pass from the native one.
# BUILD_ROOT and METERING_PASS_PLUGIN as for scripts/build.sh.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${BUILD_ROOT:-$root/build}
which=${1:-all}
out_dir=$build_root/release

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every time in the archive is the last commit's.
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
export SOURCE_DATE_EPOCH

plugin_only_tree() { # target [cmake args...]
  local dir=$build_root/plugin-only/$1
  (cd "$root" && cmake --preset "$1" -B "$dir" -DVSP_TESTS=OFF "${@:2}" >/dev/null)
  echo "$dir"
}

release() { # target
  local target=$1
  local plugin=${METERING_PASS_PLUGIN:-} tree
  if [ "$target" = native ]; then
    tree=$(plugin_only_tree native ${plugin:+-DMETERING_PASS_PLUGIN="$plugin"})
  else
    # The pass runs inside this machine's clang.
    if [ -z "$plugin" ]; then
      local native_tree
      native_tree=$(plugin_only_tree native)
      cmake --build "$native_tree" --target MeteringPass
      plugin=$native_tree/lib/MeteringPass.so
    fi
    tree=$(plugin_only_tree "$target" -DMETERING_PASS_PLUGIN="$plugin")
  fi
  cmake --build "$tree" --target vector_search_plugin

  local version arch
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$tree/CMakeCache.txt")
  if [ "$target" = native ]; then arch=$(uname -m); else arch=$target; fi
  local name=vector_search_plugin-$version-$arch
  local stage=$work/$target
  local top=$stage/$name
  cmake --install "$tree" --prefix "$top" >/dev/null

  (cd "$top" && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort |
     xargs -d '\n' sha256sum > SHA256SUMS)

  mkdir -p "$out_dir"
  # Modes are normalised too: a clone's umask must not show.
  tar --create --directory "$stage" --sort=name --format=gnu \
      --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
      --mode='u=rwX,go=rX' "$name" |
    gzip -n -9 > "$out_dir/$name.tar.gz"
  (cd "$out_dir" && sha256sum "$name.tar.gz" > "$name.tar.gz.sha256")
  echo "$out_dir/$name.tar.gz"
}

case "$which" in
  native|aarch64) release "$which" ;;
  all) release native; release aarch64 ;;
  *) echo "usage: $0 [native|aarch64|all]" >&2; exit 2 ;;
esac
