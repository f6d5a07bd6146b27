#!/usr/bin/env python3
"""How well the program guesses the code page of a text that is not UTF-8.

Samples of real prose (the translations installed under /usr/share/locale:
French, German, Italian, Spanish, Portuguese, and English with typographic
punctuation from their originals), of 256 bytes to 16 KB, are written in
Windows-1252, ISO-8859-15, MacRoman, CP850 and ISO-8859-1; each is converted
by texte-vers-pdb-cli and its "lu comme ..." line read. A guess counts as
right when it reads the bytes as the right page does. Windows-1252 and
ISO-8859-1 samples must never be read otherwise.

Usage: bench/encoding/guessSamples.py [BUILD_DIR] [SAMPLES_PER_CASE]
"""
import os, random, re, subprocess, sys, tempfile
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

build = sys.argv[1] if len(sys.argv) > 1 else "build"
per_case = int(sys.argv[2]) if len(sys.argv) > 2 else 40
cli = os.path.join(build, "cli", "texte-vers-pdb-cli")

from guessCatalogue import catalogue

PLAIN = {"’": "'", "‘": "'", "“": '"', "”": '"', "«": '"', "»": '"', "–": "-", "—": "-", "…": "...",
         "€": "EUR", "\u00a0": " ", "\u202f": " ", "„": '"'}

def encode(text, page):
    """As a writer in that page would have typed it: what it lacks, plainly."""
    out = bytearray()
    for ch in text:
        for form in (ch, PLAIN.get(ch, "?"), "?"):
            try:
                out += form.encode(page)
                break
            except UnicodeEncodeError:
                continue
    return bytes(out)

PAGES = {"cp1252": None, "latin-1": None, "iso8859_15": "ISO-8859-15 (Latin-9)",
         "mac_roman": "MacRoman (Mac OS classique)", "cp850": "DOS (CP850)"}
LABEL_PAGE = {label: page for page, label in PAGES.items() if label}

def guessed(path, work):
    run = subprocess.run([cli, path, "livre", work], capture_output=True, text=True)
    match = re.search(r"lu comme (.*)\.$", run.stderr, re.M)
    return LABEL_PAGE[match.group(1)] if match else "cp1252"

random.seed(1)
wrong_keeps = 0
langs = {lang: catalogue(lang) for lang in ["fr", "de", "it", "es", "pt"]}
langs["en"] = catalogue("fr", originals=True)
with tempfile.TemporaryDirectory() as work:
    path = os.path.join(work, "sample.txt")
    for size in [256, 512, 1024, 2048, 4096, 16384]:
        for lang, lines in langs.items():
            row = []
            for page in (PAGES if lang != "en" else ["cp1252"]):
                right = total = 0
                for _ in range(per_case):
                    at = random.randrange(len(lines))
                    text = ""
                    while len(text.encode()) < size and at < len(lines):
                        text += lines[at] + "\n"
                        at += 1
                    data = encode(text, page)
                    if all(b < 0x80 for b in data):
                        continue
                    with open(path, "wb") as f:
                        f.write(data)
                    guess = guessed(path, work)
                    want = "cp1252" if page == "latin-1" else page
                    ok = data.decode(guess, "replace") == data.decode(want, "replace")
                    right += ok
                    total += 1
                    if not ok and want == "cp1252":
                        wrong_keeps += 1
                row.append(f"{page} {right}/{total}")
            print(f"{size:6} {lang}  " + "  ".join(row), flush=True)
print("Windows-1252 and Latin-1 samples read otherwise:", wrong_keeps)
