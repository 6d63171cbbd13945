/* SPDX-License-Identifier: MIT */
/*
 * read_expat.cpp - the floor: raw expat doing the same job with the least
 * work. The handlers track the element path (with a stack of lengths instead
 * of a search for the last slash), compare it with the job's paths, collect
 * the text of matching elements only and convert it at their end. The file
 * is read as the library reads it: open, flock, chunks of 1024 bytes; a
 * second variant reads 64 KiB at a time.
 */
#include "bench.h"

#include <expat.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

struct FloorState {
    Job *ptJob;
    char szPath[PATH_MAX_LEN + 1];
    size_t uiPathLen;
    int iDepth;
    size_t auiLen[MAX_DEPTH];
    int aiMatch[MAX_DEPTH];
    int iMatch;               /* setting of the innermost open element, or -1 */
    char szText[PATH_MAX_LEN + 1];
    size_t uiTextLen;
};

void XMLCALL FloorStart(void *pUserData, const XML_Char *pszName, const XML_Char **)
{
    FloorState *ptState = static_cast<FloorState *>(pUserData);
    const size_t uiNameLen = strlen(pszName);
    if (ptState->iDepth < MAX_DEPTH) {
        ptState->auiLen[ptState->iDepth] = ptState->uiPathLen;
        ptState->aiMatch[ptState->iDepth] = ptState->iMatch;
    }
    ptState->iDepth++;
    int iMatch = -1;
    if (ptState->uiPathLen + 1 + uiNameLen <= PATH_MAX_LEN) {
        ptState->szPath[ptState->uiPathLen] = '/';
        memcpy(ptState->szPath + ptState->uiPathLen + 1, pszName, uiNameLen);
        ptState->uiPathLen += 1 + uiNameLen;
        iMatch = FindSetting(ptState->ptJob, ptState->szPath, ptState->uiPathLen);
    }
    ptState->iMatch = iMatch;
    ptState->uiTextLen = 0;
}

void XMLCALL FloorEnd(void *pUserData, const XML_Char *)
{
    FloorState *ptState = static_cast<FloorState *>(pUserData);
    if (ptState->iMatch >= 0) {
        StoreValue(ptState->ptJob, ptState->iMatch, ptState->szText, ptState->uiTextLen);
    }
    ptState->iDepth--;
    if (ptState->iDepth < MAX_DEPTH) {
        ptState->uiPathLen = ptState->auiLen[ptState->iDepth];
        ptState->iMatch = ptState->aiMatch[ptState->iDepth];
    }
}

void XMLCALL FloorText(void *pUserData, const XML_Char *pText, int iLen)
{
    FloorState *ptState = static_cast<FloorState *>(pUserData);
    if (ptState->iMatch < 0) {
        return;
    }
    size_t uiLen = static_cast<size_t>(iLen);
    if (uiLen > PATH_MAX_LEN - ptState->uiTextLen) {
        uiLen = PATH_MAX_LEN - ptState->uiTextLen;
    }
    memcpy(ptState->szText + ptState->uiTextLen, pText, uiLen);
    ptState->uiTextLen += uiLen;
}

template <size_t CHUNK>
int ReadFloor(const Fixture *ptFixture, Job *ptJob)
{
    char acChunk[CHUNK];
    char *pChunk = acChunk;

    FloorState tState;
    tState.ptJob = ptJob;
    tState.uiPathLen = 0;
    tState.iDepth = 0;
    tState.iMatch = -1;
    tState.uiTextLen = 0;

    XML_Parser pParser = XML_ParserCreate(nullptr);
    if (pParser == nullptr) {
        return -1;
    }
    XML_SetUserData(pParser, &tState);
    XML_SetElementHandler(pParser, FloorStart, FloorEnd);
    XML_SetCharacterDataHandler(pParser, FloorText);

    int iResult = -1;
    const int iFd = open(ptFixture->szFile, O_RDONLY | O_CLOEXEC);
    if (iFd >= 0) {
        if (flock(iFd, LOCK_EX) == 0) {
            iResult = 0;
            bool bLast = false;
            while (!bLast) {
                const ssize_t iRead = read(iFd, pChunk, CHUNK);
                if (iRead < 0) {
                    iResult = -1;
                    break;
                }
                bLast = static_cast<size_t>(iRead) < CHUNK;
                if (XML_Parse(pParser, pChunk, static_cast<int>(iRead), bLast) == XML_STATUS_ERROR) {
                    iResult = -1;
                    break;
                }
            }
            flock(iFd, LOCK_UN);
        }
        close(iFd);
    }
    XML_ParserFree(pParser);
    return iResult;
}

} // namespace

int Read_Expat1k(const Fixture *ptFixture, Job *ptJob)
{
    return ReadFloor<1024>(ptFixture, ptJob);
}

int Read_Expat64k(const Fixture *ptFixture, Job *ptJob)
{
    return ReadFloor<65536>(ptFixture, ptJob);
}
