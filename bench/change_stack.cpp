/* SPDX-License-Identifier: MIT */
/*
 * change_stack.cpp - the stack that each change call of libtavrelonix-edit
 * needs, measured by painting (tests/support/stack_probe.h, as
 * bench/stack_main.cpp does for the first library).
 *
 *   tavrelonix_change_stack DIR             every call on every document
 *   tavrelonix_change_stack DIR CALL CASE   one call on one document
 *
 * Calls: New, Set, Lock, Commit (a set and a created element), Steps (a
 * commit of a set, a delete and an add), Preview (to a descriptor),
 * PreviewBuffer, Abandon and Free. Documents: short, deep (200 levels,
 * texts of 1000 characters), long (texts of 100 KB), malformed and missing
 * (no file). Prints "CALL CASE BYTES"; with DIR alone also "max CALL BYTES".
 */
#include <fcntl.h>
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

enum Call { NEW, SET, LOCK, COMMIT, STEPS, PREVIEW, PREVIEW_BUFFER, ABANDON, FREE, CALLS };
const char *const g_apszCall[CALLS] = {"New", "Set", "Lock", "Commit", "Steps", "Preview", "PreviewBuffer",
                                       "Abandon", "Free"};

struct Run {
    Call eCall;
    std::string sFile;
    TvxChange *ptChange;
    int iOut;
    size_t uiUsed;
};

char g_acBuf[512 * 1024];

/* The operations of a call that needs some. */
void AddOps(TvxChange *ptChange, Call eCall)
{
    Tvx_ChangeOptions(ptChange, TVX_CHANGE_NO_SYNC);
    Tvx_ChangeSet(ptChange, "/config/net/port", "8080");
    Tvx_ChangeSet(ptChange, "/config/serial/port[@name='can0']/baud", "500000");
    if (eCall == STEPS) {
        Tvx_ChangeDelete(ptChange, "/config/net/port");
        Tvx_ChangeAdd(ptChange, "/config/net/dns", "8.8.8.8");
    }
}

__attribute__((noinline)) void DoCall(Run *ptRun)
{
    STACK_PROBE_MARK();
    size_t uiLen = 0;
    switch (ptRun->eCall) {
    case NEW:
        ptRun->ptChange = Tvx_ChangeNew(ptRun->sFile.c_str());
        break;
    case SET:
        Tvx_ChangeSet(ptRun->ptChange, "/config/serial/port[@name='rs485'][1]/baud", "9600");
        break;
    case LOCK:
        Tvx_ChangeLock(ptRun->ptChange);
        break;
    case COMMIT:
    case STEPS:
        Tvx_ChangeCommit(ptRun->ptChange);
        break;
    case PREVIEW:
        Tvx_ChangePreview(ptRun->ptChange, ptRun->iOut);
        break;
    case PREVIEW_BUFFER:
        Tvx_ChangePreviewBuffer(ptRun->ptChange, g_acBuf, sizeof g_acBuf, &uiLen);
        break;
    case ABANDON:
        Tvx_ChangeAbandon(ptRun->ptChange);
        break;
    case FREE:
        Tvx_ChangeFree(ptRun->ptChange);
        ptRun->ptChange = nullptr;
        break;
    case CALLS:
        break;
    }
}

__attribute__((noinline)) void *Measure(void *pArg)
{
    Run *ptRun = static_cast<Run *>(pArg);
    StackProbe_Paint();
    DoCall(ptRun);
    ptRun->uiUsed = StackProbe_Used();
    return nullptr;
}

void WriteDoc(const std::string &sFile, const std::string &sDoc)
{
    FILE *pFile = fopen(sFile.c_str(), "wb");
    if (pFile == nullptr || fwrite(sDoc.data(), 1, sDoc.size(), pFile) != sDoc.size()) {
        fprintf(stderr, "cannot write %s\n", sFile.c_str());
        exit(2);
    }
    fclose(pFile);
}

const char kShort[] = "<config>\n  <net>\n    <port>80</port>\n    <dns>1.1.1.1</dns>\n  </net>\n  <serial>\n"
                      "    <port name=\"rs485\"><baud>19200</baud></port>\n  </serial>\n</config>\n";

std::string LongDocument()
{
    const std::string sText(100 * 1024, 'x');
    return "<config><long>" + sText + "</long><net><port>80</port><dns>1</dns></net><serial/></config>";
}

size_t MeasureCase(Call eCall, const std::string &sDoc, bool bMissing, const std::string &sDir)
{
    Run tRun = {eCall, sDir + (bMissing ? "/missing.xml" : "/doc.xml"), nullptr, -1, 0};
    if (!bMissing) {
        WriteDoc(tRun.sFile, sDoc);
    }
    tRun.iOut = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (eCall != NEW) {
        tRun.ptChange = Tvx_ChangeNew(tRun.sFile.c_str());
        AddOps(tRun.ptChange, eCall);
        if (eCall == ABANDON) {
            Tvx_ChangeLock(tRun.ptChange);
        }
    }
    if (!StackProbe_RunThread(Measure, &tRun, STACK_SIZE)) {
        fprintf(stderr, "cannot start a thread\n");
        exit(2);
    }
    Tvx_ChangeFree(tRun.ptChange);
    close(tRun.iOut);
    return tRun.uiUsed;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 4) {
        fprintf(stderr, "usage: %s DIR [CALL CASE]\n", argv[0]);
        return 2;
    }
    const std::string sDir = argv[1];
    struct {
        const char *pszName;
        std::string sDoc;
        bool bMissing;
    } atCases[] = {
        {"short", kShort, false},
        {"deep", StackProbe_DeepDocument("<config><net><port>80</port><dns>1</dns></net><serial/>", 200), false},
        {"long", LongDocument(), false},
        {"malformed", "<config><net><port>80</port></config>", false},
        {"missing", "", true},
    };
    for (int iCall = NEW; iCall < CALLS; iCall++) {
        if (argc == 4 && strcmp(argv[2], g_apszCall[iCall]) != 0) {
            continue;
        }
        size_t uiMax = 0;
        for (const auto &tCase : atCases) {
            if (argc == 4 && strcmp(argv[3], tCase.pszName) != 0) {
                continue;
            }
            const size_t uiUsed = MeasureCase(static_cast<Call>(iCall), tCase.sDoc, tCase.bMissing, sDir);
            printf("%s %s %zu\n", g_apszCall[iCall], tCase.pszName, uiUsed);
            uiMax = uiUsed > uiMax ? uiUsed : uiMax;
        }
        if (argc == 2) {
            printf("max %s %zu\n", g_apszCall[iCall], uiMax);
        }
    }
    return 0;
}
