/* SPDX-License-Identifier: MIT */
/*
 * fuzz_scan - the many-path pass of the internal archive against one
 * Tavrelonix_ReadContentEx per path. The input is up to 16 element paths,
 * one a line, a NUL byte, then the document (without a NUL byte, all of it
 * is the document); the paths asked for are those and every element path
 * the document holds (up to 64 in all). Each answer of the pass must be the content call's.
 */
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz_common.h"
#include "scan_paths.h"
#include "tavrelonix.h"

namespace {

fuzz::InputFile g_tInput;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_tInput.Make();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uiSize)
{
    std::vector<std::string> vPaths;
    size_t uiDocSize;
    const char *pcDoc = fuzz::SplitPaths(pData, uiSize, 16, &vPaths, &uiDocSize);
    g_tInput.Write(pcDoc, uiDocSize);
    /* 64 paths at most: each costs the oracle a read of the whole file. */
    for (std::string &sPath : tvx::ElementPaths(g_tInput.Fd())) {
        if (vPaths.size() >= 64) {
            break;
        }
        vPaths.push_back(std::move(sPath));
    }
    if (lseek(g_tInput.Fd(), 0, SEEK_SET) != 0) {
        abort();
    }

    tvx::PathScan tScan(vPaths);
    const int iRun = tScan.Run(g_tInput.Fd());
    FUZZ_CHECK(iRun == 0 || iRun == -1);
    for (size_t i = 0; i < vPaths.size(); i++) {
        char szText[TAVRELONIX_CONTENT_SIZE];
        const int iContent = Tavrelonix_ReadContentEx(g_tInput.Path(), vPaths[i].c_str(), szText);
        const tvx::ScanAnswer tAnswer = tScan.Answer(i, iRun);
        FUZZ_CHECK(tAnswer.bOk == (iContent == 0));
        FUZZ_CHECK(!tAnswer.bOk || tAnswer.sText == szText);
        FUZZ_CHECK(tAnswer.sText.size() <= 1024);
    }
    return 0;
}
