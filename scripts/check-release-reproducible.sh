#!/usr/bin/env bash
# Builds the release archive of one target in two clones of the last commit,
# at different paths, and compares their bytes.
#   scripts/check-release-reproducible.sh native|aarch64 [metering pass plugin [plug-in]]
# With a pass plugin (an existing native build's) the clones build only the
# plug-in; without, each builds the pass as well. With a plug-in (a full
# tree's, built with that pass) the clones' unstripped plug-in, from a tree
# without the tests, must be the same bytes.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
target=${1:?usage: $0 native|aarch64 [metering pass plugin]}
unset BUILD_ROOT
export METERING_PASS_PLUGIN=${2:-${METERING_PASS_PLUGIN:-}}
full_tree_plugin=${3:-}
# The clones build elsewhere: paths are made absolute here.
[ -z "$METERING_PASS_PLUGIN" ] || METERING_PASS_PLUGIN=$(realpath "$METERING_PASS_PLUGIN")
[ -z "$full_tree_plugin" ] || full_tree_plugin=$(realpath "$full_tree_plugin")
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}

work=$(mktemp -d "${TMPDIR:-/tmp}/release-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
commit=$(git -C "$root" rev-parse HEAD)
archives=()
for clone in "$work/one/vector_search" "$work/another/path/to/the/plugin"; do
  git clone --quiet --shared --no-checkout "$root" "$clone"
  git -C "$clone" checkout --quiet --detach "$commit"
  "$clone/scripts/release.sh" "$target" >"$clone.out" 2>"$clone.log" || { cat "$clone.out" "$clone.log"; exit 1; }
  # Its last line: the archive's path.
  archives+=("$(tail -n 1 "$clone.out")")
done
if ! cmp "${archives[@]}"; then
  diff <(tar -tvzf "${archives[0]}") <(tar -tvzf "${archives[1]}") || true
  exit 1
fi
echo "$target: $(basename "${archives[0]}") $(sha256sum <"${archives[0]}" | cut -d' ' -f1) from both clones of $commit"
# The clones build the last commit, the tree its checkout.
if [ -n "$full_tree_plugin" ] && ! git -C "$root" diff --quiet HEAD; then
  echo "$target: the checkout has changes: its plug-in is not compared with the last commit's"
elif [ -n "$full_tree_plugin" ]; then
  cmp "$full_tree_plugin" "$work/one/vector_search/build/plugin-only/$target/plugin/libvector_search_plugin.so"
  echo "$target: the plug-in of a tree without the tests is $full_tree_plugin"
fi
