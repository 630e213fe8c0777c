#!/usr/bin/env bash
# Runs a command inside a private D-Bus session whose Secret Service is a throw-away GNOME keyring,
# created and unlocked with a throw-away password in a temporary HOME. Tests of the agent key store
# talk to a real Secret Service this way and never touch the user's own keyring or session.
#   scripts/with_keyring.sh ctest --test-dir build-asan
#   scripts/with_keyring.sh build-asan/tests/velmora_app_tests --gtest_filter='Wallet*'
# Needs dbus-run-session, dbus-send and gnome-keyring-daemon (scripts/setup.sh installs them); works
# without a display and as root. The command's exit status is this script's.
set -euo pipefail
if [ $# -eq 0 ]; then echo "usage: $0 command [args...]" >&2; exit 2; fi

home=$(mktemp -d "${TMPDIR:-/tmp}/velmora-keyring-XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -p -m 700 "$home/run" "$home/.local/share" "$home/.config" "$home/.cache"
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/.local/share" \
  XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
# The tests refuse to store anything unless this names the private keyring's home.
export VELMORA_TEST_KEYRING="$home"

# Inside the session: start the keyring (its login collection created and unlocked with the
# throw-away password), wait until it owns the Secret Service name, run the command, stop the keyring.
inner='
printf "%s" "velmora-throwaway-$$" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring=$!
owned=false
for _ in $(seq 200); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
    owned=true; break
  fi
  sleep 0.05
done
if [ "$owned" != true ]; then echo "with_keyring: the keyring did not come up" >&2; kill "$keyring" 2>/dev/null; exit 1; fi
status=0
"$@" || status=$?
kill "$keyring" 2>/dev/null || true
wait "$keyring" 2>/dev/null || true
exit $status
'
# dbus-daemon complains on stderr when it may not raise its file limit; that is harmless.
dbus-run-session -- bash -c "$inner" with_keyring "$@" 2> >(grep -v --line-buffered 'Failed to set fd limit' >&2)
