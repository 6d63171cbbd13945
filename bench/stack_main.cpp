/* SPDX-License-Identifier: MIT */
/*
 * stack_main.cpp - the stack that each call of the library needs, measured
 * by painting: a thread's stack is filled with a pattern below the calling
 * frame, the call runs, and the lowest byte no longer holding the pattern
 * tells how deep the call went.
 *
 *   tavrelonix_stack DIR   (writes its documents into DIR)
 *
 * Prints "CALL CASE BYTES" for each call on each document: a short one, a
 * deep one (200 levels, texts of 1000 characters), a malformed one (the
 * parse error's messages) and a missing file (the open message), and last
 * "max CALL BYTES" over the cases.
 */
#include "tavrelonix.h"

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <string>

namespace {

constexpr size_t STACK_SIZE = 256 * 1024;
constexpr size_t PAINT_SIZE = 128 * 1024;
constexpr unsigned char PAINT = 0xA5;

enum Call { READ_ALL, READ_BUFFER, READ_CONTENT, READ_CONTENT_EX };
const char *const g_apszCall[] = {"ReadAll", "ReadBuffer", "ReadContent", "ReadContentEx"};

struct Run {
    Call eCall;
    std::string sFile;
    std::string sDoc;
    size_t uiUsed;
};

/* Addresses, kept as numbers: the frames they are in are gone when read. */
uintptr_t g_uiPainted;
uintptr_t g_uiMark;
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
        {nullptr, 0, 0, nullptr, nullptr},
    };
    char szContent[TAVRELONIX_CONTENT_SIZE];
    /* Below the caller's own locals: where the library's frames begin. */
    volatile unsigned char ucMark = 0;
    g_uiMark = reinterpret_cast<uintptr_t>(&ucMark);
    switch (ptRun->eCall) {
    case READ_ALL:
        Tavrelonix_ReadAll(ptRun->sFile.c_str(), atTable);
        break;
    case READ_BUFFER:
        Tavrelonix_ReadBuffer(ptRun->sDoc.data(), static_cast<int>(ptRun->sDoc.size()), atTable);
        break;
    case READ_CONTENT:
        Tavrelonix_ReadContent(ptRun->sFile.c_str(), "/config/d/d/d/d");
        break;
    case READ_CONTENT_EX:
        Tavrelonix_ReadContentEx(ptRun->sFile.c_str(), "/config/d/d/d/d", szContent);
        break;
    }
}

/* Paints stack that the next call from the same frame will use again. */
__attribute__((noinline)) void Paint()
{
    volatile unsigned char aucPaint[PAINT_SIZE];
    for (size_t i = 0; i < PAINT_SIZE; i++) {
        aucPaint[i] = PAINT;
    }
    g_uiPainted = reinterpret_cast<uintptr_t>(aucPaint);
}

/* Paints, calls, and finds the deepest byte that the library wrote. */
__attribute__((noinline)) void *Measure(void *pArg)
{
    Run *ptRun = static_cast<Run *>(pArg);
    Paint();
    DoCall(ptRun);
    uintptr_t uiAt = g_uiPainted;
    while (uiAt < g_uiMark && *reinterpret_cast<const volatile unsigned char *>(uiAt) == PAINT) {
        uiAt++;
    }
    ptRun->uiUsed = static_cast<size_t>(g_uiMark - uiAt);
    return nullptr;
}

size_t RunOnThread(Run *ptRun)
{
    pthread_attr_t tAttr;
    pthread_attr_init(&tAttr);
    pthread_attr_setstacksize(&tAttr, STACK_SIZE);
    pthread_t tThread;
    if (pthread_create(&tThread, &tAttr, Measure, ptRun) != 0) {
        fprintf(stderr, "cannot start a thread\n");
        exit(2);
    }
    pthread_join(tThread, nullptr);
    pthread_attr_destroy(&tAttr);
    return ptRun->uiUsed;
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

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string sDir = argv[1];
    std::string sDeep = "<config><system><hostname>gw</hostname></system><net><port>80</port></net>";
    const std::string sText(1000, 't');
    for (int i = 0; i < 200; i++) {
        sDeep += "<d>" + sText + "&amp;\n";
    }
    for (int i = 0; i < 200; i++) {
        sDeep += "</d>";
    }
    sDeep += "</config>";
    struct Case {
        const char *pszName;
        std::string sDoc;
        bool bMissing;
    } const atCases[] = {
        {"short", "<config><system><hostname>gw</hostname></system><net><port>80</port></net></config>", false},
        {"deep", sDeep, false},
        {"malformed", "<config><net><port>80</port></config>", false},
        {"missing", "", true},
    };
    for (int iCall = READ_ALL; iCall <= READ_CONTENT_EX; iCall++) {
        size_t uiMax = 0;
        for (const Case &tCase : atCases) {
            Run tRun;
            tRun.eCall = static_cast<Call>(iCall);
            tRun.sDoc = tCase.sDoc;
            tRun.sFile = tCase.bMissing ? sDir + "/missing.xml" : WriteDoc(sDir, "doc.xml", tCase.sDoc);
            if (tCase.bMissing && iCall == READ_BUFFER) {
                continue;
            }
            /* Twice: a first call may also set up libc (the log's socket). */
            size_t uiUsed = RunOnThread(&tRun);
            const size_t uiAgain = RunOnThread(&tRun);
            uiUsed = uiAgain > uiUsed ? uiAgain : uiUsed;
            printf("%s %s %zu\n", g_apszCall[iCall], tCase.pszName, uiUsed);
            uiMax = uiUsed > uiMax ? uiUsed : uiMax;
        }
        printf("max %s %zu\n", g_apszCall[iCall], uiMax);
    }
    return 0;
}
