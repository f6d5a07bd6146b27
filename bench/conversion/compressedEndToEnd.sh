#!/usr/bin/env bash
# Compressed conversion end to end, on the ~100 MB CR LF text of endToEnd.sh:
#  - time: texte-vers-pdb-cli -c against cp followed by sync of the copy, in
#    alternating rounds (one hyperfine run of each per round), then the median
#    of each and their quotient (target: at most 4, the book no larger than txt2pdbdoc's);
#  - peak resident memory of the conversion (target: at most 1.1 times the source);
#  - the book's size against the book txt2pdbdoc compresses from the same
#    text (target: no larger). txt2pdbdoc takes minutes: its book is kept in
#    WORK_DIR and made only once;
#  - reading the book back (-x, in UTF-8) against cp + sync of that text
#    (target: at most 3), its peak memory over the larger of the book and
#    the text (target: at most 1.1), and against txt2pdbdoc -d of the same
#    book (target: faster).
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

source "$here/alternating.sh"  # alternate, peakOver
echo "compressed conversion:"
alternate "$work" "$rounds" "cp + sync" "cp '$book' '$work/copie.txt' && sync '$work/copie.txt'" \
    "texte-vers-pdb-cli -c" "'$cli' -c '$book' Livre '$work' >/dev/null"
peakOver "$source_size" "of the source" "$cli" -c "$book" Livre "$work"

"$cli" -x "$work/Livre.pdb" "$work/relu.txt"
text_size=$(stat -c %s "$work/relu.txt")
book_size=$(stat -c %s "$work/Livre.pdb")
larger=$(( text_size > book_size ? text_size : book_size ))
echo "reading back ($book_size-byte book, $text_size-byte text):"
alternate "$work" "$rounds" "cp + sync of the text" "cp '$work/relu.txt' '$work/copie.txt' && sync '$work/copie.txt'" \
    "texte-vers-pdb-cli -x" "'$cli' -x '$work/Livre.pdb' '$work/relu.txt'"
peakOver "$larger" "of the larger of book and text" "$cli" -x "$work/Livre.pdb" "$work/relu.txt"
echo "reading back, against txt2pdbdoc -d of the same book (target: faster):"
alternate "$work" "$rounds" "txt2pdbdoc -d" "txt2pdbdoc -d '$work/Livre.pdb' '$work/leur.txt'" \
    "texte-vers-pdb-cli -x" "'$cli' -x '$work/Livre.pdb' '$work/relu.txt'"
rm -f "$work/relu.txt" "$work/leur.txt"

# txt2pdbdoc compresses by default (its -c turns compression off).
if [ ! -f "$work/txt2pdbdoc.pdb" ]; then
    echo "txt2pdbdoc Livre livre.txt txt2pdbdoc.pdb (once, a few minutes)"
    /usr/bin/time -f "txt2pdbdoc: %e s" txt2pdbdoc Livre "$book" "$work/txt2pdbdoc.pdb"
fi
ours=$(stat -c %s "$work/Livre.pdb")
theirs=$(stat -c %s "$work/txt2pdbdoc.pdb")
echo "book sizes: ours $ours bytes, txt2pdbdoc $theirs bytes ($(python3 -c "print(f'{$ours / $theirs:.4f}')") of it; source ratio $(python3 -c "print(f'{$ours / $source_size:.4f}')"))"
rm -f "$work/copie.txt"
