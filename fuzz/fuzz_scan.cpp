/* SPDX-License-Identifier: MIT */
/*
 * fuzz_scan - the many-path pass of the tools' internal archive against one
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
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz_common.h"
#include "scan_paths.h"
#include "tavrelonix.h"

namespace {

std::string g_sFile;
int g_iFd = -1;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *pszTmp = getenv("TMPDIR");
    std::string sTemplate = std::string(pszTmp != nullptr && *pszTmp ? pszTmp : "/tmp") + "/tavrelonix-fuzz-XXXXXX";
    g_iFd = mkstemp(&sTemplate[0]);
    if (g_iFd < 0) {
        perror("mkstemp");
        abort();
    }
    g_sFile = sTemplate;
    atexit([] { unlink(g_sFile.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uiSize)
{
    const char *pcData = reinterpret_cast<const char *>(pData);
    const char *pcNul = static_cast<const char *>(memchr(pcData, '\0', uiSize));
    std::vector<std::string> vPaths;
    const char *pcDoc = pcData;
    if (pcNul != nullptr) {
        for (const char *p = pcData; p < pcNul && vPaths.size() < 16;) {
            const char *pcEnd = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(pcNul - p)));
            if (pcEnd == nullptr) {
                pcEnd = pcNul;
            }
            vPaths.emplace_back(p, static_cast<size_t>(pcEnd - p));
            p = pcEnd + 1;
        }
        pcDoc = pcNul + 1;
    }
    const size_t uiDoc = uiSize - static_cast<size_t>(pcDoc - pcData);
    if (ftruncate(g_iFd, 0) != 0 || pwrite(g_iFd, pcDoc, uiDoc, 0) != static_cast<ssize_t>(uiDoc) ||
        lseek(g_iFd, 0, SEEK_SET) != 0) {
        abort();
    }
    /* 64 paths at most: each costs the oracle a read of the whole file. */
    for (std::string &sPath : tvx::ElementPaths(g_iFd)) {
        if (vPaths.size() >= 64) {
            break;
        }
        vPaths.push_back(std::move(sPath));
    }
    if (lseek(g_iFd, 0, SEEK_SET) != 0) {
        abort();
    }

    tvx::PathScan tScan(vPaths);
    const int iRun = tScan.Run(g_iFd);
    FUZZ_CHECK(iRun == 0 || iRun == -1);
    for (size_t i = 0; i < vPaths.size(); i++) {
        if (memchr(vPaths[i].data(), '\0', vPaths[i].size()) != nullptr) {
            continue;
        }
        char szText[TAVRELONIX_CONTENT_SIZE];
        const int iContent = Tavrelonix_ReadContentEx(g_sFile.c_str(), vPaths[i].c_str(), szText);
        const tvx::ScanAnswer tAnswer = tScan.Answer(i, iRun);
        FUZZ_CHECK(tAnswer.bOk == (iContent == 0));
        FUZZ_CHECK(!tAnswer.bOk || tAnswer.sText == szText);
        FUZZ_CHECK(tAnswer.sText.size() <= 1024);
    }
    return 0;
}
