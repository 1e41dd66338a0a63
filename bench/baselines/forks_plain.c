/* Baseline: N worker processes, forked one after another and then waited for
 * in order. Child i writes its share of the first D digits of pi (child 0
 * all D of them, every other child nothing) into DIR/worker_tmp/
 * worker_%06ld.txt, then its VmRSS and VmSize (from /proc/self/status) and
 * the sum of the Pss lines of /proc/self/smaps, as "rss,vsz,pss\n", into
 * worker_%06ld.stat beside it. The parent reads every memory file back and
 * adds the figures up, joins the digit files into DIR/pi_digits.txt and
 * removes the scratch files and directory. No logging, no timing, no
 * report.
 *
 * usage: forks_plain N D DIR */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "plain_spigot.h"

static char scratch[4096];

static void child(long i, long digit_count)
{
    char path[4200], line[256];
    long rss = 0, vsz = 0, pss = 0, v;
    FILE *f;

    snprintf(path, sizeof path, "%s/worker_%06ld.txt", scratch, i);
    f = fopen(path, "w");
    if (f == NULL) _exit(1);
    if (i == 0 && digit_count > 0) {
        char *digits = (char *)malloc((size_t)digit_count);
        if (digits == NULL || plain_spigot(digits, digit_count) < 0) _exit(1);
        fwrite(digits, 1, (size_t)digit_count, f);
    }
    fclose(f);

    f = fopen("/proc/self/status", "r");
    if (f == NULL) _exit(1);
    while (fgets(line, sizeof line, f) != NULL) {
        if (strncmp(line, "VmRSS:", 6) == 0) rss = strtol(line + 6, NULL, 10);
        else if (strncmp(line, "VmSize:", 7) == 0) vsz = strtol(line + 7, NULL, 10);
    }
    fclose(f);
    f = fopen("/proc/self/smaps", "r");
    if (f != NULL) {
        while (fgets(line, sizeof line, f) != NULL)
            if (strncmp(line, "Pss:", 4) == 0 && (v = strtol(line + 4, NULL, 10)) > 0) pss += v;
        fclose(f);
    }

    snprintf(path, sizeof path, "%s/worker_%06ld.stat", scratch, i);
    f = fopen(path, "w");
    if (f == NULL) _exit(1);
    fprintf(f, "%ld,%ld,%ld\n", rss, vsz, pss);
    fclose(f);
    _exit(0);
}

int main(int argc, char **argv)
{
    long n, digit_count, i, sum[3] = {0, 0, 0};
    pid_t *pids;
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

    pids = (pid_t *)calloc((size_t)n, sizeof *pids);
    if (pids == NULL) return 1;
    for (i = 0; i < n; i++) {
        pids[i] = fork();
        if (pids[i] < 0) return 1;
        if (pids[i] == 0) child(i, digit_count);
    }
    for (i = 0; i < n; i++) {
        int status = 0;
        waitpid(pids[i], &status, 0);
    }

    for (i = 0; i < n; i++) {
        long r, v, p;
        FILE *in;
        snprintf(path, sizeof path, "%s/worker_%06ld.stat", scratch, i);
        in = fopen(path, "r");
        if (in == NULL) continue;
        if (fscanf(in, "%ld,%ld,%ld", &r, &v, &p) == 3) {
            sum[0] += r;
            sum[1] += v;
            sum[2] += p;
        }
        fclose(in);
        unlink(path);
    }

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
    free(pids);
    return sum[0] > 0 ? 0 : 1;
}
