# Set-up shared by the scripts in this folder and by .ci/run: the Debian
# packages a build needs, installed only when missing, and configuring and
# building one build directory. Sourced, not run; needs bash.
#
# Every step is idempotent: with everything installed nothing is asked of
# apt (not even an update), and a build only rebuilds what changed.

ZV_SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ZV_NATIVE_ARCH=$(dpkg --print-architecture)
ZV_JOBS=$(nproc)
# The build the two top-level commands share, and how it is configured
# (the same for both, or each would rebuild everything): optimised, without
# debug information, which costs a quarter of the compile time.
ZV_NATIVE_BUILD_DIR=$ZV_SOURCE_DIR/build-native
ZV_NATIVE_BUILD_ARGS=(
  -DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
)

# What a native build, its tests and its benchmarks need on a bare Debian 12.
# The development libraries are named with their architecture, since the
# i386 ones of the same name may be installed alongside. scdoc writes the
# man page (a build without it leaves the page out).
ZV_NATIVE_PACKAGES=(
  cmake make g++ pkg-config
  "libwxgtk3.2-dev:$ZV_NATIVE_ARCH"
  "libdaemon-dev:$ZV_NATIVE_ARCH"
  "libtinyxml-dev:$ZV_NATIVE_ARCH"
  googletest "libgtest-dev:$ZV_NATIVE_ARCH"
  "libbenchmark-dev:$ZV_NATIVE_ARCH"
  scdoc
  # The status_http plugin: its HTTP server, its configuration reader, the
  # system's crypt(3) for password hashes, and a header-only JSON writer.
  "libmicrohttpd-dev:$ZV_NATIVE_ARCH" "libinih-dev:$ZV_NATIVE_ARCH" "libcrypt-dev:$ZV_NATIVE_ARCH"
  nlohmann-json3-dev
  # The MQTT bridge: the broker's client library (inih as above).
  "libmosquitto-dev:$ZV_NATIVE_ARCH"
)
# What the tests use beyond that: systemd-analyze checks the service unit
# (the test skips without it, which a bare container would otherwise do);
# expat, a strict XML 1.0 parser, reads back the module status document;
# valgrind runs the executable under memcheck, which needs the C library's
# symbols to start. The status_http tests fetch with curl, read /metrics with
# the Prometheus reference parser, render the page in headless chromium and
# make a TLS certificate and a password hash with openssl. The MQTT bridge's
# tests run a real broker (mosquitto, with mosquitto_passwd) and make their
# TLS certificates with openssl; one fleet test joins network namespaces
# with iproute2's ip (it skips where the process may not make them).
ZV_TEST_PACKAGES=(systemd valgrind "libc6-dbg:$ZV_NATIVE_ARCH" "libexpat1-dev:$ZV_NATIVE_ARCH"
  curl python3-prometheus-client chromium openssl mosquitto iproute2)
# Making and checking the Debian packages (scripts/build-packages.sh):
# debhelper, dpkg's build tools, lintian, scdoc for the man page.
ZV_PACKAGE_PACKAGES=(debhelper dpkg-dev lintian scdoc)
# What the bus benchmark compares the core with, beyond Google Benchmark
# above: ZeroMQ and a lock-free queue (a header-only, architecture-independent
# package). The benchmark alone uses them; a build without them leaves it out.
# The mqtt_bridge rows start a mosquitto broker and measure a raw
# libmosquitto client (libmosquitto-dev, in the native list) beside the
# bridge.
ZV_BENCH_PACKAGES=("libzmq3-dev:$ZV_NATIVE_ARCH" libconcurrentqueue-dev mosquitto)
# The clang stage: the thread-safety analysis and the fuzz targets
# (tests/fuzz, -DZIZUVAVIZAV_FUZZ=ON), with clang's libFuzzer and sanitizer
# runtimes, and the layout check.
ZV_CLANG_PACKAGES=(clang libclang-rt-14-dev clang-format)

zv_log() {
  printf '\n==> %s\n' "$*" >&2
}

zv_fail() {
  printf 'error: %s\n' "$*" >&2
  exit 1
}

# Installing packages and the tests (PID files under /var/run, binding
# /dev/log, dropping privileges) need root.
zv_require_root() {
  if [ "$(id -u)" -ne 0 ]; then
    zv_fail "run this as root, or with sudo: sudo $0"
  fi
}

zv_package_installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
}

# Installs the named packages that are not installed yet; the package lists
# are refreshed only when there is something to install.
zv_install_packages() {
  local missing=() package
  for package in "$@"; do
    zv_package_installed "$package" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  zv_require_root
  zv_log "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # A fresh machine may still be running its own apt jobs: wait for the lock.
  local apt=(apt-get -q -o DPkg::Lock::Timeout=600)
  "${apt[@]}" update
  "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
}

# The :i386 packages can only be found once dpkg knows the architecture;
# the next zv_install_packages then refreshes the lists, since they are
# missing.
zv_enable_i386() {
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    zv_require_root
    zv_log "adding the i386 architecture to dpkg"
    dpkg --add-architecture i386
  fi
}

# zv_build BUILD_DIR [CMAKE_ARGUMENTS...]
# Configures every time (quick, and it notices new source folders, which a
# plain rebuild would not), then builds with one job per processor: every
# target, or those named in ZV_BUILD_TARGETS. Warnings are errors in every
# build these scripts make, the tests' and CI's alike.
zv_build() {
  local build_dir=$1
  shift
  zv_log "configuring $build_dir"
  cmake -S "$ZV_SOURCE_DIR" -B "$build_dir" -DZIZUVAVIZAV_WERROR=ON "$@"
  zv_log "building $build_dir"
  local targets=()
  [ -n "${ZV_BUILD_TARGETS:-}" ] && read -ra targets <<<"$ZV_BUILD_TARGETS"
  cmake --build "$build_dir" -j "$ZV_JOBS" ${targets[@]+--target "${targets[@]}"}
}

# zv_build_native BUILD_DIR [CMAKE_ARGUMENTS...]: zv_build for this
# machine's own architecture. /usr/bin/wx-config is an alternative that the
# i386 wxWidgets package can take over, so the native one is named.
zv_build_native() {
  local build_dir=$1
  shift
  zv_build "$build_dir" \
    "-DwxWidgets_CONFIG_EXECUTABLE=/usr/lib/$(gcc -print-multiarch)/wx/config/gtk3-unicode-3.2" "$@"
}

# zv_test BUILD_DIR [CTEST_ARGUMENTS...]: the whole suite unless narrowed;
# an empty selection counts as a failure.
zv_test() {
  local build_dir=$1
  shift
  zv_log "testing $build_dir"
  ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j "$ZV_JOBS" "$@"
}
