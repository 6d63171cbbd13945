/* SPDX-License-Identifier: MIT */
/*
 * change_count.cpp - libtavrelonix-edit's commit in-process, against one
 * Tavrelonix_ReadAll of the same paths, for the instruction counters
 * (callgrind's --toggle-collect=ChangeLoop on the host; the counting plugin
 * under qemu-arm, the difference of two runs), for wall time, and for the
 * peak memory of one change:
 *
 *   tavrelonix_change_count commit FILE N PATH...  N commits of a set of each
 *                                                  PATH (values alternating,
 *                                                  TVX_CHANGE_NO_SYNC)
 *   tavrelonix_change_count readall FILE N PATH... N table reads of the PATHs
 *   tavrelonix_change_count time OP FILE N PATH... the same, the median wall
 *                                                  time of a call: "ms X"
 *   tavrelonix_change_count expat FILE             one expat parse of FILE,
 *                                                  read in pieces: what
 *                                                  expat keeps, for memory
 *
 * A PATH "@LIST" stands for the paths of the file LIST, one a line. The
 * values of a process's commits are its own (a nonce, and the round's
 * parity), so that each commit writes a new version. After the calls,
 * every path is read back: the last value set.
 */
#include <expat.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tavrelonix-edit.h"
#include "tavrelonix.h"

namespace {

constexpr size_t VALUE_SIZE = 64;

struct Job {
    char szNonce[24]; /* of this process: every commit changes the file, whatever the last run left */
    std::string sFile;
    std::vector<std::string> vsPaths;
    std::vector<CfgParserEntry> vtTable;
    std::vector<std::vector<char>> vacValues;
    long lDone = 0; /* commits made */
};

/* The value of a round: the process's nonce and the round's parity. */
std::string Value(const Job &tJob, long lRound)
{
    return std::string(tJob.szNonce) + (lRound % 2 == 0 ? "0" : "1");
}

/* One commit of a set of every path. */
int Commit(Job *ptJob)
{
    TvxChange *ptChange = Tvx_ChangeNew(ptJob->sFile.c_str());
    int iResult = ptChange != nullptr ? Tvx_ChangeOptions(ptChange, TVX_CHANGE_NO_SYNC) : -1;
    const std::string sValue = Value(*ptJob, ptJob->lDone);
    for (size_t i = 0; iResult == 0 && i < ptJob->vsPaths.size(); i++) {
        iResult = Tvx_ChangeSet(ptChange, ptJob->vsPaths[i].c_str(), sValue.c_str());
    }
    if (iResult == 0) {
        iResult = Tvx_ChangeCommit(ptChange);
    }
    if (iResult != TVX_DONE) {
        fprintf(stderr, "commit: %s\n", ptChange != nullptr ? Tvx_ErrorMessage(Tvx_ChangeError(ptChange)) : "no handle");
    }
    Tvx_ChangeFree(ptChange);
    ptJob->lDone++;
    return iResult;
}

int ReadAll(Job *ptJob)
{
    return Tavrelonix_ReadAll(ptJob->sFile.c_str(), ptJob->vtTable.data());
}

typedef int (*CallFn)(Job *ptJob);

extern "C" __attribute__((noinline)) void ChangeLoop(CallFn pfnCall, Job *ptJob, long lCount)
{
    for (long l = 0; l < lCount; l++) {
        if (pfnCall(ptJob) != 0) {
            exit(1);
        }
        __asm__ __volatile__("" ::: "memory");
    }
}

double Now()
{
    struct timespec tNow;
    clock_gettime(CLOCK_MONOTONIC, &tNow);
    return static_cast<double>(tNow.tv_sec) + static_cast<double>(tNow.tv_nsec) / 1e9;
}

/* The paths of the arguments, "@LIST" read from its file. */
bool LoadPaths(int argc, char **argv, int iFirst, Job *ptJob)
{
    for (int i = iFirst; i < argc; i++) {
        if (argv[i][0] != '@') {
            ptJob->vsPaths.emplace_back(argv[i]);
            continue;
        }
        FILE *pFile = fopen(argv[i] + 1, "r");
        if (pFile == nullptr) {
            perror(argv[i] + 1);
            return false;
        }
        char szLine[2048];
        while (fgets(szLine, sizeof szLine, pFile) != nullptr) {
            szLine[strcspn(szLine, "\r\n")] = '\0';
            if (szLine[0] != '\0') {
                ptJob->vsPaths.emplace_back(szLine);
            }
        }
        fclose(pFile);
    }
    ptJob->vacValues.assign(ptJob->vsPaths.size(), std::vector<char>(VALUE_SIZE));
    for (size_t i = 0; i < ptJob->vsPaths.size(); i++) {
        ptJob->vtTable.push_back({ptJob->vsPaths[i].c_str(), CFG_FLAG_STORE | CFG_FLAG_STR, VALUE_SIZE,
                                  ptJob->vacValues[i].data(), nullptr});
    }
    ptJob->vtTable.push_back({nullptr, 0, 0, nullptr, nullptr});
    return !ptJob->vsPaths.empty();
}

/* Every path reads as the last value set; 0, or 1 with the first that does not. */
int Check(Job *ptJob)
{
    if (ReadAll(ptJob) != 0) {
        fprintf(stderr, "%s: the table read failed\n", ptJob->sFile.c_str());
        return 1;
    }
    for (size_t i = 0; ptJob->lDone > 0 && i < ptJob->vsPaths.size(); i++) {
        if (Value(*ptJob, ptJob->lDone - 1) != ptJob->vacValues[i].data()) {
            fprintf(stderr, "%s reads %s\n", ptJob->vsPaths[i].c_str(), ptJob->vacValues[i].data());
            return 1;
        }
    }
    return 0;
}

/* The baseline of memory: the file parsed by expat as it is read. */
int ExpatOnly(const char *pszFile)
{
    const int iFd = open(pszFile, O_RDONLY | O_CLOEXEC);
    XML_Parser pParser = XML_ParserCreate(nullptr);
    if (iFd < 0 || pParser == nullptr) {
        return 2;
    }
    static char s_acPiece[64 * 1024];
    ssize_t iRead;
    int iStatus = 0;
    while ((iRead = read(iFd, s_acPiece, sizeof s_acPiece)) > 0 && iStatus == 0) {
        iStatus = XML_Parse(pParser, s_acPiece, static_cast<int>(iRead), 0) == XML_STATUS_OK ? 0 : 1;
    }
    iStatus = iStatus == 0 && XML_Parse(pParser, s_acPiece, 0, 1) == XML_STATUS_OK ? 0 : 1;
    XML_ParserFree(pParser);
    close(iFd);
    return iStatus;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "expat") == 0) {
        return ExpatOnly(argv[2]);
    }
    const bool bTime = argc >= 2 && strcmp(argv[1], "time") == 0;
    const int iOp = bTime ? 2 : 1;
    if (argc < iOp + 4 || (strcmp(argv[iOp], "commit") != 0 && strcmp(argv[iOp], "readall") != 0)) {
        fprintf(stderr, "usage: %s [time] commit|readall FILE N PATH... | expat FILE\n", argv[0]);
        return 2;
    }
    Job tJob;
    struct timespec tNonce;
    clock_gettime(CLOCK_REALTIME, &tNonce);
    snprintf(tJob.szNonce, sizeof tJob.szNonce, "%lx-", static_cast<unsigned long>(tNonce.tv_nsec ^ getpid()));
    tJob.sFile = argv[iOp + 1];
    const long lCount = atol(argv[iOp + 2]);
    if (!LoadPaths(argc, argv, iOp + 3, &tJob)) {
        return 2;
    }
    const CallFn pfnCall = strcmp(argv[iOp], "commit") == 0 ? Commit : ReadAll;
    if (!bTime) {
        ChangeLoop(pfnCall, &tJob, lCount);
        return Check(&tJob);
    }
    std::vector<double> vdMs;
    for (long l = 0; l < lCount; l++) {
        const double dStart = Now();
        ChangeLoop(pfnCall, &tJob, 1);
        vdMs.push_back((Now() - dStart) * 1000);
    }
    std::sort(vdMs.begin(), vdMs.end());
    printf("ms %.3f\n", vdMs.empty() ? 0.0 : vdMs[vdMs.size() / 2]);
    return Check(&tJob);
}
