#!/usr/bin/env bash
# How the books in this folder were made, once, by other programs; the tests
# read them back. Run again only to renew them (txt2pdbdoc and calibre needed).
set -euo pipefail
cd "$(dirname "$0")"
txt2pdbdoc Conte conte.txt conte-txt2pdbdoc.pdb
txt2pdbdoc -c Conte conte.txt conte-txt2pdbdoc-plain.pdb
txt2pdbdoc -b Octets octets.txt octets-txt2pdbdoc.pdb
ebook-convert conte.txt conte-calibre.pdb --input-encoding=cp1252 -f doc >/dev/null
# calibre rewrites the text (typographic quotes, paragraphs): what it stored,
# as txt2pdbdoc decodes it.
txt2pdbdoc -d conte-calibre.pdb conte-calibre.txt
ebook-convert conte.txt conte-calibre.mobi --input-encoding=cp1252 >/dev/null
# Without -b, txt2pdbdoc drops CR and control bytes record by record: short
# records in the middle, and a record 0 length that counts what it dropped.
txt2pdbdoc Dos dos.txt dos-txt2pdbdoc.pdb
txt2pdbdoc -d dos-txt2pdbdoc.pdb dos-txt2pdbdoc.txt
