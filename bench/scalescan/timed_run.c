/* Runs a command and prints one line: its exit status, its wall time in
 * seconds and its peak resident set size in KiB (ru_maxrss from wait4: the
 * larger of the command's own peak and that of any child it waited for).
 * The command's standard output goes to /dev/null, its standard error is
 * this program's. Unlike tools/peak_rss, a non-zero exit status is reported,
 * not refused: scalescan compare exits 1 when a point is worse.
 *
 * The launcher is tiny, so the peak is the command's own even for a small
 * command (the peak covers the process from before its exec).
 *
 * usage: timed_run COMMAND [ARG...]
 * output: STATUS WALL_S MAXRSS_KB    (STATUS is 128+N for a command killed by signal N) */
#define _DEFAULT_SOURCE

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_s(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char **argv)
{
    struct rusage usage;
    int status = 0;
    double start;
    pid_t pid;

    if (argc < 2) {
        fprintf(stderr, "usage: %s COMMAND [ARG...]\n", argv[0]);
        return 2;
    }
    start = now_s();
    pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) dup2(null_fd, 1);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    if (wait4(pid, &status, 0, &usage) < 0) return 1;
    printf("%d %.6f %ld\n",
           WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
           now_s() - start, usage.ru_maxrss);
    return 0;
}
