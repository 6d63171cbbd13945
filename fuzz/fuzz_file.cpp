/* SPDX-License-Identifier: MIT */
/*
 * fuzz_file - the input written to a file and read with Tavrelonix_ReadAll and
 * the content calls: the file driver's 1024-byte chunks and content mode.
 * Every call is compared with the plain model of fuzz_model.h, and checked
 * for guard bytes, terminators and untouched buffers on failure.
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
#include "fuzz_model.h"
#include "tavrelonix.h"

namespace {

// Each input replaces the content of one temporary file, which the library and the model then read
// into separate but identical sets of destinations. Results, callback values and stored bytes must
// agree. The callbacks find the set being filled through g_pvCalls, so it has to be switched
// before each table read. The content calls are compared afterwards, path by path, in the same
// way.
fuzz::InputFile g_tInput;
std::vector<std::string> *g_pvCalls;

int Accept(const char *pszValue, void *)
{
    // The bound of 1025 stops the scan if the terminator is missing: 1024 characters pass, 1025
    // fail.
    FUZZ_CHECK(pszValue != nullptr && strnlen(pszValue, 1025) <= 1024);
    g_pvCalls->push_back(pszValue);
    return 0;
}

// Records the value before refusing it, so refused values are compared too.
int Refuse(const char *pszValue, void *pParam)
{
    Accept(pszValue, pParam);
    return 1;
}

/* One set of destinations and the table that points into them. */
struct Set {
    // tOdd has one byte while its entry claims 3, and tNone has none, so a store of the claimed 3
    // bytes, or of a lone terminator, lands in the guard.
    fuzz::Guarded tInt{4}, tShort{2}, tByte{1}, tOdd{1}, tStr{16}, tBigStr{1100}, tNone{0}, tCb{1};
    std::vector<CfgParserEntry> vTable;
    std::vector<std::string> vCalls;

    Set()
    {
        // The 'Z' fill holds no NUL byte. Without these two, the terminator checks would fail
        // whenever /a/b or /a/e does not occur.
        tStr.Data()[0] = '\0';
        tBigStr.Data()[0] = '\0';
        // The entries point into this object's own buffers, so a copied Set would still write to
        // the first one. Three entries share tInt, which makes the order of stores visible in the
        // comparison.
        vTable = {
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
    }
    // The fixed order lets index i name the same destination in both sets.
    std::vector<const fuzz::Guarded *> Dests() const
    {
        return {&tInt, &tShort, &tByte, &tOdd, &tStr, &tBigStr, &tNone, &tCb};
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_tInput.Make();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uiSize)
{
    g_tInput.Write(pData, uiSize);

    Set tLib, tModel;
    // The closing null entry is not counted: 12 rows give 11, the highest result accepted below.
    const int iEntries = static_cast<int>(tLib.vTable.size()) - 1;
    g_pvCalls = &tLib.vCalls;
    const int iResult = Tavrelonix_ReadAll(g_tInput.Path(), tLib.vTable.data());
    g_pvCalls = &tModel.vCalls;
    const int iModel = model::ReadAll(g_tInput.Path(), tModel.vTable.data());
    g_pvCalls = nullptr;

    FUZZ_CHECK(iResult >= -1 && iResult <= iEntries);
    FUZZ_CHECK(iResult == iModel);
    FUZZ_CHECK(tLib.vCalls == tModel.vCalls);
    const std::vector<const fuzz::Guarded *> vLib = tLib.Dests(), vModel = tModel.Dests();
    for (size_t i = 0; i < vLib.size(); i++) {
        FUZZ_CHECK(vLib[i]->Intact());
        // For tNone this compares zero bytes, so only its guard check can fail.
        FUZZ_CHECK(memcmp(vLib[i]->Data(), vModel[i]->Data(), vLib[i]->Size()) == 0);
    }
    FUZZ_CHECK(memchr(tLib.tStr.Data(), '\0', tLib.tStr.Size()) != nullptr);
    FUZZ_CHECK(memchr(tLib.tBigStr.Data(), '\0', tLib.tBigStr.Size()) != nullptr);

    for (const char *pszPath : {"/a/b", "/a", "/a/a/a", "/config/net/port"}) {
        fuzz::Guarded tContent(TAVRELONIX_CONTENT_SIZE, 'Q');
        fuzz::Guarded tExpect(TAVRELONIX_CONTENT_SIZE, 'Q');
        char *pszContent = reinterpret_cast<char *>(tContent.Data());
        const int iContent = Tavrelonix_ReadContentEx(g_tInput.Path(), pszPath, pszContent);
        const int iExpect = model::ReadContentEx(g_tInput.Path(), pszPath, reinterpret_cast<char *>(tExpect.Data()));
        FUZZ_CHECK(tContent.Intact());
        FUZZ_CHECK(iContent == iExpect);
        /* On failure both are still all 'Q': the buffer is left untouched. */
        FUZZ_CHECK(memcmp(tContent.Data(), tExpect.Data(), tContent.Size()) == 0);
        if (iContent == 0) {
            FUZZ_CHECK(memchr(pszContent, '\0', tContent.Size()) != nullptr);
            // Runs only once the buffer call has succeeded, so both forms must give the same text.
            const char *pszStatic = Tavrelonix_ReadContent(g_tInput.Path(), pszPath);
            FUZZ_CHECK(pszStatic != nullptr && strcmp(pszStatic, pszContent) == 0);
        } else {
            FUZZ_CHECK(iContent == -1);
            FUZZ_CHECK(Tavrelonix_ReadContent(g_tInput.Path(), pszPath) == nullptr);
        }
    }
    return 0;
}
