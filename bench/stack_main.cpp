/* SPDX-License-Identifier: MIT */
/*
 * stack_main.cpp - the stack that each call of the library needs, measured
 * by painting (tests/support/stack_probe.h): a thread's stack is filled
 * with a pattern below the calling frame, the call runs, and the lowest
 * byte no longer holding the pattern tells how deep the call went.
 *
 *   tavrelonix_stack DIR             every call on every document, in this
 *                                    process; then "max CALL BYTES"
 *   tavrelonix_stack DIR CALL CASE   one call on one document, as the first
 *                                    call of the process: lazy binding of
 *                                    expat's calls into libc and the first
 *                                    system-log message are in the figure
 *   tavrelonix_stack --room          the stack below the start function of
 *                                    a thread created with PTHREAD_STACK_MIN
 *
 * Documents (written into DIR): short, deep (200 levels, texts of 1000
 * characters), long (texts of 100 KB, in and out of the table), malformed
 * (the parse error's messages) and missing (the open message). Prints
 * "CALL CASE BYTES", or "room BYTES of PTHREAD_STACK_MIN". The table's callback does nothing:
 * a caller's callbacks add their own.
 */
#include "tavrelonix.h"

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "stack_probe.h"

namespace {

constexpr size_t STACK_SIZE = 256 * 1024;

enum Call { READ_ALL, READ_BUFFER, READ_CONTENT, READ_CONTENT_EX, CALLS };
const char *const g_apszCall[CALLS] = {"ReadAll", "ReadBuffer", "ReadContent", "ReadContentEx"};

struct Run {
    Call eCall;
    std::string sFile;
    std::string sDoc;
    const char *pszPath;
    size_t uiUsed;
};

char g_szStr[64];
int32_t g_iInt;

int Callback(const char *, void *)
{
    return 0;
}

__attribute__((noinline)) void DoCall(const Run *ptRun)
{
    const CfgParserEntry atTable[] = {
        {"/config/system/hostname", CFG_FLAG_STORE | CFG_FLAG_STR, sizeof g_szStr, g_szStr, nullptr},
        {"/config/net/port", CFG_FLAG_STORE | CFG_FLAG_INT, 4, &g_iInt, nullptr},
        {"/config/d/d/d/d", CFG_FLAG_CALLBACK, 0, g_szStr, Callback},
        {"/config/long", CFG_FLAG_CALLBACK, 0, g_szStr, Callback},
        {nullptr, 0, 0, nullptr, nullptr},
    };
    char szContent[TAVRELONIX_CONTENT_SIZE];
    /* Below the caller's own locals: where the library's frames begin. */
    STACK_PROBE_MARK();
    switch (ptRun->eCall) {
    case READ_ALL:
        Tavrelonix_ReadAll(ptRun->sFile.c_str(), atTable);
        break;
    case READ_BUFFER:
        Tavrelonix_ReadBuffer(ptRun->sDoc.data(), static_cast<int>(ptRun->sDoc.size()), atTable);
        break;
    case READ_CONTENT:
        Tavrelonix_ReadContent(ptRun->sFile.c_str(), ptRun->pszPath);
        break;
    case READ_CONTENT_EX:
        Tavrelonix_ReadContentEx(ptRun->sFile.c_str(), ptRun->pszPath, szContent);
        break;
    case CALLS:
        break;
    }
}

/* Paints, calls, and finds the deepest byte that the library wrote. */
__attribute__((noinline)) void *Measure(void *pArg)
{
    Run *ptRun = static_cast<Run *>(pArg);
    StackProbe_Paint();
    DoCall(ptRun);
    ptRun->uiUsed = StackProbe_Used();
    return nullptr;
}

void RunThread(void *(*pfnStart)(void *), void *pArg, size_t uiStack)
{
    if (!StackProbe_RunThread(pfnStart, pArg, uiStack)) {
        fprintf(stderr, "cannot start a thread\n");
        exit(2);
    }
}

/* The bytes between the start function's frame and the lowest usable byte
 * of its thread's stack. */
__attribute__((noinline)) void *Room(void *pArg)
{
    volatile unsigned char ucHere = 0;
    *static_cast<size_t *>(pArg) = StackProbe_Below(&ucHere);
    return nullptr;
}

std::string WriteDoc(const std::string &sDir, const char *pszName, const std::string &sDoc)
{
    const std::string sFile = sDir + "/" + pszName;
    FILE *pFile = fopen(sFile.c_str(), "wb");
    if (pFile == nullptr || fwrite(sDoc.data(), 1, sDoc.size(), pFile) != sDoc.size()) {
        fprintf(stderr, "cannot write %s\n", sFile.c_str());
        exit(2);
    }
    fclose(pFile);
    return sFile;
}

struct Case {
    const char *pszName;
    std::string sDoc;
    const char *pszPath; /* of the content calls */
    bool bMissing;
};

std::string LongDocument()
{
    const std::string sText(100 * 1024, 'x');
    return "<config><long>" + sText + "</long><other>" + sText + "</other><net><port>80</port></net></config>";
}

size_t MeasureCase(Call eCall, const Case &tCase, const std::string &sDir)
{
    Run tRun;
    tRun.eCall = eCall;
    tRun.sDoc = tCase.sDoc;
    tRun.pszPath = tCase.pszPath;
    tRun.sFile = tCase.bMissing ? sDir + "/missing.xml" : WriteDoc(sDir, "doc.xml", tCase.sDoc);
    tRun.uiUsed = 0;
    RunThread(Measure, &tRun, STACK_SIZE);
    return tRun.uiUsed;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--room") == 0) {
        size_t uiRoom = 0;
        RunThread(Room, &uiRoom, PTHREAD_STACK_MIN);
        printf("room %zu of %zu\n", uiRoom, static_cast<size_t>(PTHREAD_STACK_MIN));
        return 0;
    }
    if (argc != 2 && argc != 4) {
        fprintf(stderr, "usage: %s DIR [CALL CASE] | --room\n", argv[0]);
        return 2;
    }
    const std::string sDir = argv[1];
    const Case atCases[] = {
        {"short", "<config><system><hostname>gw</hostname></system><net><port>80</port></net></config>",
         "/config/net/port", false},
        {"deep",
         StackProbe_DeepDocument("<config><system><hostname>gw</hostname></system><net><port>80</port></net>", 200),
         "/config/d/d/d/d", false},
        {"long", LongDocument(), "/config/long", false},
        {"malformed", "<config><net><port>80</port></config>", "/config/net/port", false},
        {"missing", "", "/config/net/port", true},
    };
    for (int iCall = READ_ALL; iCall < CALLS; iCall++) {
        if (argc == 4 && strcmp(argv[2], g_apszCall[iCall]) != 0) {
            continue;
        }
        size_t uiMax = 0;
        for (const Case &tCase : atCases) {
            if ((tCase.bMissing && iCall == READ_BUFFER) || (argc == 4 && strcmp(argv[3], tCase.pszName) != 0)) {
                continue;
            }
            size_t uiUsed = MeasureCase(static_cast<Call>(iCall), tCase, sDir);
            if (argc == 2) {
                /* Again: the first call of a process pays for more. */
                const size_t uiAgain = MeasureCase(static_cast<Call>(iCall), tCase, sDir);
                uiUsed = uiAgain > uiUsed ? uiAgain : uiUsed;
            }
            printf("%s %s %zu\n", g_apszCall[iCall], tCase.pszName, uiUsed);
            uiMax = uiUsed > uiMax ? uiUsed : uiMax;
        }
        if (argc == 2) {
            printf("max %s %zu\n", g_apszCall[iCall], uiMax);
        }
    }
    return 0;
}
