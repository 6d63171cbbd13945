/* SPDX-License-Identifier: MIT */
/* read_tavrelonix.cpp - the library's own calls. */
#include "bench.h"

#include <stdlib.h>
#include <string.h>

int Read_TavrelonixAll(const Fixture *ptFixture, Job *ptJob)
{
    return Tavrelonix_ReadAll(ptFixture->szFile, ptJob->atTable);
}

int Read_TavrelonixBuffer(const Fixture *ptFixture, Job *ptJob)
{
    return Tavrelonix_ReadBuffer(ptFixture->pData, static_cast<int>(ptFixture->uiSize), ptJob->atTable);
}

/* One setting by its path: the call for a program that wants a single value. */
int Read_TavrelonixContentEx(const Fixture *ptFixture, Job *ptJob)
{
    char szContent[TAVRELONIX_CONTENT_SIZE];
    if (Tavrelonix_ReadContentEx(ptFixture->szFile, ptJob->atSetting[0].szPath, szContent) != 0) {
        return -1;
    }
    StoreValue(ptJob, 0, szContent, strlen(szContent));
    return 0;
}
