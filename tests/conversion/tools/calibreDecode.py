# Decodes a PalmDOC book's text records with calibre's own reader, bytes as
# stored: calibre-debug -e calibreDecode.py BOOK.pdb OUT.txt
import sys

from calibre.ebooks.pdb.header import PdbHeaderReader
from calibre.ebooks.pdb.palmdoc.reader import Reader

with open(sys.argv[1], 'rb') as stream:
    reader = Reader(PdbHeaderReader(stream), stream, None, None)
    text = b''.join(reader.decompress_text(i) for i in range(1, reader.header_record.num_records + 1))
with open(sys.argv[2], 'wb') as out:
    out.write(text)
