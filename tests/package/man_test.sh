#!/usr/bin/env bash
# Renders the man pages as configured by the build, as man(1) shows them to a user, and fails on
# any warning of groff's (a macro's argument lost, a line too long to break, an unknown escape);
# the package test reads the installed pages the same way, slowly.
#   man_test.sh PAGE...
set -uo pipefail
failures=0
for page in "$@"; do
    [ -s "$page" ] || { echo "FAIL: no man page $page" >&2; failures=$((failures + 1)); continue; }
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        echo "FAIL: $page renders with warnings: $warnings" >&2
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ] || exit 1
echo "man pages pass"
