/* The classic spigot for pi in its simplest form, shared by the baseline
 * programs and the microbenchmark. Plain C, also valid C++.
 *
 * Each step is one pass over the cells from the top; each cell update is one
 * 32-bit multiply, one multiply-add by 10 and one 32-bit division with
 * remainder. A digit of 9 is held until a later step decides it, and a step
 * that yields 10 carries into the held digits.
 *
 * This is the textbook sizing: 10n/3 + 1 cells and exactly n steps, then the
 * held digit is written out. It does the least work for n digits, at the
 * price of its end: when digit n - 1 is a 9 (or a carry would come from
 * beyond), the last digits are missing or one too low. chunkrace's writer
 * sizes its cells for 16 more digits and steps on until every digit of the
 * window is final, so the comparison includes what exact ends cost. */
#ifndef PLAIN_SPIGOT_H
#define PLAIN_SPIGOT_H

#include <stdlib.h>

/* Number of 32-bit cells used for the first n digits. */
static inline long plain_spigot_cells(long n) { return 10 * n / 3 + 1; }

/* Puts pi's digits 0 .. n-1 as ASCII into out (at most n bytes, no
 * terminator). Returns the number of digits written, n or a few fewer at the
 * end (see above), or -1 when the cells cannot be allocated. */
static inline long plain_spigot(char *out, long n)
{
    int len = (int)plain_spigot_cells(n);
    int *a = (int *)malloc((size_t)len * sizeof *a);
    long got = -1; /* index of the next released digit; the first is a held 0 */
    long step;
    int predigit = 0, nines = 0;
    int i, k;

    if (a == NULL) return -1;
    for (i = 0; i < len; i++) a[i] = 2;

    for (step = 0; step < n; step++) {
        int q = 0;
        for (i = len; i > 0; i--) {
            int x = 10 * a[i - 1] + q * i;
            a[i - 1] = x % (2 * i - 1);
            q = x / (2 * i - 1);
        }
        a[0] = q % 10;
        q /= 10;
        if (q == 9) {
            nines++;
            continue;
        }
        /* release the held digit, then the held nines (zeros after a carry) */
        if (got >= 0) out[got] = (char)('0' + (q == 10 ? predigit + 1 : predigit));
        got++;
        for (k = 0; k < nines; k++, got++) out[got] = q == 10 ? '0' : '9';
        predigit = q == 10 ? 0 : q;
        nines = 0;
    }
    if (got >= 0 && got < n) out[got++] = (char)('0' + predigit);
    free(a);
    return got;
}

#endif
