#!/usr/bin/env bash
# The options for today's readers, end to end, on a ~100 MB hard-wrapped
# French UTF-8 novel (CR LF, wrapped at 72 columns, a chapter heading every
# 40 KB or so):
#  - --reflow --bookmarks against the same conversion without them, in
#    alternating rounds (target: at most 1.25 times), and their peak memory
#    (target: within 10 %);
#  - --book-encoding=utf-8 against the default book of the same source
#    (target: no slower).
# Usage: bench/conversion/readersEndToEnd.sh [BUILD_DIR] [WORK_DIR] [ROUNDS]
set -euo pipefail
here=$(dirname "$0")
source "$here/alternating.sh"  # alternate, peakOver
build=$(realpath "${1:-build}")
work=${2:-$(mktemp -d /var/tmp/tvp-bench-XXXXXX)}
rounds=${3:-15}
mkdir -p "$work"
cli="$build/cli/texte-vers-pdb-cli"
command -v hyperfine >/dev/null || { echo "hyperfine manque : scripts/install-deps" >&2; exit 1; }

novel="$work/roman-coupe.txt"
if [ ! -f "$novel" ]; then
    python3 - "$novel" <<'PY'
import random, sys, textwrap
random.seed(5)
words = ("le la les un une des et à où été élève rêve Noël cœur œuvre sœur garçon français "
         "déjà très après leçon forêt île maïs naïve château être père mère frère voilà chez dans "
         "pour avec sans sous sur il elle nous vous ils elles est sont était avait fait dit "
         "peut-être aujourd’hui « » — …").split()
roman = ["I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X"]
parts, size, chapter = [], 0, 0
while size < 100_000_000:
    chapter += 1
    block = [f"CHAPITRE {chapter}\r\n\r\n"]
    while sum(len(b) for b in block) < 40_000:
        paragraph = " ".join(random.choice(words) for _ in range(random.randint(40, 160)))
        lines = textwrap.wrap(paragraph, 72, break_on_hyphens=False)
        if random.random() < 0.1:
            lines = ["— " + line for line in lines[:2]]
        block.append("\r\n".join(lines) + "\r\n\r\n")
    text = "".join(block).encode()
    parts.append(text)
    size += len(text)
with open(sys.argv[1], "wb") as out:
    out.write(b"".join(parts))
PY
fi
size=$(stat -c %s "$novel")
echo "source: $size bytes ($novel)"

echo "--reflow --bookmarks against nothing:"
alternate "$work" "$rounds" "texte-vers-pdb-cli" "'$cli' -q '$novel' Livre '$work'" \
    "texte-vers-pdb-cli --reflow --bookmarks" "'$cli' -q --reflow --bookmarks '$novel' Livre '$work'"
peakOver "$size" "without, of the source" "$cli" -q "$novel" Livre "$work"
peakOver "$size" "with, of the source" "$cli" -q --reflow --bookmarks "$novel" Livre "$work"

echo "--book-encoding=utf-8 against the default book:"
alternate "$work" "$rounds" "texte-vers-pdb-cli" "'$cli' -q '$novel' Livre '$work'" \
    "texte-vers-pdb-cli --book-encoding=utf-8" "'$cli' -q --book-encoding=utf-8 '$novel' Livre '$work'"
rm -f "$work/Livre.pdb"
