#!/usr/bin/env bash
# Sets up this machine (missing packages, configure, build), then runs the
# core in the foreground with the bundled plugins until Enter is pressed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

zv_require_root
zv_install_packages "${ZV_NATIVE_PACKAGES[@]}"
zv_build_native "$ZV_NATIVE_BUILD_DIR" "${ZV_NATIVE_BUILD_ARGS[@]}"
zv_log "running the core; press Enter to stop it"
exec "$ZV_NATIVE_BUILD_DIR/bin/zizuvavizav" -d
