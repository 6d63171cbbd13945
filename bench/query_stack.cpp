/* SPDX-License-Identifier: MIT */
/*
 * query_stack.cpp - the stack that each query call of libtavrelonix-edit
 * needs, measured as stack_main.cpp measures the first library's, by
 * painting (tests/support/stack_probe.h).
 *
 *   tavrelonix_query_stack DIR CALL CASE   one call on one document, as the
 *                                          first call of the process
 *
 * Calls: paths (Tvx_QueryFile of three paths, one with selectors, one an
 * attribute), all, list (the same file), buffer (the listing of the
 * document in memory), pipe (the listing through a pipe, read whole first).
 * Documents (written into DIR): short, deep (200 levels, texts of 1000
 * characters), long (texts of 100 KB), wide (a thousand siblings of one
 * name with an attribute), malformed, missing. Prints "CALL CASE BYTES". The
 * callback does nothing: a caller's callbacks add their own.
 */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "stack_probe.h"
#include "tavrelonix-edit.h"

namespace {

constexpr size_t STACK_SIZE = 256 * 1024;

struct Run {
    std::string sCall;
    std::string sFile;
    std::string sDoc;
    size_t uiUsed;
};

int Answer(void *, const TvxAnswer *)
{
    return 0;
}

__attribute__((noinline)) void DoCall(Run *ptRun, TvxQuery *ptQuery, int iPipe)
{
    STACK_PROBE_MARK();
    if (ptRun->sCall == "buffer") {
        Tvx_QueryBuffer(ptQuery, ptRun->sDoc.data(), ptRun->sDoc.size(), nullptr, Answer, nullptr);
    } else if (ptRun->sCall == "pipe") {
        Tvx_QueryFd(ptQuery, iPipe, nullptr, Answer, nullptr);
    } else {
        Tvx_QueryFile(ptQuery, ptRun->sFile.c_str(), Answer, nullptr);
    }
}

TvxQuery *MakeQuery(const std::string &sCall)
{
    const int iMode = sCall == "paths" ? TVX_QUERY_PATHS : sCall == "all" ? TVX_QUERY_ALL : TVX_QUERY_LIST;
    TvxQuery *ptQuery = Tvx_QueryNew(iMode);
    if (iMode == TVX_QUERY_PATHS) {
        Tvx_QueryAdd(ptQuery, "/config/net/port");
        Tvx_QueryAdd(ptQuery, "/config/d/d[1]/d");
        Tvx_QueryAdd(ptQuery, "/config/w/s/@id");
    } else if (iMode == TVX_QUERY_ALL) {
        Tvx_QueryAdd(ptQuery, "/config/w/s/@id");
    }
    return ptQuery;
}

__attribute__((noinline)) void *Measure(void *pArg)
{
    Run *ptRun = static_cast<Run *>(pArg);
    TvxQuery *ptQuery = MakeQuery(ptRun->sCall);
    int aiPipe[2] = {-1, -1};
    if (ptRun->sCall == "pipe") {
        /* The document fits the pipe: written whole before the call. */
        if (pipe(aiPipe) != 0 || ptRun->sDoc.size() > 60000 ||
            write(aiPipe[1], ptRun->sDoc.data(), ptRun->sDoc.size()) != static_cast<ssize_t>(ptRun->sDoc.size())) {
            ptRun->uiUsed = 0;
            return nullptr;
        }
        close(aiPipe[1]);
    }
    StackProbe_Paint();
    DoCall(ptRun, ptQuery, aiPipe[0]);
    ptRun->uiUsed = StackProbe_Used();
    Tvx_QueryFree(ptQuery);
    if (aiPipe[0] >= 0) {
        close(aiPipe[0]);
    }
    return nullptr;
}

std::string Document(const std::string &sCase)
{
    const std::string sHead = "<config><net><port>80</port></net>";
    if (sCase == "deep") {
        return StackProbe_DeepDocument(sHead, 200);
    }
    if (sCase == "long") {
        const std::string sText(100 * 1024, 'x');
        return sHead + "<long>" + sText + "</long><other>" + sText + "</other></config>";
    }
    if (sCase == "wide") {
        std::string sDoc = sHead + "<w>";
        for (int i = 0; i < 1000; i++) {
            sDoc += "<s id=\"s" + std::to_string(i) + "\">" + std::to_string(i) + "</s>";
        }
        return sDoc + "</w></config>";
    }
    if (sCase == "malformed") {
        return "<config><net><port>80</port></config>";
    }
    return sHead + "<w><s id='a'>1</s></w></config>";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s DIR paths|all|list|buffer|pipe short|deep|long|wide|malformed|missing\n", argv[0]);
        return 2;
    }
    Run tRun;
    tRun.sCall = argv[2];
    tRun.sDoc = Document(argv[3]);
    tRun.sFile = std::string(argv[1]) + "/query-stack.xml";
    if (strcmp(argv[3], "missing") == 0) {
        tRun.sFile = std::string(argv[1]) + "/missing.xml";
    } else {
        FILE *pFile = fopen(tRun.sFile.c_str(), "wb");
        if (pFile == nullptr || fwrite(tRun.sDoc.data(), 1, tRun.sDoc.size(), pFile) != tRun.sDoc.size()) {
            fprintf(stderr, "cannot write %s\n", tRun.sFile.c_str());
            return 2;
        }
        fclose(pFile);
    }
    tRun.uiUsed = 0;
    if (!StackProbe_RunThread(Measure, &tRun, STACK_SIZE)) {
        fprintf(stderr, "cannot start a thread\n");
        return 2;
    }
    printf("%s %s %zu\n", argv[2], argv[3], tRun.uiUsed);
    return 0;
}
