/* SPDX-License-Identifier: MIT */
/*
 * rss_main.cpp - peak resident memory of one reader, in a process of its
 * own that loads only that reader's library:
 *
 *   tavrelonix_rss_READER FIXTURE_DIR FIXTURE
 *
 * Prints "READER FIXTURE peak_kb before_kb": ru_maxrss after the read, and
 * before it (the process with its libraries, the job and the loaded file).
 */
#include "bench.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#ifndef RSS_READER_FN
#error "RSS_READER_FN names the reader"
#endif
#define RSS_STR2(x) #x
#define RSS_STR(x) RSS_STR2(x)

static long MaxRssKb(void)
{
    struct rusage tUsage;
    getrusage(RUSAGE_SELF, &tUsage);
    return tUsage.ru_maxrss;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s FIXTURE_DIR FIXTURE\n", argv[0]);
        return 2;
    }
    Fixture tFixture;
    Job tJob;
    const Reader tReader = {RSS_STR(RSS_READER_NAME), RSS_READER_FN, RSS_ONE_SETTING, ""};
    /* Only the in-memory reader has the document in memory: it is its input. */
    const int bLoadData = strcmp(tReader.pszName, "ReadBuffer") == 0;
    if (LoadFixture(argv[1], argv[2], &tFixture, bLoadData) != 0 || LoadJob(argv[1], 30, &tJob) != 0) {
        return 2;
    }
    const long lBefore = MaxRssKb();
    if (CheckJob(&tReader, &tFixture, &tJob) != 0) {
        return 1;
    }
    printf("%s %s %ld %ld\n", tReader.pszName, argv[2], MaxRssKb(), lBefore);
    return 0;
}
