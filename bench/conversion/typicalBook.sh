#!/usr/bin/env bash
# One typical book: a 1 MB French text in UTF-8 (CR LF, accents, « » ’ … —
# €), made into one book, uncompressed then compressed, against cp + sync of
# the same text and against txt2pdbdoc making its book of the same bytes
# (which it does not convert), in alternating rounds. This is the size a
# speed trick must help: one that gains less than 10 % here or on the batch
# of bench/cli/batch.sh has no place in the program.
# Usage: bench/conversion/typicalBook.sh [BUILD_DIR] [WORK_DIR] [ROUNDS]
set -euo pipefail
here=$(dirname "$0")
source "$here/alternating.sh"  # alternate, peakOver
build=$(realpath "${1:-build}")
work=${2:-$(mktemp -d /var/tmp/tvp-typical-XXXXXX)}
rounds=${3:-30}
mkdir -p "$work"
cli="$build/cli/texte-vers-pdb-cli"
command -v hyperfine >/dev/null || { echo "hyperfine manque : apt-get install hyperfine" >&2; exit 1; }
command -v txt2pdbdoc >/dev/null || { echo "txt2pdbdoc manque : apt-get install txt2pdbdoc" >&2; exit 1; }

book="$work/roman.txt"
if [ ! -f "$book" ]; then
    python3 - "$book" <<'PY'
import random, sys
random.seed(3)
words = ("le la les un une des et à où été élève rêve Noël cœur œuvre sœur garçon français "
         "déjà très après leçon forêt île maïs naïve Ève À Ça Éloïse ambiguïté bâtiment "
         "août hôtel crème fenêtre château être père mère frère là voilà chez dans "
         "pour avec sans sous sur il elle nous vous ils elles est sont était avait fait dit").split()
out = []
size = 0
while size < 1_000_000:
    parts = []
    for _ in range(random.randint(6, 14)):
        w = random.choice(words)
        r = random.random()
        if r < 0.04: w = "« " + w + "\u202f»"
        elif r < 0.07: w = "l’" + w
        elif r < 0.09: w = w + "…"
        elif r < 0.11: w = "— " + w
        elif r < 0.12: w = str(random.randint(1, 999)) + "\u00a0€"
        parts.append(w)
    line = (" ".join(parts) + "\r\n").encode()
    out.append(line)
    size += len(line)
with open(sys.argv[1], "wb") as f:
    f.write(b"".join(out)[:1_000_000])
PY
fi
echo "source: $(stat -c %s "$book") bytes of UTF-8"

for compression in "" "-c"; do
    label=$([ -z "$compression" ] && echo uncompressed || echo compressed)
    # txt2pdbdoc compresses unless told -c.
    theirs=$([ -z "$compression" ] && echo "-c" || echo "")
    echo "$label, against cp + sync:"
    alternate "$work" "$rounds" "cp + sync" "cp '$book' '$work/copie.txt' && sync '$work/copie.txt'" \
        "texte-vers-pdb-cli" "'$cli' -q $compression '$book' Roman '$work' >/dev/null"
    echo "$label, against txt2pdbdoc:"
    alternate "$work" "$rounds" "txt2pdbdoc" "txt2pdbdoc $theirs Roman '$book' '$work/theirs.pdb'" \
        "texte-vers-pdb-cli" "'$cli' -q $compression '$book' Roman '$work' >/dev/null"
    echo "  sizes: ours $(stat -c %s "$work/Roman.pdb") bytes, txt2pdbdoc $(stat -c %s "$work/theirs.pdb") bytes"
    rm -f "$work/copie.txt" "$work/Roman.pdb" "$work/theirs.pdb"
done
