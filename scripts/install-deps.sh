#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing cinerra needs,
# and creates the unprivileged user that runs it on build machines (which run as root).
# Idempotent: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git gettext clang-format
  # libraries
  libglib2.0-dev libgtk2.0-dev libcairo2-dev libgconf2-dev gconf2 gconf-service
  libsqlite3-dev sqlite3 libcurl4-openssl-dev libxml2-dev libx11-dev nettle-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools
  libgtest-dev googletest
  # media servers and the embedded player
  libgupnp-1.6-dev libgupnp-av-1.0-dev libgssdp-1.6-dev liblzma-dev zlib1g-dev
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-x
  gstreamer1.0-rtsp gir1.2-gst-rtsp-server-1.0 python3-gi
  gstreamer1.0-plugins-base-apps  # gst-play-1.0, peer of the player benchmark
  # run-time and test peers
  dbus dbus-x11 xvfb xauth x11-utils xdotool imagemagick
  nginx-light tinyproxy e2fsprogs dosfstools util-linux mount xdg-utils acl
  shared-mime-info desktop-file-utils appstream
  minidlna rygel ffmpeg iproute2
  # fuzzing targets (built on request)
  clang libclang-rt-14-dev
  # the sans face that stands in for the product font
  fonts-dejavu-core
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# nginx-light and tinyproxy start system instances on install; tests start their own.
if command -v systemctl >/dev/null 2>&1; then
  $SUDO systemctl disable --now nginx >/dev/null 2>&1 || true
  $SUDO systemctl disable --now tinyproxy >/dev/null 2>&1 || true
  $SUDO systemctl disable --now minidlna >/dev/null 2>&1 || true
fi

# The unprivileged user that runs cinerra when this is invoked as root.
if [ "$(id -u)" -eq 0 ]; then
  id cnrtest >/dev/null 2>&1 || useradd -m -s /bin/bash cnrtest
fi
