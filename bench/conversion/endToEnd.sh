#!/usr/bin/env bash
# End to end against the copy it competes with: texte-vers-pdb-cli on a
# generated ~100 MB book (CR LF, Latin-1) versus cp followed by sync of the
# copy, in the same directory; then the converter's peak resident memory.
# Usage: bench/conversion/endToEnd.sh [BUILD_DIR] [WORK_DIR]
set -euo pipefail
build=$(realpath "${1:-build}")
work=${2:-$(mktemp -d /var/tmp/tvp-bench-XXXXXX)}
mkdir -p "$work"
cli="$build/cli/texte-vers-pdb-cli"
command -v hyperfine >/dev/null || { echo "hyperfine manque : apt-get install hyperfine" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time manque : apt-get install time" >&2; exit 1; }

book="$work/livre.txt"
if [ ! -f "$book" ]; then
    python3 "$(dirname "$0")/sampleBook.py" "$book"
fi
echo "source: $(stat -c %s "$book") bytes"

hyperfine --warmup 2 --runs 15 \
    -n "cp + sync" "cp '$book' '$work/copie.txt' && sync '$work/copie.txt'" \
    -n "texte-vers-pdb-cli" "'$cli' '$book' Livre '$work' >/dev/null"

/usr/bin/time -f "peak resident memory: %M KiB" "$cli" "$book" Livre "$work" >/dev/null
rm -f "$work/copie.txt" "$work/Livre.pdb"
