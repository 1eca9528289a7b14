#!/usr/bin/env bash
# Checks the feeder's service unit as systemd reads it: systemd-analyze verify with no complaint
# (an unknown or misspelt setting is only warned about, so any output fails), its exposure as
# systemd-analyze security rates it, so that a hardening line lost shows, and that it waits for the
# feeder's READY=1 and its keep-alives.
#   unit_test.sh UNIT_FILE QUARVEL_FEED_BINARY
set -uo pipefail
unit="${1:?unit file}"
binary="${2:?quarvel-feed binary}"
# The highest exposure allowed, in tenths as systemd-analyze takes it (0 = nothing exposed,
# 100 = unprotected); the unit gives up only the network and the dialout group.
max_exposure=19

work=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-unit.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# An instance of the template, running the program just built.
instance="$work/quarvel-feed@rig.service"
sed "s|/usr/bin/quarvel-feed|$binary|" "$unit" >"$instance"
grep -q "^ExecStart=$binary " "$instance" || fail "the unit does not start /usr/bin/quarvel-feed"

out=$(systemd-analyze verify --man=no "$instance" 2>&1)
status=$?
[ "$status" -eq 0 ] && [ -z "$out" ] || fail "systemd-analyze verify (status $status):
$out"

out=$(systemd-analyze security --offline=yes --threshold="$max_exposure" "$instance" 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "exposure above $max_exposure tenths:
$(tail -n 3 <<<"$out")"
echo "$(grep -o 'Overall exposure level.*' <<<"$out")"

# StateDirectory= gives --record the instance's one writable folder that outlives a run.
for setting in Type=notify NotifyAccess=main DynamicUser=yes SupplementaryGroups=dialout ProtectSystem=strict \
    NoNewPrivileges=yes PrivateTmp=yes 'RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX' \
    'StateDirectory=quarvel-feed/%i'; do
    grep -qx "$setting" "$unit" || fail "the unit lacks $setting"
done
# A reload checks the file with the same arguments as the start before it signals the feeder.
start_args=$(sed -n 's|^ExecStart=/usr/bin/quarvel-feed ||p' "$unit")
grep -qxF "ExecReload=/usr/bin/quarvel-feed --check $start_args" "$unit" ||
    fail "the unit's reload does not check the options ExecStart gives"
grep -qxF "ExecReload=/bin/sh -c 'kill -USR1 \"\$MAINPID\"'" "$unit" ||
    fail "the unit's reload does not send SIGUSR1 to the feeder"
# A hung event loop is restarted only when the manager asks for keep-alives.
grep -qE '^WatchdogSec=[1-9][0-9]*s?$' "$unit" || fail "the unit sets no WatchdogSec="

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "unit passes"
