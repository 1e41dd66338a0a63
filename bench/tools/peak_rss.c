/* Runs a command and prints its peak resident set size in KiB (ru_maxrss
 * from wait4), its output sent to /dev/null. The launcher itself is tiny, so
 * the figure is the command's own peak even for a small command: the peak
 * covers the process from before its exec, which here is this program and
 * not a large interpreter.
 *
 * usage: peak_rss COMMAND [ARG...] */
#define _DEFAULT_SOURCE

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    struct rusage usage;
    int status = 0;
    pid_t pid;

    if (argc < 2) {
        fprintf(stderr, "usage: %s COMMAND [ARG...]\n", argv[0]);
        return 2;
    }
    pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) {
            dup2(null_fd, 1);
            dup2(null_fd, 2);
        }
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    if (wait4(pid, &status, 0, &usage) < 0) return 1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s: exit status %d\n", argv[1], status);
        return 1;
    }
    printf("%ld\n", usage.ru_maxrss);
    return 0;
}
