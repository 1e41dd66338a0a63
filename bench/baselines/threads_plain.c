/* Baseline: N worker threads, created one after another and then joined in
 * order. Worker i writes its share of the first D digits of pi (worker 0
 * all D of them, every other worker nothing) into DIR/worker_tmp/
 * worker_%06ld.txt. The files are then joined into DIR/pi_digits.txt and
 * removed, with the scratch directory. No logging, no timing, no report.
 *
 * usage: threads_plain N D DIR */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plain_spigot.h"

static char scratch[4096];
static long digit_count;

static void *worker(void *arg)
{
    long i = (long)(size_t)arg;
    char path[4200];
    FILE *out;

    snprintf(path, sizeof path, "%s/worker_%06ld.txt", scratch, i);
    out = fopen(path, "w");
    if (out == NULL) return NULL;
    if (i == 0 && digit_count > 0) {
        char *digits = (char *)malloc((size_t)digit_count);
        if (digits != NULL && plain_spigot(digits, digit_count) >= 0)
            fwrite(digits, 1, (size_t)digit_count, out);
        free(digits);
    }
    fclose(out);
    return NULL;
}

int main(int argc, char **argv)
{
    long n, i;
    pthread_t *threads;
    char path[4200], block[4096];
    FILE *joined;

    if (argc != 4) {
        fprintf(stderr, "usage: %s N D DIR\n", argv[0]);
        return 2;
    }
    n = strtol(argv[1], NULL, 10);
    digit_count = strtol(argv[2], NULL, 10);
    if (n < 1) return 2;
    mkdir(argv[3], 0755);
    snprintf(scratch, sizeof scratch, "%s/worker_tmp", argv[3]);
    mkdir(scratch, 0755);

    threads = (pthread_t *)calloc((size_t)n, sizeof *threads);
    if (threads == NULL) return 1;
    for (i = 0; i < n; i++)
        if (pthread_create(&threads[i], NULL, worker, (void *)(size_t)i) != 0) return 1;
    for (i = 0; i < n; i++) pthread_join(threads[i], NULL);

    snprintf(path, sizeof path, "%s/pi_digits.txt", argv[3]);
    joined = fopen(path, "w");
    if (joined == NULL) return 1;
    for (i = 0; i < n; i++) {
        FILE *in;
        size_t got;
        snprintf(path, sizeof path, "%s/worker_%06ld.txt", scratch, i);
        in = fopen(path, "r");
        if (in == NULL) continue;
        while ((got = fread(block, 1, sizeof block, in)) > 0) fwrite(block, 1, got, joined);
        fclose(in);
        unlink(path);
    }
    fclose(joined);
    rmdir(scratch);
    free(threads);
    return 0;
}
