/* SPDX-License-Identifier: MIT */
/*
 * count_main.cpp - one reader, checked, then run N times inside BenchLoop,
 * for the instruction counters: callgrind's --toggle-collect=BenchLoop on
 * the host, the counting plugin (insn_count.c) under qemu-arm.
 *
 *   tavrelonix_count --fixtures=DIR --repeat=READER,FIXTURE,ENTRIES,N
 *
 * Times nothing and needs no C++ XML library, so that it cross-builds for
 * the device with only expat and libxml2 beside the library.
 */
#include "bench.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" __attribute__((noinline)) void BenchLoop(const Reader *ptReader, Fixture *ptFixture, Job *ptJob, long lCount)
{
    for (long l = 0; l < lCount; l++) {
        if (ptReader->pfnRead(ptFixture, ptJob) != 0) {
            fprintf(stderr, "%s on %s: the read failed\n", ptReader->pszName, ptFixture->szName);
            exit(1);
        }
        __asm__ __volatile__("" ::: "memory");
    }
}

int main(int argc, char **argv)
{
    const char *pszDir = nullptr;
    char szRepeat[256] = "";
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--fixtures=", 11) == 0) {
            pszDir = argv[i] + 11;
        } else if (strncmp(argv[i], "--repeat=", 9) == 0) {
            snprintf(szRepeat, sizeof szRepeat, "%s", argv[i] + 9);
        }
    }
    char *apszPart[4] = {nullptr, nullptr, nullptr, nullptr};
    char *pszSave = nullptr;
    char *pszPart = strtok_r(szRepeat, ",", &pszSave);
    for (int i = 0; i < 4 && pszPart != nullptr; i++, pszPart = strtok_r(nullptr, ",", &pszSave)) {
        apszPart[i] = pszPart;
    }
    const Reader *ptReader = apszPart[0] != nullptr ? FindReader(apszPart[0]) : nullptr;
    if (pszDir == nullptr || ptReader == nullptr || apszPart[3] == nullptr) {
        fprintf(stderr, "usage: %s --fixtures=DIR --repeat=READER,FIXTURE,ENTRIES,N\n", argv[0]);
        return 2;
    }
    Fixture tFixture;
    Job tJob;
    if (LoadFixture(pszDir, apszPart[1], &tFixture, 1) != 0 || LoadJob(pszDir, atoi(apszPart[2]), &tJob) != 0) {
        return 2;
    }
    if (CheckJob(ptReader, &tFixture, &tJob) != 0) {
        return 1;
    }
    BenchLoop(ptReader, &tFixture, &tJob, atol(apszPart[3]));
    return CheckJob(ptReader, &tFixture, &tJob) == 0 ? 0 : 1;
}
