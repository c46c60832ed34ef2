#!/usr/bin/env bash
# Builds the .deb in the build folder and checks what it installs: the program,
# a desktop entry that desktop-file-validate accepts, AppStream metadata that
# appstreamcli accepts, udisks2 and polkit recommended, the icons, a manual page
# man renders without warnings, and a bash completion bash can read.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$build"
cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/volarix_*.deb)
dpkg-deb -x "$deb" "$work/root"
fail=0
for f in usr/bin/volarix usr/share/applications/volarix.desktop usr/share/icons/hicolor/scalable/apps/volarix.svg \
  usr/share/icons/hicolor/48x48/apps/volarix.png usr/share/icons/hicolor/256x256/apps/volarix.png \
  usr/share/man/man1/volarix.1.gz usr/share/bash-completion/completions/volarix \
  usr/share/metainfo/io.github.volarix.Volarix.metainfo.xml; do
  [ -s "$work/root/$f" ] || { echo "missing from the package: $f"; fail=1; }
done
desktop-file-validate "$work/root/usr/share/applications/volarix.desktop" || fail=1
dpkg-deb -f "$deb" Depends | grep -q libqt6widgets6 || { echo "no dependency on Qt Widgets"; fail=1; }
# The disk service and polkit open the machine's disks without root.
recommends=$(dpkg-deb -f "$deb" Recommends)
grep -q udisks2 <<<"$recommends" && grep -q polkitd <<<"$recommends" ||
  { echo "udisks2 and polkitd not recommended: '$recommends'"; fail=1; }
appstreamcli validate --no-net "$work/root/usr/share/metainfo/io.github.volarix.Volarix.metainfo.xml" >/dev/null ||
  { appstreamcli validate --no-net "$work/root/usr/share/metainfo/io.github.volarix.Volarix.metainfo.xml"; fail=1; }
warnings=$(MANWIDTH=80 man --warnings -l "$work/root/usr/share/man/man1/volarix.1.gz" 2>&1 >/dev/null || true)
[ -z "$warnings" ] || { echo "man: $warnings"; fail=1; }
page=$(MANWIDTH=200 man -l "$work/root/usr/share/man/man1/volarix.1.gz" 2>/dev/null)
# Every option of --help and every format is in the page and in the completion.
options=$("$work/root/usr/bin/volarix" --help | grep -o -- '--[a-z-]*' | sort -u)
for word in $options --format --treemap --treemap-png --size listing csv ncdu sqlite bodyfile; do
  grep -q -- "$word" <<<"$page" || { echo "man page lacks $word"; fail=1; }
done
for word in $options; do
  grep -q -- "$word" "$work/root/usr/share/bash-completion/completions/volarix" ||
    { echo "completion lacks $word"; fail=1; }
done
# The completion offers the formats after --format.
got=$(bash -c "source '$work/root/usr/share/bash-completion/completions/volarix'
  COMP_WORDS=(volarix --format s); COMP_CWORD=2; _volarix; echo \${COMPREPLY[*]}")
[ "$got" = sqlite ] || { echo "completion after --format s: '$got'"; fail=1; }
exit $fail
