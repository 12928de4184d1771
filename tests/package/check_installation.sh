#!/usr/bin/env bash
# Installs the packages scripts/build-packages.sh made on this machine and
# checks what their maintainer scripts do:
#   - installing registers the unit with the service manager's helpers but
#     neither enables nor starts it;
#   - removing the package stops the running service and removes the unit;
#   - purging removes what the package made: the helpers' state for the
#     unit, the core's folders, a PID file a crash left behind.
# Usage: tests/package/check_installation.sh PACKAGE_DIR
#
# It changes this machine's package database and starts the service (the
# PID file under /run): as root, on a throw-away machine, or under the
# lock the suite takes (flock /tmp/zv-suite.lock ...). It stops only the
# process it started, by its PID, and purges the packages at the end.
#
# Where systemd is not the init process (a container), the scripts' calls
# into the service manager are checked against a stand-in systemctl, in a
# private mount namespace that lets the scripts see /run/systemd/system
# and an allowing policy-rc.d; the stand-in starts and stops this forking
# unit as systemd does (ExecStart=, then SIGTERM to the PID in PIDFile=).
# What systemd itself would do with the confinement settings is not
# checked there.
set -euo pipefail

package_dir=$(realpath "${1:?usage: $0 PACKAGE_DIR}")
unit=zizuvavizav.service
unit_file=/lib/systemd/system/$unit
pid_file=/run/zizuvavizav.pid
core=/usr/lib/zizuvavizav/zizuvavizav
helper_state=/var/lib/systemd/deb-systemd-helper-enabled

failures=0
pass() { printf 'ok   %s\n' "$*"; }
fail() {
  printf 'FAIL %s\n' "$*"
  failures=$((failures + 1))
}
check() {
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
alive() { [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null; }

[ "$(id -u)" -eq 0 ] || { echo "run this as root" >&2; exit 2; }

# ---- inside the private namespace (or on a machine running systemd) -----
if [ "${ZV_INSIDE:-}" != 1 ] && [ ! -d /run/systemd/system ]; then
  work=$(mktemp -d /tmp/zv-install-check-XXXXXX)
  trap 'rm -rf "$work"' EXIT
  mkdir "$work/bin"
  cat >"$work/bin/systemctl" <<'STANDIN'
#!/bin/bash
# Stand-in for systemctl where systemd does not run: records every call,
# hands the unit-file verbs (is-enabled, preset, enable, ...) to the real
# systemctl, which does them offline on /, and starts and stops forking
# units with a PID file.
echo "$*" >>"$ZV_SYSTEMCTL_LOG"
options=()
words=()
for arg in "$@"; do
  case $arg in
    --system | --quiet | --no-block | --root=* | --) ;;
    -*) options+=("$arg") ;;
    *) words+=("$arg") ;;
  esac
done
verb=${words[0]:-}
unit=${words[1]:-}
file=/lib/systemd/system/$unit
pid_of() {
  local pid_file
  pid_file=$(sed -n 's/^PIDFile=//p' "$file" 2>/dev/null)
  [ -n "$pid_file" ] && [ -s "$pid_file" ] && cat "$pid_file"
}
case $verb in
  is-enabled | preset | enable | disable | reenable | mask | unmask)
    exec /usr/bin/systemctl --root=/ "${options[@]}" "${words[@]}" ;;
  is-active)
    pid=$(pid_of) && kill -0 "$pid" 2>/dev/null && exit 0
    exit 3 ;;
  start)
    [ -f "$file" ] || exit 5
    status=0
    $(sed -n 's/^ExecStart=//p' "$file") || status=$?
    # Whatever runs now, for the check to stop at its end.
    pid_of >>"$ZV_STARTED_PIDS" || true
    exit $status ;;
  stop)
    pid=$(pid_of) || exit 0
    kill -TERM "$pid" 2>/dev/null || exit 0
    for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || exit 0; sleep 0.1; done
    exit 1 ;;
  *) exit 0 ;;
esac
STANDIN
  printf '#!/bin/sh\nexit 0\n' >"$work/policy-rc.d"
  chmod +x "$work/bin/systemctl" "$work/policy-rc.d"
  : >"$work/systemctl.log"
  : >"$work/started.pids"
  echo "systemd is not running here: the service manager is a stand-in (see $0)"
  status=0
  ZV_INSIDE=1 ZV_SYSTEMCTL_LOG=$work/systemctl.log ZV_STARTED_PIDS=$work/started.pids PATH="$work/bin:$PATH" \
    unshare --mount --propagation private bash -c '
      set -e
      mount -t tmpfs zv-stand-in /run/systemd
      mkdir /run/systemd/system
      if [ -e /usr/sbin/policy-rc.d ]; then mount --bind "$1/policy-rc.d" /usr/sbin/policy-rc.d; fi
      exec "$2" "$3"' _ "$work" "$0" "$package_dir" || status=$?
  exit $status
fi

arch=$(dpkg --print-architecture)
runtime=$(ls "$package_dir"/zizuvavizav_*_"$arch".deb)
sdk=$(ls "$package_dir"/zizuvavizav-dev_*_all.deb)
# Set when the service manager is the stand-in, which records its calls.
log=${ZV_SYSTEMCTL_LOG:-}
asked() { [ -n "$log" ] && grep -qE "(^| )$1 $unit$" "$log"; }
not() { ! "$@"; }

installed() { [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]; }
known() { dpkg-query -W "$1" >/dev/null 2>&1 && [ "$(dpkg-query -W -f='${db:Status-Status}' "$1")" != not-installed ]; }
if known zizuvavizav || known zizuvavizav-dev; then
  echo "zizuvavizav is already on this machine: not touching it" >&2
  exit 2
fi
if [ -e "$pid_file" ] && alive "$(cat "$pid_file")"; then
  echo "$pid_file names a running process: another instance runs" >&2
  exit 2
fi

service_pid=
stop_by_pid() {
  alive "$1" || return 0
  kill -TERM "$1"
  for _ in $(seq 100); do alive "$1" || return 0; sleep 0.1; done
  kill -KILL "$1"
}
# Stops the service this run started, and any the stand-in started.
cleanup() {
  local pid
  for pid in $service_pid $(cat "${ZV_STARTED_PIDS:-/dev/null}" 2>/dev/null); do stop_by_pid "$pid"; done
  if known zizuvavizav || known zizuvavizav-dev; then dpkg --purge zizuvavizav-dev zizuvavizav >/dev/null || true; fi
}
trap cleanup EXIT

echo "== install"
dpkg -i "$runtime" "$sdk"
check "both packages installed" installed zizuvavizav
check "the SDK installed" installed zizuvavizav-dev
check "the unit is in $unit_file" test -f "$unit_file"
# deb-systemd-helper's own query answers only maintainer scripts: its state
# file is what it reads.
check "the unit is registered with deb-systemd-helper" test -f "$helper_state/$unit.dsh-also"
check "the unit is not enabled (systemctl is-enabled: disabled)" \
  test "$(systemctl is-enabled "$unit" 2>&1)" = disabled
check "no wants link for the unit" test ! -e "/etc/systemd/system/multi-user.target.wants/$unit"
check "the service was not started: no PID file" test ! -e "$pid_file"
if [ -n "$log" ]; then
  check "deb-systemd-invoke asked whether it is enabled" grep -qE "^--system is-enabled -- $unit$" "$log"
  check "nothing asked the service manager to start it" not asked start
else
  check "the service is not active" not systemctl --quiet is-active "$unit"
fi

echo "== remove while the service runs"
# Started here, unless installing did that already (which fails above).
[ -s "$pid_file" ] && alive "$(cat "$pid_file")" || systemctl start "$unit"
[ -s "$pid_file" ] && service_pid=$(cat "$pid_file")
check "the service runs (PID ${service_pid:-none})" alive "$service_pid"
check "and is the installed core" test "$(readlink "/proc/$service_pid/exe" 2>/dev/null)" = "$core"
dpkg -r zizuvavizav-dev zizuvavizav
[ -n "$log" ] && check "removal asked the service manager to stop it" asked stop
for _ in $(seq 300); do alive "$service_pid" || break; sleep 0.1; done
check "the service no longer runs" not alive "$service_pid"
check "the unit is gone" test ! -e "$unit_file"
check "the core is gone" test ! -e "$core"
check "the SDK is gone" test ! -e /usr/include/zizuvavizav_plugin.h

echo "== purge"
# What a crash leaves behind.
echo 999999 >"$pid_file"
dpkg --purge zizuvavizav
check "the packages are gone" not known zizuvavizav
check "the SDK's package is gone" not known zizuvavizav-dev
check "deb-systemd-helper's state for the unit is gone (no longer registered)" test -z "$(find "$helper_state" /var/lib/systemd/deb-systemd-helper-masked -name "$unit*" 2>/dev/null)"
check "the core's folder is gone" test ! -e /usr/lib/zizuvavizav
check "the plugins' configuration folder is gone" test ! -e /etc/zizuvavizav
check "the stale PID file is gone" test ! -e "$pid_file"

echo
if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
