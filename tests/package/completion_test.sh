#!/usr/bin/env bash
# Sources quarvel-feed's bash completion as bash-completion would and checks what it offers:
# the long options of the program's own --help, the fixed values, the faults, the files, the
# serial devices, and nothing but a value after an option that takes one.
#   completion_test.sh COMPLETION_FILE QUARVEL_FEED_BINARY
set -uo pipefail
completion="${1:?completion file}"
binary="${2:?quarvel-feed binary}"

# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion || { echo "FAIL: no bash-completion" >&2; exit 1; }
# shellcheck disable=SC1090
source "$completion"
PATH="$(dirname "$binary"):$PATH"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Completes LINE (the cursor at its end) and prints the offers sorted, one a line.
offers() {
    local line="$1"
    COMP_LINE="$line"
    COMP_POINT=${#line}
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _quarvel_feed quarvel-feed "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort
}

expect() {
    local name="$1" line="$2" want="$3" got
    got=$(offers "$line")
    [ "$got" = "$(printf '%s' "$want" | sort)" ] || fail "$name: '$line' offers
$got
expected
$want"
}

[ "$(complete -p quarvel-feed 2>/dev/null)" = "complete -F _quarvel_feed quarvel-feed" ] ||
    fail "quarvel-feed has no completion registered"

expect "frames" "quarvel-feed --frame " $'proa\nnorte\neste'
expect "frame by prefix" "quarvel-feed -x 3 --frame n" "norte"
expect "parities" "quarvel-feed --serial /dev/null --parity " $'none\nodd\neven\nmark\nspace'
expect "parity by prefix" "quarvel-feed --parity s" "space"
expect "stop bits" "quarvel-feed --stop-bits " $'1\n1.5\n2'
expect "an option by prefix" "quarvel-feed --fr" "--frame"
expect "no file names for a number" "quarvel-feed --interval " ""
expect "the flags take no value" "quarvel-feed -q --str" "--strict"
expect "-v is verbose, not the version" "quarvel-feed -v --verb" "--verbose"
expect "a plain log's own epochs" "quarvel-feed --replay field.nmea --epo" "--epochs"
expect "no pace" "quarvel-feed --start-time 120000 --count 9 --no-p" "--no-pace"

# Every long option of --help is offered after "--", and nothing else.
from_help=$("$binary" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u)
[ -n "$from_help" ] || fail "$binary --help names no long option"
offered=$(offers "quarvel-feed --" | sort -u)
[ "$offered" = "$from_help" ] || fail "long options offered differ from --help:
$(diff <(echo "$from_help") <(echo "$offered"))"

# The serial devices: those of the kinds the port map knows, under a directory of our own.
devices=$(mktemp -d)
trap 'rm -rf "$devices"' EXIT
touch "$devices"/{ttyS0,ttyS1,ttyUSB0,ttyACM3,ttyAMA0,rfcomm0,tty1,ttyprintk,null,console}
listed=$(_quarvel_feed_devices "$devices" | sed "s|^$devices/||" | sort)
[ "$listed" = "$(printf '%s\n' rfcomm0 ttyACM3 ttyAMA0 ttyS0 ttyS1 ttyUSB0)" ] ||
    fail "serial devices under a test directory are
$listed"

# On this machine's /dev: only such devices, each of them, filtered by what is typed.
want=$(_quarvel_feed_devices | sort)
got=$(offers "quarvel-feed --serial /dev/tty")
if [ -n "$want" ]; then
    [ "$got" = "$want" ] || fail "--serial offers
$got
expected this machine's serial devices
$want"
fi
# A log to replay and a recording are files.
touch "$devices/field.nmea"
expect "a log to replay" "quarvel-feed --replay $devices/field.n" "$devices/field.nmea"
expect "a recording" "quarvel-feed --no-pace --record $devices/field.n" "$devices/field.nmea"
# A path no device matches is completed as a file.
mkdir -p "$devices/by-id" && touch "$devices/by-id/usb-FTDI-port0"
expect "a path that is not a device" "quarvel-feed --serial $devices/by-id/usb" "$devices/by-id/usb-FTDI-port0"
# The control port's files: the token, the certificate and the key.
for option in --control-token --control-cert --control-key; do
    expect "$option is a file" "quarvel-feed --control 0 $option $devices/by-id/usb" \
        "$devices/by-id/usb-FTDI-port0"
done
# A pseudo-terminal's link: the prefix, then a path (readline replaces only what follows the colon).
expect "the pty prefix" "quarvel-feed --serial pt" "pty:"
expect "a pty link's path" "quarvel-feed --serial pty:$devices/by-id/usb" "$devices/by-id/usb-FTDI-port0"
expect "the far end's group" "quarvel-feed --serial pty:/tmp/q --pty-group dialou" "dialout"

# A replayed log is a file, and what to do with its bad lines an option.
touch "$devices/field.nmea"
expect "a log to replay" "quarvel-feed --replay $devices/fie" "$devices/field.nmea"
expect "skipping its bad lines" "quarvel-feed --replay $devices/field.nmea --sk" "--skip-bad"

# Faults: an output or a kind, then the kinds that output takes (a connection's only over TCP);
# jitter moves every output's departures, so no output names it.
expect "the outputs and kinds of a fault" "quarvel-feed --fault " \
    $'serial/\ntcp/\nudp/\nstdout/\nchecksum\ntruncate\ngarble\ndrop\nduplicate\nnocr\nnoise\nsilence:\njitter:'
expect "a kind by prefix" "quarvel-feed --stdout --fault du" "duplicate"
expect "a kind that takes a value" "quarvel-feed --fault sil" "silence:"
expect "an output by prefix" "quarvel-feed --fault st" "stdout/"
expect "the kinds of TCP" "quarvel-feed --fault tcp/" \
    $'tcp/checksum\ntcp/truncate\ntcp/garble\ntcp/drop\ntcp/duplicate\ntcp/nocr\ntcp/noise\ntcp/silence:\ntcp/reset\ntcp/close'
expect "a connection's fault by prefix" "quarvel-feed --fault tcp/re" "tcp/reset"
expect "no connections over UDP" "quarvel-feed --fault udp/re" ""
expect "no such output" "quarvel-feed --fault bogus/" ""
expect "a value is typed" "quarvel-feed --fault checksum:" ""
# Options files, tracks and the serial options, whatever else the line holds.
expect "an options file" "quarvel-feed --stdout --options-file $devices/field.n" "$devices/field.nmea"
expect "a track" "quarvel-feed --track $devices/fie" "$devices/field.nmea"
expect "a frame after a track" "quarvel-feed --track $devices/field.nmea --frame e" "este"

# After every option that takes a value (those of --help with one), the next word is that value,
# even one starting with "-" (a negative number, "-" for standard input): no option is offered.
valued=$("$binary" --help | grep -oE -- '(^|[ ,])--?[a-zA-Z][a-z-]* <' | grep -oE -- '--?[a-zA-Z][a-z-]*' | sort -u)
[ "$(wc -l <<<"$valued")" -gt 20 ] || fail "too few options with a value in --help: $valued"
for option in $valued; do
    got=$(cd "$devices" && offers "quarvel-feed $option -")
    grep -q -- '^--' <<<"$got" && fail "after $option, options are offered for its value:
$got"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "completion passes"
