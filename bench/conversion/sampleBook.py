#!/usr/bin/env python3
# Writes the ~100 MB benchmark text to the path given: CR LF lines of random
# letters, blanks and Latin-1 accented letters, one 20,000-line block repeated.
import random
import sys

random.seed(7)
letters = b"abcdefghijklmnopqrstuvwxyz        \xe0\xe7\xe8\xe9\xea\xee\xf4\xfb"
lines = []
size = 0
while size < 100_000_000:
    line = bytes(random.choice(letters) for _ in range(random.randint(20, 100))) + b"\r\n"
    lines.append(line)
    size += len(line)
    if len(lines) == 20000:
        break
block = b"".join(lines)
with open(sys.argv[1], "wb") as out:
    for _ in range(100_000_000 // len(block) + 1):
        out.write(block)
