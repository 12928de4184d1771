#!/usr/bin/env bash
# Builds the Debian packages from the files git tracks in this tree
# (committed or not), in a scratch copy so that the tree stays clean, then
# checks them with lintian: any error or warning fails. Usage:
#   scripts/build-packages.sh [OUTPUT_DIR]      (default: build-packages/)
# The packages, the .changes file and lintian's report end up in OUTPUT_DIR.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

zv_install_packages "${ZV_NATIVE_PACKAGES[@]}" "${ZV_PACKAGE_PACKAGES[@]}"
output=$(realpath -m "${1:-$ZV_SOURCE_DIR/build-packages}")
scratch=$(mktemp -d /tmp/zv-packages-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

zv_log "copying the tracked files to $scratch/zizuvavizav"
mkdir "$scratch/zizuvavizav"
(cd "$ZV_SOURCE_DIR" && git ls-files -z | xargs -0 cp --parents -P -t "$scratch/zizuvavizav")

zv_log "building the packages"
# The product alone: no tests, no benchmarks (debian/rules leaves them out).
(cd "$scratch/zizuvavizav" \
  && DEB_BUILD_OPTIONS="nocheck parallel=$ZV_JOBS" dpkg-buildpackage -b -us -uc)

rm -rf "$output"
mkdir -p "$output"
cp "$scratch"/*.deb "$scratch"/*.changes "$scratch"/*.buildinfo "$output"/
zv_log "lintian"
# The .changes file names every package built, the debug symbols too
# (as a .deb outside the archive's build daemons).
# Tags at information level and below are listed, not counted.
lintian --info --display-info --fail-on error,warning "$output"/*.changes 2>&1 | tee "$output/lintian.txt"
zv_log "packages in $output: lintian found no error and no warning"
