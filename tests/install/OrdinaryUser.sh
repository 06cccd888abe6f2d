#!/usr/bin/env bash
# An ordinary user of an installed Zel: installs BUILD into a private prefix, then, as a user who
# may not write the machine's configuration (root's tests run it as nobody), on a session bus of
# that user's own whose services are the prefix's:
#   - a running `zel -Automation` registers itself for its user, and `zeltool call` reaches it;
#   - a client that asks the bus for org.zel.Document gets the prefix's zel started (activation).
# Usage: OrdinaryUser.sh BUILD_DIR. Exit status 0 when every step held.
set -euo pipefail
build="$1"
work="$(mktemp -d /tmp/zel-ordinary-user.XXXXXX)"
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "ordinary user: $*" >&2
  exit 1
}

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"

# The machine's configuration, written by its administrator (this test's user) where the ordinary
# user may read it but not write it.
machine="$work/etc"
mkdir -m 0755 "$machine"
env -u DISPLAY -u WAYLAND_DISPLAY ZEL_MACHINE_REGISTRY_DIR="$machine" "$prefix/bin/obconfig" --port None \
  --serial 0 >/dev/null || fail "obconfig could not configure the machine"
# Written once; from now on not even its owner may change it, so that the test holds when it is
# not run by root as well.
chmod 0555 "$machine"

home="$work/home"
mkdir -m 0700 -p "$home" "$home/run"
as=()
if [ "$(id -u)" = 0 ]; then
  chown -R nobody:nogroup "$home"
  as=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
# The user's own environment: no registry folder shared with the tests, no display. Each run
# is one process (setpriv and env replace themselves), so its id is the program's.
user_env=(env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config"
  XDG_RUNTIME_DIR="$home/run" ZEL_MACHINE_REGISTRY_DIR="$machine" LANG=C.UTF-8)
run_as_user() {
  "${as[@]}" "${user_env[@]}" ${DBUS_SESSION_BUS_ADDRESS:+DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"} "$@"
}

cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>/usr/share/dbus-1/session.conf</include>
  <servicedir>$prefix/share/dbus-1/services</servicedir>
</busconfig>
EOF
mapfile -t bus < <(run_as_user dbus-daemon --config-file="$work/bus.conf" --fork \
  --print-address=1 --print-pid=1)
[ "${#bus[@]}" -ge 2 ] || fail "cannot start the user's session bus"
pids+=("${bus[1]}")
export DBUS_SESSION_BUS_ADDRESS="${bus[0]}"

# A server started by the user registers for the user, and zeltool finds it there.
"${as[@]}" "${user_env[@]}" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" \
  "$prefix/bin/zel" -Automation >"$work/zel.out" 2>"$work/zel.err" &
pids+=("$!")
for _ in $(seq 100); do
  grep -q '^ready' "$work/zel.out" 2>/dev/null && break
  sleep 0.1
done
grep -q '^ready' "$work/zel.out" || fail "zel -Automation did not get ready: $(cat "$work/zel.err")"
said="$(run_as_user "$prefix/bin/zeltool" call GetNumPositions 2>&1)" ||
  fail "zeltool call did not reach the running zel: $said"
[ "$said" = "0" ] || fail "zeltool call GetNumPositions said \"$said\""
grep -q "Zel.Document" "$home/.config/zel/user.hive" ||
  fail "zel did not register in the user's hive: $(cat "$work/zel.err")"
kill "${pids[-1]}"
wait "${pids[-1]}" 2>/dev/null || true
unset 'pids[-1]'

# Nobody serves the name now: the bus starts the prefix's zel for a client that asks for it.
said="$(run_as_user dbus-send --session --print-reply=literal --dest=org.zel.Document \
  /org/zel/Document org.zel.Document.GetNumPositions 2>&1)" ||
  fail "the bus did not start zel from the prefix: $said"
echo "$said" | grep -q "int32 0\|^ *0$" || fail "the activated zel answered \"$said\""
# The bus started it, so the bus tells its process; it is ended with the test.
activated="$(run_as_user dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus \
  /org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID string:org.zel.Document |
  awk '{print $NF}')" || true
[ -n "$activated" ] && pids+=("$activated")
echo "ordinary user: zeltool reached the user's server, and activation started the prefix's zel"
