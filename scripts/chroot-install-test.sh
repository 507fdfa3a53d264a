#!/usr/bin/env bash
# Installs a Silbrix package into a fresh minimal Debian 12 system (a
# debootstrap chroot) the way a user would, with apt-get, and runs it there:
# silbrix-cli convert on the bundled photo, silbrix --version, and the window
# under Xvfb, whose screenshot is copied out.
#
#   sudo scripts/chroot-install-test.sh silbrix_X.Y.Z_amd64.deb [SCREENSHOT.png]
#
# SILBRIX_DEBOOTSTRAP_TARBALL names a tarball made by `debootstrap
# --make-tarball` to start from instead of downloading the base system.
set -euo pipefail
deb=$(realpath "$1")
shot=$(realpath -m "${2:-chroot-window.png}")
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
[[ $(id -u) -eq 0 ]] || { echo "run as root (debootstrap and chroot need it)" >&2; exit 2; }
[[ -f $deb ]] || { echo "no package $deb" >&2; exit 2; }

root=$(mktemp -d /var/tmp/silbrix-chroot.XXXXXX)
chmod 755 "$root"  # the chroot's /, which apt's download user must traverse
cleanup() {
  mountpoint -q "$root/dev/pts" && umount "$root/dev/pts"
  mountpoint -q "$root/proc" && umount "$root/proc"
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT

echo "== debootstrap (minbase, bookworm) into $root"
if [[ -n ${SILBRIX_DEBOOTSTRAP_TARBALL:-} ]]; then
  debootstrap --variant=minbase --unpack-tarball="$(realpath "$SILBRIX_DEBOOTSTRAP_TARBALL")" bookworm "$root" "$mirror" >/dev/null
else
  debootstrap --variant=minbase bookworm "$root" "$mirror" >/dev/null
fi
# The chroot gets its own /proc and a new pseudo-terminal instance (apt and
# dpkg log through one); its /dev holds the few nodes debootstrap made, so
# nothing here touches the host's devices.
mount -t proc proc "$root/proc"
mkdir -p "$root/dev/pts"
mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$root/dev/pts"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

echo "== apt-get install ./$(basename "$deb")"
in_root apt-get update -qq
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./tmp/$(basename "$deb")" >/tmp/silbrix-chroot-apt.log 2>&1 ||
  { tail -30 /tmp/silbrix-chroot-apt.log; exit 1; }
in_root dpkg-query -W -f='${Package} ${Version} installed, ${Installed-Size} KiB\n' silbrix
echo "packages in the chroot: $(in_root dpkg-query -W | wc -l)"

echo "== silbrix-cli --version; silbrix-cli convert on the sample photo"
in_root silbrix-cli --version
in_root cp /usr/share/doc/silbrix/examples/ladybird.jpg /tmp/ladybird.jpg
in_root silbrix-cli convert --quiet /tmp/ladybird.jpg
in_root silbrix-cli info /tmp/ladybird_bw.jpg

echo "== silbrix --version"
in_root env QT_QPA_PLATFORM=offscreen silbrix --version

echo "== man silbrix-cli (first lines)"
in_root env MANWIDTH=80 man silbrix-cli 2>/dev/null | head -5 || echo "(man is not in a minimal system; the page is at /usr/share/man/man1/silbrix-cli.1.gz)"

echo "== the window under Xvfb"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends xvfb xauth x11-apps >/dev/null 2>&1
cat >"$root/tmp/window.sh" <<'SCRIPT'
set -e
Xvfb :7 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=:7 SILBRIX_NO_UPDATE_CHECK=1
for i in $(seq 50); do xwd -root -silent >/dev/null 2>&1 && break; sleep 0.2; done
silbrix /tmp/ladybird.jpg >/tmp/silbrix.log 2>&1 &
app=$!
sleep 8
kill -0 $app && echo "silbrix is running (pid $app)"
xwd -root -silent >/tmp/window.xwd
kill $app; wait $app 2>/dev/null || true
kill $xvfb; wait $xvfb 2>/dev/null || true
cat /tmp/silbrix.log
SCRIPT
in_root bash /tmp/window.sh
if command -v convert >/dev/null; then
  convert "xwd:$root/tmp/window.xwd" "$shot" && echo "screenshot: $shot"
else
  cp "$root/tmp/window.xwd" "${shot%.png}.xwd" && echo "screenshot: ${shot%.png}.xwd"
fi
echo "== done"
