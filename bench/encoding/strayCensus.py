#!/usr/bin/env python3
"""How many well-formed UTF-8 multibyte characters texts that are not UTF-8
hold beside their stray bytes: prose in the old code pages (the translations
under /usr/share/locale, written out by Python's codecs), the executables of
/usr/bin and random bytes. It sets the rule that reads a text as UTF-8 with
a few stray bytes (conversion/encoding/strayBytes.h): the ratio M/I must
stay far below it for all of these.

Usage: bench/encoding/strayCensus.py (run from a folder holding fr.txt ...
as written by guessSamples.py's catalogue, or it makes them)
"""
import sys, glob, random, os
def census(b):
    M=I=0;i=0;n=len(b)
    while i<n:
        c=b[i]
        if c<0x80: i+=1; continue
        if 0xC2<=c<=0xDF: L=2;lo,hi=0x80,0xBF
        elif 0xE0<=c<=0xEF: L=3;lo=0xA0 if c==0xE0 else 0x80;hi=0x9F if c==0xED else 0xBF
        elif 0xF0<=c<=0xF4: L=4;lo=0x90 if c==0xF0 else 0x80;hi=0x8F if c==0xF4 else 0xBF
        else: I+=1;i+=1;continue
        k=1;ok=True
        while k<L:
            if i+k>=n: ok=False;break
            x=b[i+k]
            if not ((lo if k==1 else 0x80)<=x<=(hi if k==1 else 0xBF)): ok=False;break
            k+=1
        if ok: M+=1;i+=L
        else: I+=k;i+=k
    return M,I
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
worst=0
for lang in ["fr","de","it","es","pt"]:
    t="\n".join(__import__("guessCatalogue").catalogue(lang))
    for enc in ["cp1252","mac_roman","cp850","iso8859_15"]:
        b=t.encode(enc,errors="replace"); M,I=census(b); print(lang,enc,"M",M,"I",I,"M/I %.4f"%(M/I))
bins=sorted(glob.glob("/usr/bin/*"))[:400]; rs=[]
for f in bins:
    try: b=open(f,"rb").read()
    except Exception: continue
    M,I=census(b)
    if I: rs.append((M/I,f))
rs.sort(); print("binaries: max M/I", rs[-5:])
random.seed(2)
for n in [100,1000,100000]:
    print("random",n,max(( (lambda m,i: m/max(i,1))(*census(bytes(random.randrange(256) for _ in range(n)))) for _ in range(20))))
