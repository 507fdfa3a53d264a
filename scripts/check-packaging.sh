#!/usr/bin/env bash
# Checks what the install rules ship, as ctest runs it:
#   check-packaging.sh validate BUILD   desktop entry, AppStream data, MIME type, manual pages
#   check-packaging.sh files BUILD      `cmake --install` installs exactly packaging/files.txt
#                                       and the starter presets
#   check-packaging.sh manual BUILD     the manual page names every command and option of silbrix-cli
#   check-packaging.sh completion BUILD bash completion offers the tool's commands, options and filters
# and after `make package`:
#   check-packaging.sh deb FILE.deb     the package holds exactly the same files
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
mode=$1
arg=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail=0
bad() { echo "FAIL: $*" >&2; fail=1; }
# What the install rules promise: packaging/files.txt, plus one file for
# each starter tone-curve preset in the sources.
expected() {
  {
    cat "$src/packaging/files.txt"
    for p in "$src"/curve/presets/*.acv; do
      [[ -e $p ]] && echo "/usr/share/silbrix/presets/$(basename "$p")"
    done
  } | LC_ALL=C sort
}

case $mode in
  validate)
    desktop-file-validate "$src/packaging/de.silbrix.Silbrix.desktop" || bad "desktop entry"
    appstreamcli validate --no-net "$arg/packaging/de.silbrix.Silbrix.metainfo.xml" || bad "AppStream data"
    # The desktop entry and the AppStream data must name the same application.
    grep -qx '<launchable type="desktop-id">de.silbrix.Silbrix.desktop</launchable>' \
      <(sed 's/^ *//' "$arg/packaging/de.silbrix.Silbrix.metainfo.xml") || bad "AppStream launchable"
    for page in silbrix.1 silbrix-cli.1; do
      warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$arg/packaging/man/$page.gz" 2>&1 >/dev/null || true)
      [[ -z $warnings ]] || bad "man $page: $warnings"
    done
    # The MIME type reads, and a curve file is recognised by its name.
    mkdir -p "$scratch/mime/packages"
    cp "$src/packaging/silbrix-curve.xml" "$scratch/mime/packages/"
    out=$(XDG_DATA_DIRS=$scratch XDG_DATA_HOME=$scratch update-mime-database "$scratch/mime" 2>&1) || bad "update-mime-database: $out"
    [[ -z $out ]] || bad "update-mime-database: $out"
    grep -q '^application/x-silbrix-curve:\*\.acv$' "$scratch/mime/globs" || bad "no *.acv glob"
    # Every type in MimeType= is one the system knows, so file managers offer the program.
    types=$(sed -n 's/^MimeType=//p' "$src/packaging/de.silbrix.Silbrix.desktop" | tr ';' '\n')
    for t in $types; do
      [[ -f /usr/share/mime/$t.xml ]] || grep -q "^$t " /usr/share/mime/aliases || bad "unknown MIME type $t"
    done
    # Each icon size rendered at its size.
    for png in "$arg"/packaging/icons/*/de.silbrix.Silbrix.png; do
      size=$(basename "$(dirname "$png")")
      dims=$(file -b "$png" | sed -n 's/.* \([0-9]*\) x \([0-9]*\),.*/\1x\2/p')
      [[ $dims == "$size" ]] || bad "$png is $dims"
    done
    ;;
  files)
    DESTDIR="$scratch/root" cmake --install "$arg" --prefix /usr >/dev/null
    (cd "$scratch/root" && find . -type f -o -type l | sed 's/^\.//' | LC_ALL=C sort) > "$scratch/installed"
    diff -u <(expected) "$scratch/installed" || bad "installed files differ from what the install rules promise"
    ;;
  deb)
    dpkg-deb -c "$arg" | awk '$1 !~ /^d/ {print $6}' | sed 's/^\.//' | LC_ALL=C sort > "$scratch/packaged"
    diff -u <(expected) "$scratch/packaged" || bad "package files differ from what the install rules promise"
    ;;
  manual)
    cli=$arg/cli/silbrix-cli
    page=$arg/packaging/man/silbrix-cli.1
    # Words as the manual page prints them (roff's \- is a plain dash there).
    text=$(sed 's/\\-/-/g' "$page")
    commands=$("$cli" --help | sed -n '/^Commands:/,/^$/{s/^  \([a-z][a-z-]*\) .*/\1/p}')
    [[ -n $commands ]] || bad "silbrix-cli --help names no command"
    for c in $commands; do
      grep -q "^\.BR $c " <<<"$text" || bad "packaging/silbrix-cli.1 lacks command $c"
      for o in $("$cli" "$c" --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u); do
        grep -qe "$o\b" <<<"$text" || bad "packaging/silbrix-cli.1 lacks $c $o"
      done
    done
    for f in $("$cli" filter --help | sed -n '/^Filters:/,/^$/{s/^  \([a-z][a-z-]*\) .*/\1/p}'); do
      grep -qx "\.B $f" <<<"$text" || bad "packaging/silbrix-cli.1 lacks filter $f"
    done
    for f in $("$cli" resize --help | sed -n 's/^Filters: \(.*\)\.$/\1/p' | tr -d ' ' | tr ',' ' '); do
      grep -qw "$f" <<<"$text" || bad "packaging/silbrix-cli.1 lacks resampling filter $f"
    done
    for v in SILBRIX_MAX_PIXELS SILBRIX_MAKER_HOST SILBRIX_NO_UPDATE_CHECK XDG_DATA_HOME; do
      grep -q "$v" "$arg/packaging/man/silbrix.1" "$page" || bad "manual pages lack $v"
    done
    ;;
  completion)
    cli=$arg/cli/silbrix-cli
    # Completes the words given and prints the offers, one per line.
    offers() {
      HOME=$scratch XDG_DATA_HOME=$scratch/data bash -c '
        source "$1"; shift
        COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _silbrix_cli
        printf "%s\n" "${COMPREPLY[@]}"' _ "$src/packaging/silbrix-cli.bash" "$@"
    }
    expect() {  # expect WANTED... -- WORDS...
      local wanted=() w
      while [[ $1 != -- ]]; do wanted+=("$1"); shift; done
      shift
      local got
      got=$(offers "$@")
      for w in "${wanted[@]}"; do
        grep -qx -- "$w" <<<"$got" || bad "completing '$*' does not offer $w (got: $(echo $got))"
      done
    }
    expect convert info bw filter curve presets resize rotate crop --version -- "$cli" ""
    expect filter -- "$cli" fi
    expect --out-dir --jobs --overwrite --quiet --output -- "$cli" convert --
    expect gain-offset gray-world contrast depth equalize sharpen wallis auto-enhance -- "$cli" filter ""
    expect --amount --strength --select --win-width -- "$cli" filter contrast in.jpg --
    expect Lanczos3 Bicubic FastLinear None -- "$cli" resize in.jpg out.jpg --filter ""
    expect Mitchell -- "$cli" resize in.jpg out.jpg -f Mi
    expect list add delete -- "$cli" presets ""
    expect --left --right -- "$cli" rotate a b --
    ;;
  *)
    echo "usage: $0 validate|files|manual|completion BUILD | deb FILE.deb" >&2
    exit 2
    ;;
esac
exit $fail
