#!/usr/bin/env python3
"""Writes pi_reference.txt: pi's first 25,000 decimal digits, the leading 3
included, no decimal point, no newline.

The digits come from mpmath's arbitrary-precision pi, an implementation that
shares nothing with chunkrace's spigot, so the tests compare against an
independent source. Run from this folder: python3 make_pi_reference.py
(needs the mpmath package; takes about 15 seconds).

The file was also checked digit for digit against bc's arbitrary-precision
arctangent: echo "scale=25010; 4*a(1)" | BC_LINE_LENGTH=0 bc -l gives the
same 25,000 digits (and takes about 17 minutes).
"""
import mpmath

DIGITS = 25000
mpmath.mp.dps = DIGITS + 50
text = mpmath.nstr(mpmath.pi, DIGITS + 40, strip_zeros=False).replace(".", "")
with open("pi_reference.txt", "w") as out:
    out.write(text[:DIGITS])
