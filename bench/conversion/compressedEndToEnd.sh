#!/usr/bin/env bash
# Compressed conversion end to end, on the ~100 MB CR LF text of endToEnd.sh:
#  - time: texte-vers-pdb-cli -c against cp followed by sync of the copy, in
#    alternating rounds (one hyperfine run of each per round), then the median
#    of each and their quotient (target: at most 5);
#  - peak resident memory of the conversion (target: at most 1.7 times the source);
#  - the book's size against the book txt2pdbdoc compresses from the same
#    text (target: no larger). txt2pdbdoc takes minutes: its book is kept in
#    WORK_DIR and made only once.
# Usage: bench/conversion/compressedEndToEnd.sh [BUILD_DIR] [WORK_DIR] [ROUNDS]
set -euo pipefail
here=$(dirname "$0")
build=$(realpath "${1:-build}")
work=${2:-$(mktemp -d /var/tmp/tvp-bench-XXXXXX)}
rounds=${3:-15}
mkdir -p "$work"
cli="$build/cli/texte-vers-pdb-cli"
for tool in hyperfine txt2pdbdoc python3; do
    command -v "$tool" >/dev/null || { echo "$tool manque : scripts/install-deps" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time manque : apt-get install time" >&2; exit 1; }

book="$work/livre.txt"
[ -f "$book" ] || python3 "$here/sampleBook.py" "$book"
source_size=$(stat -c %s "$book")
echo "source: $source_size bytes ($book)"

copy="cp '$book' '$work/copie.txt' && sync '$work/copie.txt'"
convert="'$cli' -c '$book' Livre '$work' >/dev/null"
echo "copy:    $copy"
echo "convert: $convert"
# Warm the page cache and check that the conversion works at all.
eval "$copy"
eval "$convert"
for round in $(seq "$rounds"); do
    hyperfine --runs 1 --style none --export-json "$work/copy-$round.json" -n "cp + sync" "$copy" >/dev/null
    hyperfine --runs 1 --style none --export-json "$work/convert-$round.json" -n "texte-vers-pdb-cli -c" "$convert" >/dev/null
done
python3 - "$work" "$rounds" <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
def times(name):
    return [json.load(open(f"{work}/{name}-{r}.json"))["results"][0]["times"][0] for r in range(1, rounds + 1)]
copy, convert = times("copy"), times("convert")
mc, mv = statistics.median(copy), statistics.median(convert)
print(f"cp + sync:             median {mc:.3f} s  (min {min(copy):.3f}, max {max(copy):.3f}, {rounds} runs)")
print(f"texte-vers-pdb-cli -c: median {mv:.3f} s  (min {min(convert):.3f}, max {max(convert):.3f}, {rounds} runs)")
print(f"ratio of medians: {mv / mc:.2f} (target <= 5)")
PY
rm -f "$work"/copy-*.json "$work"/convert-*.json

peak=$(/usr/bin/time -f %M "$cli" -c "$book" Livre "$work" 2>&1 >/dev/null | tail -n 1)
python3 -c "import sys; p, s = int(sys.argv[1]) * 1024, int(sys.argv[2]); print(f'peak resident memory: {p} bytes = {p / s:.2f} x source (target <= 1.7)')" "$peak" "$source_size"

# txt2pdbdoc compresses by default (its -c turns compression off).
if [ ! -f "$work/txt2pdbdoc.pdb" ]; then
    echo "txt2pdbdoc Livre livre.txt txt2pdbdoc.pdb (once, a few minutes)"
    /usr/bin/time -f "txt2pdbdoc: %e s" txt2pdbdoc Livre "$book" "$work/txt2pdbdoc.pdb"
fi
ours=$(stat -c %s "$work/Livre.pdb")
theirs=$(stat -c %s "$work/txt2pdbdoc.pdb")
echo "book sizes: ours $ours bytes, txt2pdbdoc $theirs bytes ($(python3 -c "print(f'{$ours / $theirs:.4f}')") of it; source ratio $(python3 -c "print(f'{$ours / $source_size:.4f}')"))"
rm -f "$work/copie.txt"
