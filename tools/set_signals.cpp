/* SPDX-License-Identifier: MIT */
/*
 * set_signals.cpp - what a signal does to a run of tavrelonix-set, in each
 * state of its temporary file, as the change's stage hook moves it:
 *
 *   none      (before TEMP_CREATE; after TEMP_REMOVED; after TEMP_MADE
 *             without a file): a signal takes its course. FILE is as it
 *             was, and the kernel drops the lock.
 *   creating  (TEMP_CREATE to TEMP_MADE): every signal is held, while the
 *             handlers go in place and the file is made; one that comes
 *             acts once the file is known (below) or gone.
 *   temporary (TEMP_MADE with its name to TEMP_REMOVE or RENAME): every
 *             signal whose default ends the process, and which is neither
 *             ignored nor handled, first removes the temporary file in a
 *             handler, then ends the process as it would have. FILE is as
 *             it was.
 *   removing  (TEMP_REMOVE to TEMP_REMOVED): held, so that the handler and
 *             the library do not both remove it; then let through, as none.
 *   renamed   (from RENAME to the end of the program): held. The run goes
 *             on to report the rename (status 0 or 4) and a held signal
 *             never acts. A failed rename (RENAMED with the name) is
 *             followed by the file's removal, and then the signals are let
 *             through again.
 * SIGKILL and a power cut can leave a temporary file behind; FILE is then
 * still whole, and the next run that holds the lock removes the file.
 */
#include "set_signals.h"

#include <limits.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "tavrelonix-edit.h"

namespace {

/* The temporary file, for the handler, and whether it exists. */
char s_szTemp[PATH_MAX + NAME_MAX + 2];
volatile sig_atomic_t s_bTemp;

/* The mask before the signals were first held, and the handlers that
 * were in place before the temporary file's. */
sigset_t s_tMask;
struct sigaction s_atOld[NSIG];
bool s_abCaught[NSIG];

/* Removes the temporary file, then dies of the signal as it would have. */
void Signals_OnSignal(int iSignal)
{
    if (s_bTemp) {
        unlink(s_szTemp);
        s_bTemp = 0;
    }
    struct sigaction tDefault;
    memset(&tDefault, 0, sizeof tDefault);
    tDefault.sa_handler = SIG_DFL;
    sigaction(iSignal, &tDefault, nullptr);
    raise(iSignal); /* held until the handler returns */
}

/* Signals whose default action is not to end the process. */
bool Signals_Harmless(int iSignal)
{
    return iSignal == SIGKILL || iSignal == SIGSTOP || iSignal == SIGCHLD || iSignal == SIGCONT ||
           iSignal == SIGURG || iSignal == SIGWINCH || iSignal == SIGTSTP || iSignal == SIGTTIN ||
           iSignal == SIGTTOU;
}

/* The handler, for every signal that would end the process as things are:
 * its default action ends it and it is neither ignored nor handled. */
void Signals_Catch()
{
    struct sigaction tAction;
    memset(&tAction, 0, sizeof tAction);
    tAction.sa_handler = Signals_OnSignal;
    sigfillset(&tAction.sa_mask);
    for (int iSignal = 1; iSignal < NSIG; iSignal++) {
        struct sigaction tOld;
        if (Signals_Harmless(iSignal) || sigaction(iSignal, nullptr, &tOld) != 0 ||
            (tOld.sa_flags & SA_SIGINFO) != 0 || tOld.sa_handler != SIG_DFL) {
            continue;
        }
        /* The C library's own signals refuse a handler. */
        s_abCaught[iSignal] = sigaction(iSignal, &tAction, &s_atOld[iSignal]) == 0;
    }
}

void Signals_Uncatch()
{
    for (int iSignal = 1; iSignal < NSIG; iSignal++) {
        if (s_abCaught[iSignal]) {
            sigaction(iSignal, &s_atOld[iSignal], nullptr);
            s_abCaught[iSignal] = false;
        }
    }
}

/* Holds every signal that can be held; with ptOld, keeps the mask before. */
void Signals_Hold(sigset_t *ptOld)
{
    sigset_t tAll;
    sigfillset(&tAll);
    sigprocmask(SIG_BLOCK, &tAll, ptOld);
}

void Signals_LetThrough()
{
    sigprocmask(SIG_SETMASK, &s_tMask, nullptr);
}

} // namespace

void SetSignals_Stage(void *, int iStage, const char *pszTemp)
{
    switch (iStage) {
    case TVX_STAGE_TEMP_CREATE:
        Signals_Hold(&s_tMask);
        Signals_Catch();
        break;
    case TVX_STAGE_TEMP_MADE:
        if (pszTemp != nullptr && strlen(pszTemp) < sizeof s_szTemp) {
            memcpy(s_szTemp, pszTemp, strlen(pszTemp) + 1);
            s_bTemp = 1;
        } else {
            Signals_Uncatch();
        }
        Signals_LetThrough();
        break;
    case TVX_STAGE_TEMP_REMOVE:
    case TVX_STAGE_RENAME:
        Signals_Hold(nullptr);
        break;
    case TVX_STAGE_TEMP_REMOVED:
        s_bTemp = 0;
        Signals_Uncatch();
        Signals_LetThrough();
        break;
    case TVX_STAGE_RENAMED:
        if (pszTemp == nullptr) {
            /* In place: held to the end of the program. */
            s_bTemp = 0;
            Signals_Uncatch();
        }
        break;
    default:
        break;
    }
}
