#!/usr/bin/env bash
# Installs every Debian package the editor, its tests, benchmarks and fuzzers need.
# Idempotent: does nothing when all of them are already present.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ clang clang-format libclang-rt-14-dev llvm make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-translations-l10n libgl1-mesa-dev fonts-dejavu-core
  libmpg123-dev libmp3lame-dev libfftw3-dev libsndfile1-dev libsoxr-dev librubberband-dev rubberband-cli libebur128-dev
  portaudio19-dev libasound2-dev libasound2-plugins
  pulseaudio pulseaudio-utils
  xvfb xauth sox libsox-fmt-base espeak-ng time openbox xdotool imagemagick
  ffmpeg flac vorbis-tools opus-tools lame mpg123
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libtag1-dev
  liblilv-dev lv2-dev ladspa-sdk
  lilv-utils swh-lv2 lsp-plugins-lv2 tap-plugins
  python3-mutagen eyed3 id3v2 wavpack
  desktop-file-utils appstream man-db bash-completion zsh debhelper dpkg-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -q
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
