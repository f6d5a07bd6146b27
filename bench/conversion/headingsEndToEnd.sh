#!/usr/bin/env bash
# Texts made of nothing but headings: 20 MB of lines "I" with the built-in
# rule (the window's "Signets aux chapitres"), and 100 MB of one-letter lines
# with --bookmarks=a. A book holds some 32,000 bookmarks: the time and the
# peak resident memory over the source's size (target: at most 1.2) must not
# grow with the headings found past them.
# Usage: bench/conversion/headingsEndToEnd.sh [BUILD_DIR] [WORK_DIR]
set -euo pipefail
here=$(dirname "$0")
source "$here/alternating.sh"  # peakOver
build=$(realpath "${1:-build}")
work=${2:-$(mktemp -d /var/tmp/tvp-headings-XXXXXX)}
mkdir -p "$work"
cli="$build/cli/texte-vers-pdb-cli"
[ -x /usr/bin/time ] || { echo "/usr/bin/time manque : apt-get install time" >&2; exit 1; }

[ -f "$work/romains.txt" ] || python3 -c "import sys; sys.stdout.write('I\\n' * 10_000_000)" > "$work/romains.txt"
[ -f "$work/lettres.txt" ] || python3 -c "import sys; sys.stdout.write('a\\n' * 50_000_000)" > "$work/lettres.txt"
for run in "romains.txt --bookmarks" "lettres.txt --bookmarks=a"; do
    set -- $run
    echo "$1 $2:"
    /usr/bin/time -f "  %e s" "$cli" -q "$2" "$work/$1" Livre "$work"
    peakOver "$(stat -c %s "$work/$1")" "of the source" "$cli" -q "$2" "$work/$1" Livre "$work"
done
rm -f "$work/Livre.pdb"
