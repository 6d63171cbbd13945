/*
 * fuzz_file - the input written to a file, read with Tavrelonix_ReadAll and
 * the content calls: the file driver's chunks, lock and messages.
 */
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "fuzz_common.h"
#include "tavrelonix.h"

namespace {

std::string g_sFile;
int g_iFd = -1;

int Accept(const char *pszValue, void *)
{
    FUZZ_CHECK(pszValue != nullptr && strnlen(pszValue, 1025) <= 1024);
    return 0;
}

int Refuse(const char *pszValue, void *pParam)
{
    Accept(pszValue, pParam);
    return 1;
}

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
    if (ftruncate(g_iFd, 0) != 0 || pwrite(g_iFd, pData, uiSize, 0) != static_cast<ssize_t>(uiSize)) {
        abort();
    }

    fuzz::Guarded tInt(4), tShort(2), tByte(1), tOdd(1), tStr(16), tBigStr(1100), tNone(0), tCb(1);
    tStr.Data()[0] = '\0';
    tBigStr.Data()[0] = '\0';
    const CfgParserEntry atTable[] = {
        {"/a", CFG_FLAG_STORE | CFG_FLAG_INT, 4, tInt.Data(), nullptr},
        {"/a/b", CFG_FLAG_STORE | CFG_FLAG_STR, 16, tStr.Data(), nullptr},
        {"/a/b/c", CFG_FLAG_STORE | CFG_FLAG_INT, 2, tShort.Data(), nullptr},
        {"/a/c", CFG_FLAG_STORE | CFG_FLAG_INT, 1, tByte.Data(), nullptr},
        {"/a/d", CFG_FLAG_STORE | CFG_FLAG_INT, 3, tOdd.Data(), nullptr},
        {"/a/e", CFG_FLAG_STORE | CFG_FLAG_STR, 1100, tBigStr.Data(), nullptr},
        {"/a/f", CFG_FLAG_STORE | CFG_FLAG_STR, 0, tNone.Data(), nullptr},
        {"/a/g", CFG_FLAG_CALLBACK, 0, tCb.Data(), Accept},
        {"/a/h", CFG_FLAG_CALLBACK, 0, nullptr, Refuse},
        {"/a/b", CFG_FLAG_STORE | CFG_FLAG_INT, 4, tInt.Data(), nullptr},
        {"/config/net/port", CFG_FLAG_STORE | CFG_FLAG_INT, 4, tInt.Data(), nullptr},
        {nullptr, 0, 0, nullptr, nullptr},
    };
    const int iEntries = static_cast<int>(sizeof atTable / sizeof atTable[0]) - 1;
    const int iResult = Tavrelonix_ReadAll(g_sFile.c_str(), atTable);
    FUZZ_CHECK(iResult >= -1 && iResult <= iEntries);
    /* An accepting callback is never refused, nor is the second /a/b. */
    FUZZ_CHECK(iResult != 8 && iResult != 10);
    for (const fuzz::Guarded *pt : {&tInt, &tShort, &tByte, &tOdd, &tStr, &tBigStr, &tNone, &tCb}) {
        FUZZ_CHECK(pt->Intact());
    }
    FUZZ_CHECK(memchr(tStr.Data(), '\0', tStr.Size()) != nullptr);
    FUZZ_CHECK(memchr(tBigStr.Data(), '\0', tBigStr.Size()) != nullptr);

    for (const char *pszPath : {"/a/b", "/a", "/config/net/port"}) {
        fuzz::Guarded tContent(TAVRELONIX_CONTENT_SIZE, 'Q');
        const int iContent = Tavrelonix_ReadContentEx(g_sFile.c_str(), pszPath, reinterpret_cast<char *>(tContent.Data()));
        FUZZ_CHECK(tContent.Intact());
        if (iContent == 0) {
            FUZZ_CHECK(memchr(tContent.Data(), '\0', tContent.Size()) != nullptr);
        } else {
            FUZZ_CHECK(iContent == -1);
            /* A failed call leaves the buffer untouched. */
            for (size_t i = 0; i < tContent.Size(); i++) {
                FUZZ_CHECK(tContent.Data()[i] == 'Q');
            }
        }
    }
    const char *pszContent = Tavrelonix_ReadContent(g_sFile.c_str(), "/a/b");
    FUZZ_CHECK(pszContent == nullptr || strnlen(pszContent, 1025) <= 1024);
    return 0;
}
