#!/usr/bin/env bash
# make install's tree: both programs, their manual pages (English and
# Russian) and shell completions, the menu entry with every audio type the
# editor opens, the icons it names, the metainfo; and that `make install`
# runs no package installer. Usage: install_test.sh BUILD SOURCE VERSION
set -euo pipefail
build=$(realpath "$1")
source_dir=$(realpath "$2")
version=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail=0
no() { echo "FAIL: $*"; fail=1; }

for f in bin/sonquill bin/sonquill-cli bin/sonquill-plugin-host share/applications/sonquill.desktop \
         share/icons/hicolor/scalable/apps/sonquill.svg share/metainfo/com.kestrelby.sonquill.metainfo.xml \
         share/man/man1/sonquill.1 share/man/man1/sonquill-cli.1 share/man/ru/man1/sonquill.1 \
         share/man/ru/man1/sonquill-cli.1 share/bash-completion/completions/sonquill-cli \
         share/zsh/vendor-completions/_sonquill-cli share/doc/sonquill/LICENSE; do
  [ -e "$prefix/$f" ] || no "missing: $f"
done
[ -x "$prefix/bin/sonquill" ] || no "sonquill is not executable"
cli="$prefix/bin/sonquill-cli"
[ "$("$cli" --version)" = "sonquill-cli (Sonquill Pro) $version" ] || no "the installed tool's --version"
# The package's version is the project's.
[ "$(sed -n '1s/^sonquill (\([^)]*\)).*/\1/p' "$source_dir/debian/changelog")" = "$version" ] ||
  no "debian/changelog does not start at version $version"

# Manual pages render without a warning and carry the help's commands.
for page in man1/sonquill.1 man1/sonquill-cli.1 ru/man1/sonquill.1 ru/man1/sonquill-cli.1; do
  text=$(MANWIDTH=80 man -l "$prefix/share/man/$page" 2>"$prefix/man.err") || no "man -l $page failed"
  [ ! -s "$prefix/man.err" ] || no "man -l $page: $(cat "$prefix/man.err")"
  [ -n "$text" ] || no "man -l $page printed nothing"
done
tool_page=$(MANWIDTH=200 man -l "$prefix/share/man/man1/sonquill-cli.1" 2>/dev/null)
ru_page=$(MANWIDTH=200 man -l "$prefix/share/man/ru/man1/sonquill-cli.1" 2>/dev/null)
for cmd in $("$cli" --help | sed -n 's/^  \([a-z][a-z0-9-]*\).*/\1/p'); do
  grep -q "^       $cmd\b" <<<"$tool_page" || no "the manual page lacks the command $cmd"
  grep -q "^       $cmd\b" <<<"$ru_page" || no "the Russian manual page lacks the command $cmd"
done
for opt in --each --force --version; do grep -qe "$opt" <<<"$tool_page" || no "the manual page lacks $opt"; done
grep -q "parallel" <<<"$tool_page" || no "the manual page does not show GNU parallel"
grep -q "ОПИСАНИЕ" <<<"$ru_page" || no "the Russian manual page is not in Russian"

# Completion: bash offers the commands, the options and the type words as
# --help names them; zsh's script parses.
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _sonquill_cli; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$prefix/share/bash-completion/completions/sonquill-cli" "$@"
}
commands=$("$cli" --help | sed -n 's/^  \([a-z][a-z0-9-]*\).*/\1/p' | sort -u)
[ "$(complete_words sonquill-cli "" | sort -u)" = "$commands" ] || no "bash completes other commands than --help lists"
[ "$(complete_words sonquill-cli open in.wav vol)" = volume ] || no "bash: vol → volume"
[ "$(complete_words sonquill-cli --la)" = --lang ] || no "bash: --la → --lang"
[ "$(complete_words sonquill-cli --lang R)" = RUS ] || no "bash: --lang R → RUS"
[ "$(complete_words sonquill-cli open in.wav type fl)" = flac ] || no "bash: type fl → flac"
offered=$(complete_words sonquill-cli -)
for opt in $("$cli" --help | grep -oE '^  (-[a-zA-Z]|--[a-z-]+)' | tr -d ' ' | sort -u); do
  grep -qx -- "$opt" <<<"$offered" || no "bash does not complete $opt"
done
zsh -n "$prefix/share/zsh/vendor-completions/_sonquill-cli" || no "zsh completion does not parse"
head -1 "$prefix/share/zsh/vendor-completions/_sonquill-cli" | grep -q '^#compdef sonquill-cli' || no "zsh: no #compdef"

# The menu entry validates and opens every extension the editor opens.
desktop="$prefix/share/applications/sonquill.desktop"
desktop-file-validate "$desktop" || no "desktop-file-validate"
mime_of() {
  case $1 in
    .wav|.w64|.rf64|.bwf|.wave) echo audio/x-wav ;; .mp3) echo audio/mpeg ;; .mp2) echo audio/mp2 ;;
    .flac) echo audio/flac ;; .ogg|.oga) echo audio/ogg ;; .opus) echo audio/x-opus+ogg ;;
    .aiff|.aif) echo audio/x-aiff ;; .aifc) echo audio/x-aifc ;; .m4a|.m4b|.mp4) echo audio/mp4 ;;
    .aac) echo audio/aac ;; .ac3) echo audio/ac3 ;; .wma) echo audio/x-ms-wma ;; .wv) echo audio/x-wavpack ;;
    .ape) echo audio/x-ape ;; .mka) echo audio/x-matroska ;; .webm) echo audio/webm ;; .caf) echo audio/x-caf ;;
    .mkv) echo video/x-matroska ;; .mov) echo video/quicktime ;; .avi) echo video/x-msvideo ;;
    *) echo "unknown$1" ;;
  esac
}
for ext in $("$cli" --help | sed -n 's/^Opens: //p'); do
  grep -q "^MimeType=.*$(mime_of "$ext");" "$desktop" || no "the menu entry does not open $ext ($(mime_of "$ext"))"
done
for t in audio/x-aiff audio/mp2 audio/mpeg audio/flac audio/ogg audio/mp4; do
  grep -q "^MimeType=.*$t;" "$desktop" || no "the menu entry does not open $t"
done
grep -q '^Exec=sonquill %F$' "$desktop" || no "Exec line"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -e "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || no "icon $icon not installed"
for s in 16 22 24 32 48 64 128 256 512; do
  png="$prefix/share/icons/hicolor/${s}x${s}/apps/$icon.png"
  [ "$(identify -format '%wx%h' "$png" 2>/dev/null)" = "${s}x${s}" ] || no "no ${s}x${s} PNG icon"
done
appstreamcli validate --no-net "$prefix/share/metainfo/com.kestrelby.sonquill.metainfo.xml" >/dev/null ||
  no "appstreamcli validate: $(appstreamcli validate --no-net "$prefix/share/metainfo/com.kestrelby.sonquill.metainfo.xml")"
grep -q 'desktop-id">sonquill.desktop<' "$prefix/share/metainfo/com.kestrelby.sonquill.metainfo.xml" ||
  no "the metainfo does not launch the menu entry"
grep -q '<p xml:lang="ru">' "$prefix/share/metainfo/com.kestrelby.sonquill.metainfo.xml" || no "no Russian description"

# make install into a prefix builds and installs with what is there: no
# package installer (apt-get, sudo, dpkg-query of install-deps.sh) runs.
fake="$prefix/fake-bin"
mkdir -p "$fake"
for p in apt-get apt sudo dpkg-query; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/called"\nexit 1\n' "$p" "$prefix" >"$fake/$p"
  chmod +x "$fake/$p"
done
PATH="$fake:$PATH" make -s -C "$source_dir" install BUILD="$build" PREFIX="$prefix/via-make" >/dev/null ||
  no "make install failed"
[ ! -e "$prefix/called" ] || no "make install ran a package installer: $(cat "$prefix/called")"
[ -x "$prefix/via-make/bin/sonquill-cli" ] || no "make install did not install into PREFIX"
exit $fail
