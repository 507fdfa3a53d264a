#!/usr/bin/env bash
# Installs what Silbrix needs to build and test; with --bench, what the
# benchmarks compare against; with --package, what `make package` and the
# chroot install test use; with --windows, the cross compiler and wine for
# `make check-windows`. Fast when everything is present already.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config make
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libtiff-dev libgif-dev libwebp-dev
  libopenjp2-7-dev libheif-dev libdav1d-dev libraw-dev libexiv2-dev libicu-dev
  libcairo2-dev librsvg2-dev libpoppler-glib-dev libdcmtk-dev libjxr-dev libwmf-dev
  libcurl4-openssl-dev libssl-dev openssl
  libgtest-dev libgmock-dev
  qt6-base-dev fonts-dejavu-core xvfb xauth
  exiv2 libimage-exiftool-perl libjpeg-turbo-progs imagemagick graphicsmagick ghostscript librsvg2-bin
  dcmtk libjxr-tools pstoedit inkscape
  desktop-file-utils appstream man-db shared-mime-info file
  clang libclang-rt-14-dev
)
case "${1:-}" in
  --bench) packages=(libbenchmark-dev libvips-dev libvips-tools libopencv-dev hyperfine) ;;
  --package) packages=(dpkg-dev lintian debootstrap) ;;
  --windows) packages=(g++-mingw-w64-x86-64-posix wine64 googletest) ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
