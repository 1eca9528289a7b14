#!/usr/bin/env bash
# Installs the Debian packages Quarvel needs to build, run and test, when any is missing.
# Sourced by the other scripts; installs as root, or through sudo. What the program needs to build
# is debian/control's Build-Depends, installed from there; the list below is what the tests,
# benchmarks and tools around them need besides.
set -euo pipefail

quarvel_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

quarvel_packages=(
  build-essential dpkg-dev ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format
  xvfb xauth xdotool x11-utils openbox wmctrl socat netcat-openbsd
  chromium chromium-driver python3-selenium python3-prometheus-client
  locales fonts-dejavu-core fonts-liberation2 procps iproute2 faketime libfaketime
  desktop-file-utils appstream file lintian debootstrap systemd libxml2-utils man-db bash-completion
  openssl gpsd
)

quarvel_missing_packages() {
  local missing=()
  for p in "${quarvel_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  echo "${missing[@]:-}"
}

quarvel_install_deps() {
  local missing sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  missing=$(quarvel_missing_packages)
  if [ -n "$missing" ]; then
    echo "Installing: $missing" >&2
    $sudo apt-get update -qq
    # shellcheck disable=SC2086
    $sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
  fi
  # dpkg-dev, from the list above, judges Build-Depends as dpkg-buildpackage will.
  if ! dpkg-checkbuilddeps "$quarvel_root/debian/control" 2>/dev/null; then
    echo "Installing the build dependencies of debian/control" >&2
    [ -n "$missing" ] || $sudo apt-get update -qq
    $sudo apt-get build-dep -y -qq --no-install-recommends "$quarvel_root" >/dev/null
  fi
}
