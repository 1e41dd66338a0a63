/* Baseline: the first N digits of pi with the plain spigot loop, written to
 * one file. Nothing else: no logging, no worker, no report.
 *
 * usage: spigot_plain N FILE */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>

#include "plain_spigot.h"

int main(int argc, char **argv)
{
    long n, written;
    char *digits;
    FILE *out;

    if (argc != 3) {
        fprintf(stderr, "usage: %s N FILE\n", argv[0]);
        return 2;
    }
    n = strtol(argv[1], NULL, 10);
    if (n < 1) return 2;
    digits = (char *)malloc((size_t)n);
    if (digits == NULL) return 1;
    written = plain_spigot(digits, n);
    if (written < 0) return 1;
    out = fopen(argv[2], "w");
    if (out == NULL) return 1;
    if (fwrite(digits, 1, (size_t)written, out) != (size_t)written) return 1;
    if (fclose(out) != 0) return 1;
    free(digits);
    return 0;
}
