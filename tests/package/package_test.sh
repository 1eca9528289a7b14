#!/usr/bin/env bash
# Builds the Debian packages from the source tree the way a user would (scripts/package), twice in
# two scratch copies, and checks that the builds agree byte for byte. Then checks what installing
# them gives: the package metadata and dependencies, lintian, the file lists, the desktop entry,
# the AppStream metainfo and the man pages (unpacked on this machine), and, installed with apt
# into a clean Debian root, the feeder without any of the desktop, its service unit, and the
# panel showing its window under an X server of its own.
#   package_test.sh SOURCE_DIR
# Needs root (debootstrap, chroot). The clean root is made once and kept under
# SOURCE_DIR/build/package-root; apt in it reaches the Debian archive.
set -uo pipefail
src="${1:?source tree}"
if [ "$(id -u)" -ne 0 ]; then
    sudo -n true 2>/dev/null || { echo "FAIL: the package test needs root (or sudo) for debootstrap and chroot" >&2; exit 1; }
    exec sudo -n bash "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-package.XXXXXX")
started=()
cleanup() {
    local pid
    for pid in "${started[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${started[@]}"; do wait "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
die() { echo "FAIL: $*" >&2; exit 1; }

# Polls CONDITION (a command) every 0.1 s until it succeeds or SECONDS pass.
wait_for() {
    local seconds="$1"; shift
    local i
    for ((i = 0; i < seconds * 10; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# --- two builds, byte for byte the same ---------------------------------------------
# Different paths on purpose: the build path must not reach the packages.
for copy in a b; do
    if ! "$src/scripts/package" "$work/$copy" >"$work/package-$copy.log" 2>&1; then
        cat "$work/package-$copy.log" >&2
        die "scripts/package failed"
    fi
done
mapfile -t debs < <(tail -n 2 "$work/package-a.log")
deb_panel="${debs[0]:-}" deb_feed="${debs[1]:-}"
[ -f "$deb_panel" ] && [ -f "$deb_feed" ] ||
    die "scripts/package did not end with the paths of two .debs: ${debs[*]}"

built_a=$(cd "$work/a" && ls -- *.deb | sort)
built_b=$(cd "$work/b" && ls -- *.deb | sort)
[ "$built_a" = "$built_b" ] || fail "the two builds made different packages: $built_a / $built_b"
for deb in $built_a; do
    cmp -s "$work/a/$deb" "$work/b/$deb" || fail "$deb differs between two builds of the same source"
done

# --- package metadata ----------------------------------------------------------------
version=$(sed -n 's/^project(quarvel VERSION \([0-9][0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || die "no VERSION in the top-level project()"
changelog_version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
[ "$changelog_version" = "$version" ] ||
    fail "debian/changelog's newest entry is $changelog_version, project() says $version"
arch=$(dpkg --print-architecture)
expected_debs=$(printf '%s\n' quarvel quarvel-dbgsym quarvel-feed quarvel-feed-dbgsym |
    sed "s/\$/_${version}_${arch}.deb/" | sort)
[ "$built_a" = "$expected_debs" ] || fail "built packages are
$built_a
expected
$expected_debs"

# Every entry of a Depends line must be met on this Debian, or apt would refuse the package.
check_satisfiable() {
    local depends="$1" dep name have op need
    while IFS= read -r dep; do
        [ -z "$dep" ] && continue
        name=${dep%% *}
        have=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null || true)
        if [ -z "$have" ]; then
            # A virtual package (qt6-websockets-abi): the version an installed package provides.
            have=$(dpkg-query -W -f='${Provides}\n' 2>/dev/null | tr ',' '\n' |
                sed -n "s/^ *$name (= \(.*\))\$/\1/p" | head -n 1)
        fi
        if [ -z "$have" ]; then
            apt-cache show "$name" >/dev/null 2>&1 || fail "dependency $name is unknown to apt"
            continue
        fi
        if [[ "$dep" =~ \((\>=|\<=|\>\>|\<\<|=)\ ([^\)]+)\) ]]; then
            op=${BASH_REMATCH[1]} need=${BASH_REMATCH[2]}
            case "$op" in '>=') op=ge ;; '<=') op=le ;; '>>') op=gt ;; '<<') op=lt ;; '=') op=eq ;; esac
            dpkg --compare-versions "$have" "$op" "$need" || fail "dependency '$dep' not met by $name $have"
        fi
    done < <(tr ',' '\n' <<<"$depends" | sed 's/^ *//')
}
has_dep() { grep -Eq "(^|, )$2( |,|$)" <<<"$1"; }

for deb in "$deb_panel" "$deb_feed"; do
    for f in Maintainer Section Description Installed-Size; do
        [ -n "$(dpkg-deb -f "$deb" "$f")" ] || fail "$(basename "$deb"): control field $f is empty"
    done
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$(basename "$deb"): Version is not $version"
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$(basename "$deb"): Architecture is not $arch"
    check_satisfiable "$(dpkg-deb -f "$deb" Depends)"
done
[ "$(dpkg-deb -f "$deb_panel" Package)" = quarvel ] || fail "the first package is not quarvel"
[ "$(dpkg-deb -f "$deb_feed" Package)" = quarvel-feed ] || fail "the second package is not quarvel-feed"

panel_depends=$(dpkg-deb -f "$deb_panel" Depends)
# The face and the platform plugin come with no library link, so they are declared by hand.
for lib in libqt6widgets6 libqt6core6 libc6 fonts-liberation2 qt6-qpa-plugins; do
    has_dep "$panel_depends" "$lib" || fail "quarvel's Depends lacks $lib: '$panel_depends'"
done
has_dep "$(dpkg-deb -f "$deb_panel" Recommends)" quarvel-feed || fail "quarvel does not recommend quarvel-feed"
feed_depends=$(dpkg-deb -f "$deb_feed" Depends)
for lib in libqt6core6 libc6 libsystemd0; do
    has_dep "$feed_depends" "$lib" || fail "quarvel-feed's Depends lacks $lib: '$feed_depends'"
done
for lib in libqt6gui6 libqt6widgets6 fonts-liberation2 qt6-qpa-plugins; do
    has_dep "$feed_depends" "$lib" && fail "quarvel-feed depends on $lib, a part of the desktop: '$feed_depends'"
done

# --- lintian -------------------------------------------------------------------------
# No error and no warning; of the informational tags, those that show a binary built or
# stripped otherwise than Debian builds its own.
lintian_out=$(cd "$work/a" && lintian -I --tag-display-limit 0 -- *.deb 2>&1 | grep -v 'running with root privileges')
bad_tags=$(grep -E '^[EW]: |^I: [^ ]+ (hardening-|binary-has-unneeded-section|unstripped-binary)' <<<"$lintian_out")
[ -z "$bad_tags" ] || fail "lintian reports:
$bad_tags"

# --- installed files -------------------------------------------------------------------
files_of() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort; }
app_id=io.github.quarvel.quarvel
want_panel=$(printf '%s\n' usr/bin/quarvel \
    "usr/share/applications/$app_id.desktop" "usr/share/metainfo/$app_id.metainfo.xml" \
    "usr/share/icons/hicolor/scalable/apps/$app_id.svg" usr/share/man/man1/quarvel.1.gz \
    usr/share/doc/quarvel/copyright usr/share/doc/quarvel/changelog.gz | sort)
want_feed=$(printf '%s\n' usr/bin/quarvel-feed usr/share/man/man1/quarvel-feed.1.gz \
    usr/share/doc/quarvel-feed/copyright usr/share/doc/quarvel-feed/changelog.gz \
    usr/share/doc/quarvel-feed/examples/feed-example.conf \
    usr/share/bash-completion/completions/quarvel-feed lib/systemd/system/quarvel-feed@.service | sort)
[ "$(files_of "$deb_panel")" = "$want_panel" ] || fail "quarvel's files differ from the expected list:
$(diff <(echo "$want_panel") <(files_of "$deb_panel"))"
[ "$(files_of "$deb_feed")" = "$want_feed" ] || fail "quarvel-feed's files differ from the expected list:
$(diff <(echo "$want_feed") <(files_of "$deb_feed"))"

# The detached debugging symbols are those of the shipped programs.
for pair in "$deb_panel:usr/bin/quarvel" "$deb_feed:usr/bin/quarvel-feed"; do
    deb=${pair%%:*} program=${pair#*:}
    dpkg -x "$deb" "$work/unpacked-$(basename "$program")"
    build_id=$(readelf -n "$work/unpacked-$(basename "$program")/$program" | sed -n 's/.*Build ID: //p')
    dbgsym=${deb/_${version}_/-dbgsym_${version}_}
    listing=$(dpkg-deb -c "$dbgsym")
    grep -q "usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug" <<<"$listing" ||
        fail "$(basename "$dbgsym") has no symbols for $program (build id '$build_id')"
done

root="$work/root"
dpkg -x "$deb_panel" "$root" && dpkg -x "$deb_feed" "$root" || die "dpkg -x failed"
bin="$root/usr/bin/quarvel"
file -b "$bin" | grep -q '^ELF .* executable' || fail "usr/bin/quarvel is not an ELF executable: $(file -b "$bin")"
for program in quarvel quarvel-feed; do
    runpath=$(readelf -d "$root/usr/bin/$program" | grep -E 'RPATH|RUNPATH')
    [ -z "$runpath" ] || fail "installed $program keeps a build-tree search path: $runpath"
done

# --- desktop entry, metainfo, icon ---------------------------------------------------------
desktop="$root/usr/share/applications/$app_id.desktop"
metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the desktop entry"
appstreamcli validate --pedantic --no-net "$metainfo" || fail "appstreamcli rejects the metainfo"
# validate-tree also checks that the metainfo's launchable names an installed desktop file.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli rejects the installed tree"

exec_cmd=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$root/usr/bin/$exec_cmd" ] || fail "desktop Exec '$exec_cmd' is not an installed program"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] ||
    fail "desktop Icon '$icon' has no scalable icon in hicolor"
xmllint --noout "$root/usr/share/icons/hicolor/scalable/apps/$app_id.svg" || fail "icon is not well-formed SVG"
release=$(xmllint --xpath 'string(//releases/release[1]/@version)' "$metainfo")
[ "$release" = "$version" ] || fail "metainfo release is '$release', project says $version"

# --- licence and changelog -------------------------------------------------------------------
for package in quarvel quarvel-feed; do
    doc="$root/usr/share/doc/$package"
    grep -q '^License: MIT$' "$doc/copyright" || fail "$package's copyright file does not name the MIT licence"
    installed_version=$(zcat "$doc/changelog.gz" | sed -n '1s/^quarvel (\([^)]*\)).*/\1/p')
    [ "$installed_version" = "$version" ] ||
        fail "$package's changelog's newest entry is '$installed_version', project says $version"
done

# --- man pages ---------------------------------------------------------------------------------
render() { LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$1" 2>/dev/null; }
for page in quarvel quarvel-feed; do
    file="$root/usr/share/man/man1/$page.1.gz"
    gzip -t "$file" || fail "$page's man page is not valid gzip"
    lexgrog "$file" >/dev/null || fail "$page's man page has no NAME section that whatis can read"
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$file" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page's man page renders with warnings: $warnings"
done
# groff breaks a macro's arguments at spaces and ends an item's indent at an example's end: the
# JSON answer must read as the API sends it, and --record's closing words stay in its item.
rendered_feed=$(render "$root/usr/share/man/man1/quarvel-feed.1.gz")
grep -q '"reason":"one of proa, norte, este"' <<<"$rendered_feed" ||
    fail "quarvel-feed's man page loses the spaces of its JSON example"
grep -q '^              Each line is written with one' <<<"$rendered_feed" ||
    fail "quarvel-feed's man page lets the paragraph after --record's example out of its indent"
rendered=$(render "$root/usr/share/man/man1/quarvel.1.gz")
for word in INTERVAL QUARVEL_SERIALCOMM 4099 "EXIT STATUS" SENTENCE; do
    grep -q "$word" <<<"$rendered" || fail "quarvel's man page does not mention $word"
done
# Integrators copy the worked example into their parsers' tests: it must be a sentence whose
# checksum is right, as a user would copy it from the terminal.
example=$(grep -o '\$PXTQSSB,[^ ]*\*[0-9A-F][0-9A-F]' <<<"$rendered" | head -n 1)
if [ -z "$example" ]; then
    fail "man page shows no example sentence"
else
    body=${example#\$}
    body=${body%\**}
    sum=0
    for ((i = 0; i < ${#body}; i++)); do
        sum=$((sum ^ $(printf '%d' "'${body:i:1}")))
    done
    [ "$(printf '%02X' "$sum")" = "${example##*\*}" ] ||
        fail "man page example '$example' has a wrong checksum (XOR is $(printf '%02X' "$sum"))"
fi
feed_rendered=$(render "$root/usr/share/man/man1/quarvel-feed.1.gz")
for word in --interval --serial --udp --track --options-file quarvel-feed@ "EXIT STATUS" EXAMPLES; do
    grep -q -- "$word" <<<"$feed_rendered" || fail "quarvel-feed's man page does not mention $word"
done

# --- a clean Debian root -------------------------------------------------------------------------
# debootstrap's minimal root, made once and kept as a tar file; each run unpacks a fresh copy.
cache="$src/build/package-root"
base="$cache/bookworm-minbase.tar"
mkdir -p "$cache/archives"
(
    flock 9
    if [ ! -f "$base" ]; then
        rm -rf "$cache/tmp-root"
        debootstrap --variant=minbase bookworm "$cache/tmp-root" http://deb.debian.org/debian \
            >"$cache/debootstrap.log" 2>&1 || { tail -n 20 "$cache/debootstrap.log" >&2; exit 1; }
        tar -C "$cache/tmp-root" -cf "$base.part" . && mv "$base.part" "$base" && rm -rf "$cache/tmp-root"
    fi
) 9>"$cache/lock" || die "debootstrap could not make a clean root"

chroot_dir="$work/chroot"
mkdir -p "$chroot_dir" && tar -C "$chroot_dir" -xf "$base" || die "could not unpack the clean root"
cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf" 2>/dev/null
# A Debian system as installed: its updates too, which the libraries built against may need.
cat >"$chroot_dir/etc/apt/sources.list" <<SOURCES
deb http://deb.debian.org/debian bookworm main
deb http://deb.debian.org/debian bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
SOURCES
mkdir -p "$chroot_dir/debs" && cp "$deb_panel" "$deb_feed" "$chroot_dir/debs/"
# Downloaded packages are kept between runs, so only the first run fetches Qt.
cp "$cache/archives/"*.deb "$chroot_dir/var/cache/apt/archives/" 2>/dev/null
in_root() { chroot "$chroot_dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
apt_in_root() { in_root env DEBIAN_FRONTEND=noninteractive apt-get -q "$@"; }
apt_in_root update >"$work/apt-update.log" 2>&1 || { cat "$work/apt-update.log" >&2; die "apt-get update failed in the clean root"; }

feed_name=/debs/$(basename "$deb_feed")
panel_name=/debs/$(basename "$deb_panel")
# What apt would bring, without Recommends and with them (its default).
footprint() {
    local plan count size
    plan=$(apt_in_root install --simulate "$@" 2>&1)
    count=$(grep -c '^Inst ' <<<"$plan")
    size=$(apt_in_root install --assume-no "$@" 2>&1 | sed -n 's/^After this operation, \(.*\) of additional disk space will be used\./\1/p')
    echo "$count packages, $size"
}
feed_plan=$(apt_in_root install --simulate --no-install-recommends "$feed_name" 2>&1)
grep -q '^Inst quarvel-feed ' <<<"$feed_plan" || fail "apt would not install quarvel-feed:
$feed_plan"
grep -Eq '^Inst (libqt6gui6|libqt6widgets6|qt6-qpa-plugins) ' <<<"$feed_plan" &&
    fail "installing quarvel-feed alone brings a part of the desktop:
$(grep '^Inst ' <<<"$feed_plan")"
echo "footprint of quarvel-feed alone: $(footprint --no-install-recommends "$feed_name") without Recommends;" \
    "$(footprint "$feed_name") with them"
echo "footprint of both: $(footprint --no-install-recommends "$panel_name" "$feed_name") without Recommends;" \
    "$(footprint "$panel_name" "$feed_name") with them"
for deb in "$deb_panel" "$deb_feed"; do
    echo "$(dpkg-deb -f "$deb" Package): Installed-Size $(dpkg-deb -f "$deb" Installed-Size) KiB"
done

# --- the feeder, alone in the clean root ---------------------------------------------------------
apt_in_root install -y --no-install-recommends "$feed_name" >"$work/apt-feed.log" 2>&1 ||
    { cat "$work/apt-feed.log" >&2; die "apt could not install quarvel-feed in the clean root"; }
gui_libs=$(find "$chroot_dir/usr/lib" -name 'libQt6Gui*' -o -name 'libQt6Widgets*')
[ -z "$gui_libs" ] || fail "installing quarvel-feed alone brought $gui_libs"
in_root ldd /usr/bin/quarvel-feed | grep -E 'not found|libQt6Gui|libQt6Widgets' &&
    fail "installed quarvel-feed misses libraries or links the desktop's"

feed_version=$(in_root quarvel-feed --version)
[ "$feed_version" = "quarvel-feed $version" ] || fail "quarvel-feed --version says '$feed_version'"
sentence=$(in_root quarvel-feed --count 1 --no-tcp --stdout -x 1 | tr -d '\r')
grep -Eq '^\$PXTQSSB,[0-9]{6}\.[0-9]{2},B31,A,ExD,C,H,F,1\.00,0\.00,0\.00,8\.42,N,,\*[0-9A-F]{2}$' <<<"$sentence" ||
    fail "installed quarvel-feed sent '$sentence'"
# The shipped example is a working options file; the command line adds to it.
example_conf=/usr/share/doc/quarvel-feed/examples/feed-example.conf
sentence=$(in_root quarvel-feed --options-file "$example_conf" --tcp 127.0.0.1:0 --count 1 --stdout 2>/dev/null | tr -d '\r')
grep -Eq '^\$PXTQSSB,[0-9]{6}\.[0-9]{2},B31,A,ExD,C,N,F,' <<<"$sentence" ||
    fail "quarvel-feed with the example options sent '$sentence'"
printf 'interval 500\nframe sur\n' >"$chroot_dir/tmp/bad.conf"
error=$(in_root quarvel-feed --options-file /tmp/bad.conf --no-tcp --count 1 2>&1 >/dev/null)
status=$?
[ "$status" -eq 2 ] && grep -q "^quarvel-feed: '/tmp/bad.conf':2: --frame 'sur'" <<<"$error" ||
    fail "a bad options file ended with status $status and said '$error'"
# The token as systemd's LoadCredential= hands it over: a 0400 file in the folder the
# environment names, which the options file refers to.
mkdir -p "$chroot_dir/tmp/credentials"
printf 'a-token-of-the-service\n' >"$chroot_dir/tmp/credentials/control-token"
chmod 0400 "$chroot_dir/tmp/credentials/control-token"
printf 'control 127.0.0.1:0\ncontrol-token ${CREDENTIALS_DIRECTORY}/control-token\n' \
    >"$chroot_dir/tmp/credential.conf"
error=$(in_root CREDENTIALS_DIRECTORY=/tmp/credentials quarvel-feed \
    --options-file /tmp/credential.conf --no-tcp --stdout --count 1 2>&1 >/dev/null)
status=$?
[ "$status" -eq 0 ] && grep -q 'ready: .*control http://127\.0\.0\.1:' <<<"$error" ||
    fail "the token named through \$CREDENTIALS_DIRECTORY ended with status $status and said '$error'"
error=$(in_root quarvel-feed --options-file /tmp/credential.conf --no-tcp --stdout --count 1 2>&1 >/dev/null)
status=$?
[ "$status" -eq 2 ] && grep -q 'CREDENTIALS_DIRECTORY' <<<"$error" ||
    fail "a token named through an unset \$CREDENTIALS_DIRECTORY ended with status $status and said '$error'"

unit="$chroot_dir/lib/systemd/system/quarvel-feed@.service"
[ -f "$unit" ] || fail "the service unit is not installed"
grep -q '^ExecStart=/usr/bin/quarvel-feed --options-file /etc/quarvel/feed/%i.conf$' "$unit" ||
    fail "the unit does not read /etc/quarvel/feed/NAME.conf"
[ -d "$chroot_dir/etc/quarvel/feed" ] || fail "/etc/quarvel/feed is not made"
enabled=$(find "$chroot_dir/etc/systemd/system" -name 'quarvel-feed*' 2>/dev/null)
[ -z "$enabled" ] || fail "installing enabled the template: $enabled"

# --- the panel in the clean root, under X -----------------------------------------------------------
apt_in_root install -y --no-install-recommends "$panel_name" >"$work/apt-panel.log" 2>&1 ||
    { cat "$work/apt-panel.log" >&2; die "apt could not install quarvel in the clean root"; }
cp -n "$chroot_dir/var/cache/apt/archives/"*.deb "$cache/archives/" 2>/dev/null
[ -z "$(in_root ldd /usr/bin/quarvel | grep 'not found')" ] || fail "installed quarvel misses libraries"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
started+=("$!")
wait_for 20 test -s "$work/display" || { cat "$work/xvfb.log" >&2; die "Xvfb did not start"; }
display=":$(head -n 1 "$work/display")"

DISPLAY="$display" openbox --sm-disable >"$work/openbox.log" 2>&1 &
started+=("$!")
wait_for 20 env DISPLAY="$display" wmctrl -m >/dev/null 2>&1 || die "openbox did not start"

# X clients reach the server through its abstract socket, which a chroot does not hide.
mkdir -p "$chroot_dir/tmp/xdg" "$chroot_dir/tmp/home" "$chroot_dir/tmp/ports" && chmod 700 "$chroot_dir/tmp/xdg"
chroot "$chroot_dir" env -i PATH=/usr/bin:/bin HOME=/tmp/home XDG_RUNTIME_DIR=/tmp/xdg LANG=C.UTF-8 \
    DISPLAY="$display" QT_QPA_PLATFORM=xcb QUARVEL_SERIALCOMM=/tmp/ports \
    /usr/bin/quarvel >"$work/quarvel.log" 2>&1 &
app=$!
started+=("$app")

wid=$(DISPLAY="$display" timeout 30 xdotool search --sync --onlyvisible --pid "$app" 2>/dev/null | head -n 1)
if [ -z "$wid" ]; then
    cat "$work/quarvel.log" >&2
    kill -0 "$app" 2>/dev/null || die "installed quarvel ended before showing a window (another instance running?)"
    die "installed quarvel showed no window"
fi
caption_has_name() { DISPLAY="$display" xdotool getwindowname "$wid" | grep -qix quarvel; }
wait_for 10 caption_has_name ||
    fail "window caption '$(DISPLAY="$display" xdotool getwindowname "$wid")' does not name Quarvel"

# Docks and task bars tie the window to its menu entry through WM_CLASS.
wm_class=$(DISPLAY="$display" xprop -id "$wid" WM_CLASS)
startup_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
grep -q "\"$startup_class\"" <<<"$wm_class" ||
    fail "window $wm_class does not match the desktop entry's StartupWMClass '$startup_class'"

listening() { ss -ltnpH 'sport = :4099' | grep -q "pid=$app,"; }
wait_for 10 listening || fail "installed quarvel does not listen on TCP 4099: $(ss -ltnpH 'sport = :4099')"

# Closing the window the way a desktop does ends the program with status 0.
DISPLAY="$display" wmctrl -i -c "$wid" || fail "wmctrl could not close the window"
app_ended() { ! kill -0 "$app" 2>/dev/null; }
if wait_for 20 app_ended; then
    wait "$app"
    status=$?
    [ "$status" -eq 0 ] || fail "quarvel ended with status $status after its window was closed"
else
    fail "quarvel did not end after its window was closed"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "packages $(basename "$deb_panel") and $(basename "$deb_feed") pass"
