#!/usr/bin/env bash
# Texts that are neither UTF-8 nor Windows-1252, end to end against cp + sync
# of the same file, in alternating rounds, then peak memory: a ~100 MB French
# MacRoman text with classic Mac line ends (CR), guessed; the same prose in
# UTF-16LE with its mark (~200 MB); the Windows-1252 text of
# bench/conversion/endToEnd.sh, which the guess must not slow.
# Targets: MacRoman at most 2 times cp + sync, UTF-16 1.5, Windows-1252 1.3;
# memory at most 1.1 times the source (the UTF-8 of the text for UTF-16).
# Usage: bench/encoding/legacyEndToEnd.sh [BUILD_DIR] [WORK_DIR] [ROUNDS]
set -euo pipefail
here=$(dirname "$0")
source "$here/../conversion/alternating.sh"  # alternate, peakOver
build=$(realpath "${1:-build}")
work=${2:-$(mktemp -d /var/tmp/tvp-legacy-XXXXXX)}
rounds=${3:-11}
mkdir -p "$work"
cli="$build/cli/texte-vers-pdb-cli"
command -v hyperfine >/dev/null || { echo "hyperfine manque : apt-get install hyperfine" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time manque : apt-get install time" >&2; exit 1; }

# One French UTF-8 text (as bench/conversion/endToEnd.sh makes it), then its
# MacRoman form with CR line ends and its UTF-16LE form with its mark.
if [ ! -f "$work/roman-mac.txt" ]; then
    python3 - "$work" <<'PY'
import random, sys
work = sys.argv[1]
random.seed(7)
words = ("le la les un une des et à où été élève rêve Noël cœur œuvre sœur garçon français "
         "déjà très après leçon forêt île maïs naïve Ève À Ça Éloïse Œdipe ambiguïté bâtiment "
         "août hôtel crème fenêtre piqûre château être père mère frère où là voilà chez dans "
         "pour avec sans sous sur il elle nous vous ils elles est sont était avait fait dit").split()
lines = []
while len(lines) < 20000:
    parts = []
    for _ in range(random.randint(4, 16)):
        w = random.choice(words)
        r = random.random()
        if r < 0.04: w = "« " + w + "\u00a0»"
        elif r < 0.07: w = "l’" + w
        elif r < 0.09: w = w + "…"
        elif r < 0.11: w = "— " + w
        elif r < 0.12: w = str(random.randint(1, 999)) + "\u00a0€"
        parts.append(w)
    lines.append(" ".join(parts))
text = "\n".join(lines) + "\n"
mac = text.replace("\n", "\r").encode("mac_roman")
wide = text.replace("\n", "\r\n").encode("utf-16-le")
with open(f"{work}/roman-mac.txt", "wb") as out:
    for _ in range(100_000_000 // len(mac) + 1):
        out.write(mac)
with open(f"{work}/roman-utf16.txt", "wb") as out:
    out.write(b"\xff\xfe")
    for _ in range(200_000_000 // len(wide) + 1):
        out.write(wide)
PY
fi
if [ ! -f "$work/livre.txt" ]; then
    python3 "$here/../conversion/sampleBook.py" "$work/livre.txt"
fi

compare() {
    local label=$1 source=$2 reference=$3
    echo "$label: $(stat -c %s "$source") bytes"
    alternate "$work" "$rounds" "cp + sync" "cp '$source' '$work/copie.txt' && sync '$work/copie.txt'" \
        "texte-vers-pdb-cli" "'$cli' -q '$source' Livre '$work'"
    peakOver "$reference" "$4" "$cli" -q "$source" Livre "$work"
    rm -f "$work/copie.txt" "$work/Livre.pdb"
}

compare "MacRoman, CR, guessed" "$work/roman-mac.txt" "$(stat -c %s "$work/roman-mac.txt")" "of the source"
# The reference for UTF-16 is the text's UTF-8.
utf8=$(iconv -f UTF-16 -t UTF-8 "$work/roman-utf16.txt" | wc -c)
compare "UTF-16LE with its mark" "$work/roman-utf16.txt" "$utf8" "of the text's UTF-8"
compare "Windows-1252" "$work/livre.txt" "$(stat -c %s "$work/livre.txt")" "of the source"
