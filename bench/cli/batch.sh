#!/usr/bin/env bash
# A library of 2,000 small books (20 KB each): one batch run (-o) against a
# shell loop that runs the one-book form on each file. Both write every book
# safely (flushed before it replaces anything). Twice: replacing the books of
# the run before (each book's replacement is a rename over the old one, which
# ext4 makes cost about 0.2 ms), then into empty folders.
# Usage: bench/cli/batch.sh [BUILD_DIR] [WORK_DIR]
set -euo pipefail
build=$(realpath "${1:-build}")
work=${2:-$(mktemp -d /var/tmp/tvp-batch-XXXXXX)}
mkdir -p "$work/src" "$work/loop" "$work/batch"
cli="$build/cli/texte-vers-pdb-cli"
command -v hyperfine >/dev/null || { echo "hyperfine manque : apt-get install hyperfine" >&2; exit 1; }

if [ "$(ls "$work/src" | wc -l)" -ne 2000 ]; then
    python3 - "$work/src" <<'PY'
import random, sys
random.seed(11)
words = "le la les un une des et est dans pour avec sur livre page texte palm été élève très".split()
for i in range(2000):
    text = []
    size = 0
    while size < 20_000:
        line = " ".join(random.choice(words) for _ in range(random.randint(5, 15))) + "\r\n"
        text.append(line)
        size += len(line.encode("cp1252"))
    with open(f"{sys.argv[1]}/livre{i:04}.txt", "wb") as out:
        out.write("".join(text).encode("cp1252")[:20_000])
PY
fi
echo "sources: $(ls "$work/src" | wc -l) files, $(du -sh "$work/src" | cut -f1)"

echo "replacing the books of the run before:"
hyperfine --warmup 1 --runs 5 \
    -n "shell loop, one book per run" \
    "for f in '$work'/src/*.txt; do n=\${f##*/}; '$cli' -q \"\$f\" \"\${n%.txt}\" '$work/loop' || exit 1; done" \
    -n "texte-vers-pdb-cli -o" \
    "'$cli' -q -o '$work/batch' '$work'/src/*.txt"

echo "into empty folders:"
hyperfine --warmup 1 --runs 5 \
    --prepare "rm -rf '$work/loop' '$work/batch' && mkdir -p '$work/loop' '$work/batch' && sync" \
    -n "shell loop, one book per run" \
    "for f in '$work'/src/*.txt; do n=\${f##*/}; '$cli' -q \"\$f\" \"\${n%.txt}\" '$work/loop' || exit 1; done" \
    -n "texte-vers-pdb-cli -o" \
    "'$cli' -q -o '$work/batch' '$work'/src/*.txt"
