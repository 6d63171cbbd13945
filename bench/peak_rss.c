/* SPDX-License-Identifier: MIT */
/*
 * peak_rss.c - runs a program and prints its peak resident memory:
 *
 *   tavrelonix_peak_rss PROGRAM ARGS...   -> "peak_kb N" on standard error
 *
 * A process's ru_maxrss also counts the memory of the process it was
 * forked from, up to its exec; started from this small program, that is
 * far below what any program linking libc reaches, so the figure is the
 * program's own. Exits with the program's status.
 */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s PROGRAM ARGS...\n", argv[0]);
        return 2;
    }
    const pid_t iPid = fork();
    if (iPid < 0) {
        perror("fork");
        return 2;
    }
    if (iPid == 0) {
        execvp(argv[1], argv + 1);
        perror(argv[1]);
        _exit(127);
    }
    int iStatus = 0;
    struct rusage tUsage;
    if (wait4(iPid, &iStatus, 0, &tUsage) != iPid) {
        perror("wait4");
        return 2;
    }
    fprintf(stderr, "peak_kb %ld\n", tUsage.ru_maxrss);
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
}
