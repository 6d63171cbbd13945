/* SPDX-License-Identifier: MIT */
/*
 * set_signals.h - tavrelonix-set's promise about signals: no temporary file
 * is left by a signal, and once FILE is being replaced the run ends by
 * saying so. Kept through the stage hook of the change (Tvx_ChangeHook),
 * since the library handles no signal itself; the states and what a
 * signal does in each are written at the top of set_signals.cpp.
 */
#ifndef TAVRELONIX_SET_SIGNALS_H
#define TAVRELONIX_SET_SIGNALS_H

/* The stage hook (a TvxStageFn); pUser is not used. For one change at a
 * time, in a program of one thread. */
void SetSignals_Stage(void *pUser, int iStage, const char *pszTemp);

#endif
