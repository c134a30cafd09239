#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
# As root it runs apt-get; otherwise it prints the exact command and stops.
#   install-deps.sh         everything the test command needs
#   install-deps.sh build   only what building the native programs needs
set -euo pipefail
packages=(cmake g++ make libssl-dev libcurl4-openssl-dev pkg-config libncurses-dev)
if [ "${1:-all}" != build ]; then
  packages+=(libgtest-dev libgmock-dev libvterm-dev ncurses-term
             g++-mingw-w64-i686 binutils-mingw-w64-i686
             g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine32:i386 wine64
             xvfb xdotool imagemagick clang libclang-rt-14-dev llvm
             python3-pefile osslsigncode sbsigntool openssl lintian groff dpkg-dev zip unzip locales
             clang-format clang-tidy jq procps git
             debhelper devscripts dpkg-repack autopkgtest
             crossbuild-essential-i386 libssl-dev:i386 libcurl4-openssl-dev:i386 libgtest-dev:i386
             pkg-config:i386 libncurses-dev:i386)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
i386=yes
if [ "${1:-all}" != build ]; then
  dpkg --print-foreign-architectures | grep -qx i386 || i386=no
fi
# The tests' single-byte locale (a translation case shows its C1 controls),
# made from the locales package's sources when missing.
single_byte_locale() {
  [ "${1:-all}" != build ] || return 0
  locale -a 2>/dev/null | grep -qix 'en_US.iso88591' && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing locale en_US.ISO-8859-1. Run as root:" >&2
    echo "  localedef -i en_US -f ISO-8859-1 en_US.ISO-8859-1" >&2
    exit 1
  fi
  localedef -i en_US -f ISO-8859-1 en_US.ISO-8859-1
}
if [ ${#missing[@]} -eq 0 ] && [ $i386 = yes ]; then
  single_byte_locale "${1:-all}"
  exit 0
fi
cmd="dpkg --add-architecture i386 && apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run as root:" >&2
  echo "  $cmd" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
dpkg --add-architecture i386
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
single_byte_locale "${1:-all}"
