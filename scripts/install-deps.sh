#!/usr/bin/env bash
# Installs every Debian package the build, the program and the test peers need.
# Quick when everything is already there: apt runs only for what is missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config clang-format lld
  # libraries
  qt6-base-dev qt6-svg-dev libqt6svg6 libqt6svgwidgets6 qt6-base-dev-tools
  qcoro-qt6-dev libsqlite3-dev libssl-dev libssh-dev libzip-dev
  nlohmann-json3-dev libfmt-dev libgtest-dev libgmock-dev
  # fonts copied into the build's resources
  fonts-jetbrains-mono fonts-inter
  # the fallback that draws the arrows and shapes those two lack
  fonts-dejavu-core
  # platform plugins and runtime
  qt6-qpa-plugins libgl1-mesa-dri
  # test peers and tools
  openssh-server openssh-client xvfb xauth tigervnc-standalone-server tigervnc-tools
  x11-xserver-utils x11-utils xclip xterm freerdp2-x11 freerdp2-shadow-x11 tmux sqlite3 zip unzip util-linux
  # the end-to-end RDP test reads the client's window through Xlib
  libx11-dev
  # the download and cloud transfer benchmarks compare against it
  curl
  # SSH and SFTP servers other than OpenSSH's that the suite logs in to
  dropbear-bin tinysshd proftpd-core proftpd-mod-crypto
  # a second device whose clock runs ahead
  faketime libfaketime
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
