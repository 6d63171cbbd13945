/* SPDX-License-Identifier: MIT */
/*
 * reader_helper - a separate process for the concurrency tests, started
 * through the test support's launcher (no fork of a test that runs threads).
 *
 *   reader_helper read FILE FINAL MAXREADS SECONDS
 *   reader_helper write FILE VERSIONS PAUSE_US      (in place, under flock)
 *   reader_helper rename FILE VERSIONS PAUSE_US     (new file renamed over)
 *
 * Exits 0 when every read was whole (or every version was written).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "config_versions.h"

int main(int argc, char **argv)
{
    char szWhy[512] = "";
    if (argc == 6 && strcmp(argv[1], "read") == 0) {
        int iReads = 0, iVersions = 0;
        if (cv_read_loop(argv[2], atoi(argv[3]), atoi(argv[4]), atof(argv[5]), &iReads, &iVersions, szWhy,
                         sizeof szWhy) != 0) {
            fprintf(stderr, "reader %ld: after %d good reads: %s\n", (long)getpid(), iReads, szWhy);
            return 1;
        }
        printf("reader %ld: %d reads, %d versions\n", (long)getpid(), iReads, iVersions);
        return 0;
    }
    if (argc == 5 && (strcmp(argv[1], "write") == 0 || strcmp(argv[1], "rename") == 0)) {
        const int bRename = strcmp(argv[1], "rename") == 0;
        const int iVersions = atoi(argv[3]);
        const int iPause = atoi(argv[4]);
        int iVersion;
        for (iVersion = 1; iVersion <= iVersions; iVersion++) {
            if ((bRename ? cv_write_by_rename(argv[2], iVersion) : cv_write_in_place(argv[2], iVersion)) != 0) {
                perror("writer");
                return 1;
            }
            if (iPause > 0) {
                usleep((useconds_t)iPause);
            }
        }
        return 0;
    }
    fprintf(stderr, "usage: %s read FILE FINAL MAXREADS SECONDS | write|rename FILE VERSIONS PAUSE_US\n", argv[0]);
    return 2;
}
