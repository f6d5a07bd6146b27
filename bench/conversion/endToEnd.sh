#!/usr/bin/env bash
# End to end against the copy it competes with: texte-vers-pdb-cli on
# generated ~100 MB books (CR LF; Windows-1252, then UTF-8, then UTF-8 with
# TEXTE_VERS_PDB_PLAIN=1) versus cp followed by sync of the copy, in the same
# directory, in alternating rounds; then the converter's peak resident memory
# over the source's size.
# Targets: Windows-1252 at most 1.3 times cp + sync; UTF-8 at most 1.5 (2.0
# plain); memory at most 1.1 times the source.
# Usage: bench/conversion/endToEnd.sh [BUILD_DIR] [WORK_DIR] [ROUNDS]
set -euo pipefail
here=$(dirname "$0")
source "$here/alternating.sh"  # alternate, peakOver
build=$(realpath "${1:-build}")
work=${2:-$(mktemp -d /var/tmp/tvp-bench-XXXXXX)}
rounds=${3:-15}
mkdir -p "$work"
cli="$build/cli/texte-vers-pdb-cli"
command -v hyperfine >/dev/null || { echo "hyperfine manque : apt-get install hyperfine" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time manque : apt-get install time" >&2; exit 1; }

book="$work/livre.txt"
if [ ! -f "$book" ]; then
    python3 "$(dirname "$0")/sampleBook.py" "$book"
fi
echo "source: $(stat -c %s "$book") bytes"

# The converter against cp + sync of the same SOURCE, then its peak memory.
compare() {
    local label=$1 source=$2 environment=${3:-}
    echo "$label:"
    alternate "$work" "$rounds" "cp + sync" "cp '$source' '$work/copie.txt' && sync '$work/copie.txt'" \
        "texte-vers-pdb-cli" "$environment '$cli' '$source' Livre '$work' >/dev/null"
    peakOver "$(stat -c %s "$source")" "of the source" env $environment "$cli" "$source" Livre "$work"
    rm -f "$work/copie.txt" "$work/Livre.pdb"
}

compare Windows-1252 "$book"

# The same for a ~100 MB French UTF-8 book with CR LF, which is converted to
# Windows-1252 (accented letters, « » ’ … — €, narrow no-break spaces that
# are transliterated).
utf8book="$work/livre-utf8.txt"
if [ ! -f "$utf8book" ]; then
    python3 "$here/frenchUtf8Book.py" "$utf8book"
fi
echo "UTF-8 source: $(stat -c %s "$utf8book") bytes"

compare UTF-8 "$utf8book"
compare "UTF-8, plain check" "$utf8book" TEXTE_VERS_PDB_PLAIN=1
