/* SPDX-License-Identifier: MIT */
/*
 * tvx_file.cpp - files as the engine uses them: the lock with a time
 * limit, whole reads and writes, a file without a name, versions.
 */
#include "tvx_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>

int Tvx_Flock(int iFd, int iOperation)
{
    int iResult;
    do {
        iResult = flock(iFd, iOperation);
    } while (iResult != 0 && errno == EINTR);
    return iResult;
}

double Tvx_Now()
{
    struct timespec tNow;
    clock_gettime(CLOCK_MONOTONIC, &tNow);
    return static_cast<double>(tNow.tv_sec) + static_cast<double>(tNow.tv_nsec) / 1e9;
}

namespace {

/* A pause's share of its step, 0.75 to 1.25, from a generator of the
 * call's own: writers that wait together do not try again in step. */
double Tvx_Jitter(uint32_t *puiState)
{
    uint32_t ui = *puiState;
    ui ^= ui << 13;
    ui ^= ui >> 17;
    ui ^= ui << 5;
    *puiState = ui;
    return 0.75 + 0.5 * static_cast<double>(ui) / 4294967296.0;
}

} // namespace

int Tvx_LockExclusive(int iFd, double dSeconds)
{
    if (dSeconds < 0) {
        return Tvx_Flock(iFd, LOCK_EX);
    }

    /* Tries without blocking until the time is up: no timer signal, which
     * another thread (or a sanitizer's runtime, which may restart the
     * interrupted call) could take instead of this one. The pause grows
     * from 1 ms to 20 ms, each +/-25%, so a lock let go is had soon after
     * and waiting writers spread out. */
    struct timespec tSeed;
    clock_gettime(CLOCK_MONOTONIC, &tSeed);
    uint32_t uiState = static_cast<uint32_t>(tSeed.tv_nsec) ^ static_cast<uint32_t>(tSeed.tv_sec) * 0x9E3779B1u ^
                       static_cast<uint32_t>(iFd) * 0x85EBCA6Bu;
    uiState = uiState != 0 ? uiState : 1;
    const double dEnd = Tvx_Now() + dSeconds;
    long lPauseNs = 1000000;
    for (;;) {
        if (Tvx_Flock(iFd, LOCK_EX | LOCK_NB) == 0) {
            return 0;
        }
        if (errno != EWOULDBLOCK) {
            return -1;
        }
        const double dLeft = dEnd - Tvx_Now();
        if (dLeft <= 0) {
            errno = EWOULDBLOCK;
            return -1;
        }
        const double dStep = static_cast<double>(lPauseNs) / 1e9 * Tvx_Jitter(&uiState);
        const double dPause = dLeft < dStep ? dLeft : dStep;
        struct timespec tPause;
        tPause.tv_sec = static_cast<time_t>(dPause);
        tPause.tv_nsec = static_cast<long>((dPause - static_cast<double>(tPause.tv_sec)) * 1e9);
        nanosleep(&tPause, nullptr);
        if (lPauseNs < 20000000) {
            lPauseNs *= 2;
        }
    }
}

int Tvx_ReadToEnd(int iFd, TvxBuffer *ptBuf)
{
    for (;;) {
        /* The room left, or as much again as is held: the buffer doubles. */
        if (ptBuf->Room() == 0 && !ptBuf->Reserve(ptBuf->Len() < 8192 ? 8192 : ptBuf->Len() * 2)) {
            errno = ENOMEM;
            return -1;
        }
        const ssize_t iRead = read(iFd, ptBuf->Writable() + ptBuf->Len(), ptBuf->Room());
        if (iRead == 0) {
            return 0;
        }
        if (iRead < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        ptBuf->Grew(static_cast<size_t>(iRead));
    }
}

int Tvx_AnonymousFile()
{
    int iFd = memfd_create("tavrelonix", MFD_CLOEXEC);
    if (iFd < 0) {
        /* Kernels without memfd: an unlinked temporary file does as well. */
        const char *pszDir = getenv("TMPDIR");
        char szName[PATH_MAX];
        if (pszDir == nullptr || *pszDir == '\0') {
            pszDir = "/tmp";
        }
        if (snprintf(szName, sizeof szName, "%s/tavrelonix.XXXXXX", pszDir) >= static_cast<int>(sizeof szName)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        iFd = mkostemp(szName, O_CLOEXEC);
        if (iFd >= 0) {
            unlink(szName);
        }
    }
    return iFd;
}

int Tvx_WriteAll(int iFd, const char *pBuf, size_t uiLen)
{
    while (uiLen > 0) {
        const ssize_t iWritten = write(iFd, pBuf, uiLen);
        if (iWritten < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        pBuf += iWritten;
        uiLen -= static_cast<size_t>(iWritten);
    }
    return 0;
}

void Tvx_StampMissing(TvxStamp *ptStamp)
{
    memset(ptStamp, 0, sizeof *ptStamp);
}

bool Tvx_StampEqual(const TvxStamp &tA, const TvxStamp &tB)
{
    return tA.bExists == tB.bExists && tA.uiDevice == tB.uiDevice && tA.uiInode == tB.uiInode &&
           tA.iSize == tB.iSize && tA.iModifiedSec == tB.iModifiedSec && tA.iModifiedNsec == tB.iModifiedNsec &&
           tA.iChangedSec == tB.iChangedSec && tA.iChangedNsec == tB.iChangedNsec;
}

void Tvx_StampOf(const struct stat &tStat, TvxStamp *ptStamp)
{
    Tvx_StampMissing(ptStamp);
    ptStamp->bExists = 1;
    ptStamp->uiDevice = static_cast<uint64_t>(tStat.st_dev);
    ptStamp->uiInode = static_cast<uint64_t>(tStat.st_ino);
    ptStamp->iSize = static_cast<int64_t>(tStat.st_size);
    ptStamp->iModifiedSec = static_cast<int64_t>(tStat.st_mtim.tv_sec);
    ptStamp->iModifiedNsec = static_cast<int64_t>(tStat.st_mtim.tv_nsec);
    ptStamp->iChangedSec = static_cast<int64_t>(tStat.st_ctim.tv_sec);
    ptStamp->iChangedNsec = static_cast<int64_t>(tStat.st_ctim.tv_nsec);
}

extern "C" int Tvx_StampChanged(const char *pszFile, const TvxStamp *ptStamp)
{
    if (pszFile == nullptr || ptStamp == nullptr) {
        errno = EINVAL;
        return -1;
    }
    struct stat tStat;
    TvxStamp tNow;
    if (stat(pszFile, &tStat) == 0) {
        Tvx_StampOf(tStat, &tNow);
    } else if (errno == ENOENT || errno == ENOTDIR) {
        Tvx_StampMissing(&tNow);
    } else {
        return -1;
    }
    return Tvx_StampEqual(tNow, *ptStamp) ? 0 : 1;
}
