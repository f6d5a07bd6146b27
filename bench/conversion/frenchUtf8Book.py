#!/usr/bin/env python3
"""A ~100 MB French UTF-8 book with CR LF: accented letters, « » ’ … — €,
narrow no-break spaces. Usage: frenchUtf8Book.py OUTPUT"""
import random, sys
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
        if r < 0.04: w = "« " + w + "\u202f»"
        elif r < 0.07: w = "l’" + w
        elif r < 0.09: w = w + "…"
        elif r < 0.11: w = "— " + w
        elif r < 0.12: w = str(random.randint(1, 999)) + "\u202f€"
        elif r < 0.14: w = w + "\u202f;"
        parts.append(w)
    lines.append(" ".join(parts).encode() + b"\r\n")
block = b"".join(lines)
with open(sys.argv[1], "wb") as out:
    for _ in range(100_000_000 // len(block) + 1):
        out.write(block)
