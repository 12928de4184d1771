#!/usr/bin/env bash
# Sets up this machine (missing packages, configure, build), then runs the
# whole test suite. Arguments, if any, go to ctest (e.g. -R CoreLifecycle).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

zv_require_root
zv_install_packages "${ZV_NATIVE_PACKAGES[@]}" "${ZV_TEST_PACKAGES[@]}"
zv_build_native "$ZV_NATIVE_BUILD_DIR" "${ZV_NATIVE_BUILD_ARGS[@]}"
zv_test "$ZV_NATIVE_BUILD_DIR" "$@"
