#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, where missing.
set -euo pipefail
pkgs=(cmake ninja-build g++ clang libclang-rt-14-dev pkg-config qt6-base-dev libgl-dev libgtest-dev libgmock-dev sleuthkit gzip xauth xvfb dbus-daemon)
# The name sorts make their collation keys with ICU, as Qt's collator does.
pkgs+=(libicu-dev)
# The treemap legend's texts, drawn without a display, need a font.
pkgs+=(fonts-dejavu-core)
# mkntfs, for the test of the benchmark's volume generator.
pkgs+=(ntfs-3g)
# Driving the window under Xvfb and a window manager (ui/drive-grid.sh,
# ui/drive-cancel.sh): keys and clicks, window frames, screenshots.
pkgs+=(xdotool x11-apps x11-utils netpbm openbox)
# The whole-volume exports and their readers; the .deb and its checks.
pkgs+=(libsqlite3-dev sqlite3 ncdu gdu python3 desktop-file-utils dpkg-dev man-db)
# Saved scans read back: gzip-compressed ncdu exports.
pkgs+=(zlib1g-dev)
# Tahoma's metrics for the grid (fonts-wine).
pkgs+=(fonts-wine)
# A device-mapper device over a loop device as an export's source (losetup
# and partx come with util-linux).
pkgs+=(dmsetup)
# Disk image containers and shadow copies (the libyal libraries), and the
# tools the tests make containers with and compare against.
pkgs+=(libewf-dev libvhdi-dev libvmdk-dev libqcow-dev libsmraw-dev libvshadow-dev ewf-tools qemu-utils libvshadow-utils)
# The machine's volumes: the disk service, polkit and udev run by the test
# on a private system bus; appstreamcli checks the package's metadata.
pkgs+=(udisks2 polkitd udev appstream)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
# The Windows build and its check: the cross compiler, GoogleTest's sources
# and wine, without the
# desktop extras wine recommends (its programs here are console ones).
win_pkgs=(g++-mingw-w64-x86-64-posix wine wine64 googletest)
win_missing=()
for p in "${win_pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || win_missing+=("$p")
done
if [ ${#win_missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${win_missing[@]}" >/dev/null
fi
