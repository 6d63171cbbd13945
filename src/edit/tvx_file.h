/* SPDX-License-Identifier: MIT */
/*
 * tvx_file.h - files as the engine uses them: the lock with a time limit,
 * whole reads and writes, a file without a name, and the stamps that tell
 * versions apart.
 */
#ifndef TVX_FILE_H
#define TVX_FILE_H

#include <stddef.h>
#include <sys/stat.h>

#include "tavrelonix-edit.h"
#include "tvx_base.h"

/* flock with its EINTR retried. */
int Tvx_Flock(int iFd, int iOperation);

/*
 * Takes flock(LOCK_EX) on iFd, carrying on after signals. A negative
 * dSeconds waits as long as it takes; 0 tries once; otherwise it gives up
 * after dSeconds. Returns 0, or -1 with errno: EWOULDBLOCK when the lock
 * stayed held. With a limit it tries again every few milliseconds rather
 * than blocking, so it needs no signal or timer; each pause is drawn
 * +/-25% from the clock and the descriptor, so that writers waiting for
 * one lock do not try again in step.
 */
int Tvx_LockExclusive(int iFd, double dSeconds);

/* Seconds as the lock's message says them ("0.2", "10"; tvx_query_run.cpp). */
void Tvx_FormatSeconds(double dSeconds, char *szOut, size_t uiSize);

/* The monotonic clock, in seconds. */
double Tvx_Now();

/* Appends what iFd holds from its offset to its end. Returns 0, or -1 with
 * errno (ENOMEM when memory ran out); what was read stays appended. */
int Tvx_ReadToEnd(int iFd, TvxBuffer *ptBuf);

/* A file without a name, open for reading and writing (memfd_create, or a
 * temporary file in $TMPDIR or /tmp removed at once): nothing is left
 * behind, whatever ends the process. Returns the descriptor, or -1 with
 * errno. */
int Tvx_AnonymousFile();

/* Writes all uiLen bytes, carrying on after short writes and signals.
 * Returns 0, or -1 with errno. */
int Tvx_WriteAll(int iFd, const char *pBuf, size_t uiLen);

/* Stamps: of a file's status, of a file that is not there, compared. */
void Tvx_StampMissing(TvxStamp *ptStamp);
void Tvx_StampOf(const struct stat &tStat, TvxStamp *ptStamp);
bool Tvx_StampEqual(const TvxStamp &tA, const TvxStamp &tB);

#endif
