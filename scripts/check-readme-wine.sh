#!/usr/bin/env bash
# Tries the README's commands for running a Windows host under wine as a new user
# would: in a scratch folder that holds the examples and, as build-win, the given
# cross build, runs the sh block of the README's Windows section that sets up
# wine, as written, in an environment without any wine settings of its own (so
# the block's fresh prefix is created from nothing), and checks that it ends with
# exit code 0 and the host's verdict (the host compares the outputs to the last
# bit), with no step having failed on the way.
#
#   scripts/check-readme-wine.sh WIN-BUILD-DIR   a cross build tree that holds
#                                                fnn.dll and fnn_c_host.exe
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
win=$(cd "${1:?usage: check-readme-wine.sh WIN-BUILD-DIR}" && pwd)

fail() { printf 'README wine commands: FAILED: %s\n' "$*" >&2; exit 1; }

# The Windows section's sh block that sets WINEPREFIX.
command=$(awk '/^#+ /{on = ($0 ~ /^### Windows/)} on' "$root/README.md" |
  awk '!done && $0 == "```sh" {on = 1; block = ""; next}
       on && /^```/ {on = 0; if (block ~ /WINEPREFIX/) {printf "%s", block; done = 1}; next}
       on {block = block $0 "\n"}')
[[ -n $command ]] || fail "no sh block with WINEPREFIX in the README's Windows section"
[[ -f $win/fnn.dll && -f $win/fnn_c_host.exe ]] || fail "no fnn.dll and fnn_c_host.exe in $win"

work=$(mktemp -d -t fnn-readme-wine.XXXXXX)
prefix=$work/build-win/wineprefix
cleanup() {
  if [[ -d $prefix ]]; then
    WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX=$prefix wineserver -w >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
# The programs and the DLL beside each other, as the build puts them; the prefix
# the block creates lands in this folder, not in the build tree.
mkdir -p "$work/build-win"
cp "$win/fnn.dll" "$win/fnn_c_host.exe" "$work/build-win/"
cp -r "$root/examples" "$work/examples"

echo "== README wine commands:"
printf '%s\n' "$command"
# Output goes to a file: the persistent wineserver the block starts keeps the
# descriptors it inherited open, so a pipe would never end.
rc=0
(cd "$work" && env -u WINEPREFIX -u WINEARCH -u WINEDEBUG -u WINEDLLOVERRIDES -u WINELOADER -u WINESERVER \
  bash -euo pipefail -c "$command") </dev/null >"$work/out.log" 2>&1 || rc=$?
if ((rc != 0)); then
  tr -d '\r' <"$work/out.log"
  fail "the commands ended with exit code $rc"
fi
# Windows programs end their lines with CR LF.
tr -d '\r' <"$work/out.log" >"$work/lines.log"
cat "$work/lines.log"
[[ $(tail -n 1 "$work/lines.log") == "c_host: all checks passed" ]] || fail "the host did not pass its checks"
# A failed step that a later one covers up (wineserver without its prefix's
# folder, where wine then starts a server of its own) shows only in the output.
if grep -E 'No such file or directory|command not found' "$work/lines.log"; then
  fail "a step of the commands failed"
fi
[[ -d $prefix/drive_c ]] || fail "the commands made no wine prefix at build-win/wineprefix"
echo "== README wine commands: passed"
