/* SPDX-License-Identifier: MIT */
/*
 * bench_main.cpp - checks every reader against the expected values, then
 * times them with Google Benchmark.
 *
 *   tavrelonix_bench --fixtures=DIR [--only=small,medium] [benchmark flags]
 *   tavrelonix_bench --fixtures=DIR --io-costs
 *
 * Benchmarks are named READER/FIXTURE/ENTRIES. Instructions are counted by
 * a program of their own, tavrelonix_count (count_main.cpp).
 */
#include "bench.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <sstream>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

/* Readers timed with the larger tables as well. */
const char *const g_apszGrowthReaders[] = {"ReadAll", "expat-floor", "pugixml", "tinyxml2"};
// LoadJob builds these tables: 10 takes the first ten of the 30 base settings, while 100 and 1000
// add 70 and 970 leaves of the medium fixture.
const int g_aiGrowthEntries[] = {10, 100, 1000};
// LoadJob draws its extra leaves from this fixture, so in the larger tables those entries are
// found in the file instead of being lookups that miss.
const char *const g_pszGrowthFixture = "medium";

/* The typical device file, timed with short and long tables too. */
const char *const g_apszDeviceReaders[] = {"ReadAll", "ReadBuffer", "ReadContentEx", "expat-floor", "libxml2-reader"};
const char *const g_apszDeviceFixtures[] = {"tiny", "small", "f8k"};
// With 100 entries, 70 paths come from the medium fixture. Those that a device file lacks keep
// ClearJob's marker, and CheckJob expects exactly that.
const int g_aiDeviceEntries[] = {5, 100};

/* The size series, then the variants of other shapes. */
std::vector<std::string> FixtureNames(const std::string &tDir)
{
    // An index that can't be opened is skipped, so either file alone is enough. Only when both
    // yield nothing does main stop with "no fixtures".
    std::vector<std::string> tNames;
    for (const char *pszIndex : {"/fixtures.tsv", "/variants.tsv"}) {
        FILE *pFile = fopen((tDir + pszIndex).c_str(), "r");
        if (pFile == nullptr) {
            continue;
        }
        char szLine[2048];
        while (fgets(szLine, sizeof szLine, pFile) != nullptr) {
            // Cutting at the first tab or line end keeps the first column: "small\t900\n" becomes
            // "small". A blank line becomes empty and is dropped.
            szLine[strcspn(szLine, "\t\r\n")] = '\0';
            if (szLine[0] != '\0') {
                tNames.push_back(szLine);
            }
        }
        fclose(pFile);
    }
    return tNames;
}

std::vector<std::string> Split(const std::string &tText, char cSep)
{
    std::vector<std::string> tParts;
    std::stringstream tStream(tText);
    std::string tPart;
    // "small,medium" gives two parts. A trailing separator adds no empty part, and empty text
    // gives no parts.
    while (std::getline(tStream, tPart, cSep)) {
        tParts.push_back(tPart);
    }
    return tParts;
}

std::string g_tDir;
// Both caches own their objects until the program exits, so the raw pointers that main passes to
// RegisterBenchmark stay valid while the benchmarks run.
std::map<std::string, std::unique_ptr<Fixture>> g_tFixtures;
std::map<int, std::unique_ptr<Job>> g_tJobs;

Fixture *GetFixture(const std::string &tName)
{
    // Indexing inserts a null pointer for a new name, and that null is what marks the fixture as
    // not loaded yet.
    auto &ptFixture = g_tFixtures[tName];
    if (!ptFixture) {
        ptFixture.reset(new Fixture);
        // The data is loaded too, as one Fixture serves file and in-memory readers alike. A
        // failure ends the program, so callers needn't test for null.
        if (LoadFixture(g_tDir.c_str(), tName.c_str(), ptFixture.get(), 1) != 0) {
            exit(2);
        }
    }
    return ptFixture.get();
}

Job *GetJob(int iEntries)
{
    // Every case with the same table size shares one Job, including its output arrays. CheckJob
    // therefore clears them before each checked read.
    auto &ptJob = g_tJobs[iEntries];
    if (!ptJob) {
        ptJob.reset(new Job);
        if (LoadJob(g_tDir.c_str(), iEntries, ptJob.get()) != 0) {
            fprintf(stderr, "cannot build a job of %d entries\n", iEntries);
            exit(2);
        }
    }
    return ptJob.get();
}

void RunReader(benchmark::State &tState, const Reader *ptReader, Fixture *ptFixture, Job *ptJob)
{
    for (auto _ : tState) {
        if (ptReader->pfnRead(ptFixture, ptJob) != 0) {
            // SkipWithError only records the failure; the loop has to be left explicitly.
            tState.SkipWithError("read failed");
            break;
        }
        // Makes the compiler assume that the stored values are read, so it can't drop the writes
        // into the job.
        benchmark::ClobberMemory();
    }
    // Counts the whole file for each iteration: 1000 reads of an 8000-byte file count as 8,000,000
    // bytes, however much of it the reader needed.
    tState.SetBytesProcessed(static_cast<int64_t>(tState.iterations()) * static_cast<int64_t>(ptFixture->uiSize));
}

double NowUs()
{
    struct timespec tNow;
    clock_gettime(CLOCK_MONOTONIC, &tNow);
    // 2 s and 500,000 ns give 2,000,500 microseconds. The monotonic clock keeps changes of the
    // system time out of the differences.
    return static_cast<double>(tNow.tv_sec) * 1e6 + static_cast<double>(tNow.tv_nsec) / 1e3;
}

/* What the system calls of a file read cost here, in microseconds. */
int PrintIoCosts(const Fixture *ptFixture)
{
    const int iRounds = 20000;
    char acChunk[1024];
    double dStart = NowUs();
    for (int i = 0; i < iRounds; i++) {
        close(open(ptFixture->szFile, O_RDONLY | O_CLOEXEC));
    }
    const double dOpen = (NowUs() - dStart) / iRounds;
    const int iFd = open(ptFixture->szFile, O_RDONLY | O_CLOEXEC);
    if (iFd < 0) {
        return 1;
    }
    dStart = NowUs();
    for (int i = 0; i < iRounds; i++) {
        // Nothing here competes for the lock, so this is the price of the two calls without
        // waiting.
        flock(iFd, LOCK_EX);
        flock(iFd, LOCK_UN);
    }
    const double dLock = (NowUs() - dStart) / iRounds;
    dStart = NowUs();
    for (int i = 0; i < iRounds; i++) {
        // Reading at offset 0 leaves the file position alone, so each round fetches the same first
        // bytes instead of running into the end of the file.
        if (pread(iFd, acChunk, sizeof acChunk, 0) < 0) {
            break;
        }
    }
    const double dRead = (NowUs() - dStart) / iRounds;
    close(iFd);
    printf("open+close %.2f\nflock pair %.2f\nread 1 KiB %.2f\n", dOpen, dLock, dRead);
    return 0;
}

struct Case {
    const Reader *ptReader;
    std::string tFixture;
    int iEntries;
};

} // namespace

int main(int argc, char **argv)
{
    std::string tOnly;
    bool bIoCosts = false;
    // The program name stays in front because benchmark::Initialize expects an ordinary argument
    // vector.
    std::vector<char *> tArgs{argv[0]};
    for (int i = 1; i < argc; i++) {
        const std::string tArg = argv[i];
        // rfind with position 0 can match only at the start, which makes it a prefix test; 11 is
        // the length of "--fixtures=".
        if (tArg.rfind("--fixtures=", 0) == 0) {
            g_tDir = tArg.substr(11);
        } else if (tArg.rfind("--only=", 0) == 0) {
            tOnly = tArg.substr(7);
        } else if (tArg == "--io-costs") {
            bIoCosts = true;
        } else {
            tArgs.push_back(argv[i]);
        }
    }
    if (g_tDir.empty()) {
        fprintf(stderr, "usage: %s --fixtures=DIR [--only=NAME,...] [--io-costs]\n", argv[0]);
        return 2;
    }

    if (bIoCosts) {
        // Returns before any job is built or reader checked; only the small fixture has to load.
        return PrintIoCosts(GetFixture("small"));
    }
    std::vector<std::string> tNames = FixtureNames(g_tDir);
    if (!tOnly.empty()) {
        tNames = Split(tOnly, ',');
    }
    if (tNames.empty()) {
        fprintf(stderr, "no fixtures in %s\n", g_tDir.c_str());
        return 2;
    }
    std::vector<Case> tCases;
    for (const std::string &tName : tNames) {
        for (int i = 0; i < g_iReaders; i++) {
            // 30 entries are exactly the base settings of expected.tsv, without added leaves.
            tCases.push_back({&g_atReaders[i], tName, 30});
        }
    }
    for (const std::string &tName : tNames) {
        if (tName != g_pszGrowthFixture) {
            continue;
        }
        for (int iEntries : g_aiGrowthEntries) {
            for (const char *pszReader : g_apszGrowthReaders) {
                // FindReader gives null for an unknown name, and the pointer is used unchecked
                // below. Names in the growth and device lists must therefore exist in g_atReaders.
                tCases.push_back({FindReader(pszReader), tName, iEntries});
            }
        }
    }

    for (const std::string &tName : tNames) {
        for (const char *pszFixture : g_apszDeviceFixtures) {
            if (tName != pszFixture) {
                continue;
            }
            for (int iEntries : g_aiDeviceEntries) {
                for (const char *pszReader : g_apszDeviceReaders) {
                    // Each selected device fixture adds 10 cases: two table sizes times five
                    // readers.
                    tCases.push_back({FindReader(pszReader), tName, iEntries});
                }
            }
        }
    }

    /* Nothing is timed unless every reader reads every value right. */
    int iFailed = 0;
    for (const Case &tCase : tCases) {
        // The loop goes on after a failure so that one run reports all mismatches. It also fills
        // both caches before anything is timed.
        iFailed += CheckJob(tCase.ptReader, GetFixture(tCase.tFixture), GetJob(tCase.iEntries)) != 0;
    }
    if (iFailed != 0) {
        fprintf(stderr, "%d reader/fixture pairs read wrong values\n", iFailed);
        return 1;
    }
    fprintf(stderr, "all %zu reader/fixture/table cases read the expected values\n", tCases.size());

    for (const Case &tCase : tCases) {
        const std::string tName =
            std::string(tCase.ptReader->pszName) + "/" + tCase.tFixture + "/" + std::to_string(tCase.iEntries);
        benchmark::RegisterBenchmark(tName.c_str(), RunReader, tCase.ptReader, GetFixture(tCase.tFixture),
                                     GetJob(tCase.iEntries))
            ->Unit(benchmark::kMicrosecond);
    }
    int iArgc = static_cast<int>(tArgs.size());
    benchmark::Initialize(&iArgc, tArgs.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
