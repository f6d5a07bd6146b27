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

# The French UTF-8 book of bench/conversion/endToEnd.sh, then its MacRoman
# form with CR line ends and its UTF-16LE form with its mark (~200 MB).
if [ ! -f "$work/roman-mac.txt" ]; then
    python3 "$here/../conversion/frenchUtf8Book.py" "$work/roman-utf8.txt"
    python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
text = open(f"{work}/roman-utf8.txt", encoding="utf-8", newline="").read().replace("\u202f", "\u00a0")
# A fifth more, so that the 8-bit form is ~100 MB and the UTF-16 one ~200 MB.
text = text + text[: text.rfind("\r\n", 0, len(text) // 5) + 2]
open(f"{work}/roman-mac.txt", "wb").write(text.replace("\r\n", "\r").encode("mac_roman"))
open(f"{work}/roman-utf16.txt", "wb").write(b"\xff\xfe" + text.encode("utf-16-le"))
PY
    rm "$work/roman-utf8.txt"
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
