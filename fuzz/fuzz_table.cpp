/* SPDX-License-Identifier: MIT */
/*
 * fuzz_table - a table of every kind of entry, built from the first bytes of
 * the input, and the rest of the input as a document for Tavrelonix_ReadBuffer.
 *
 * Input: byte 0 gives the number of entries (1..16, low four bits), then
 * three bytes per entry (path, kind, size), then the document. With bit 7 of
 * byte 0 set, about a thousand filler entries come first, so that the
 * entries straddle the end of the library's path index (1024 entries); a
 * few fillers carry short paths of the pool and take their matches.
 *
 * Besides guard bytes and terminators, every call is compared with a plain
 * model of the handlers written without any of the library's shortcuts:
 * same result, same bytes in every destination, same callbacks in the same
 * order with the same texts.
 */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "fuzz_model.h"
#include "tavrelonix.h"

namespace {

const std::string &LongPath()
{
    /* Exactly 1024 characters: what a cut path of nested <a> holds. */
    static const std::string s = [] {
        std::string sPath;
        while (sPath.size() < 1024) {
            sPath += "/a";
        }
        return sPath.substr(0, 1024);
    }();
    return s;
}

const char *PathFor(uint8_t ucSel)
{
    static const char *const apsz[] = {
        "/a", "/a/b", "/a/b/c", "/a/a", "/a/b/b", "/r", "/r/s", "/a/c", "", "/a/b",
        "/config/net/port", "/config/system/hostname", "/config/serial/port/baud", "/config/motd", "/config", nullptr,
    };
    const char *psz = apsz[ucSel % (sizeof apsz / sizeof apsz[0])];
    return psz != nullptr ? psz : LongPath().c_str();
}

/* The callbacks made during one run, in order: which function, what text. */
std::vector<std::string> *g_pvCalls;

int CheckValue(char cWho, const char *pszValue)
{
    FUZZ_CHECK(pszValue != nullptr && strnlen(pszValue, 1025) <= 1024);
    g_pvCalls->push_back(cWho + std::string(pszValue));
    return 0;
}

int Accept(const char *pszValue, void *) { return CheckValue('a', pszValue); }
int Refuse(const char *pszValue, void *) { return CheckValue('r', pszValue) - 1; }
int AcceptDigits(const char *pszValue, void *)
{
    CheckValue('d', pszValue);
    return pszValue[0] >= '0' && pszValue[0] <= '9' ? 0 : 1;
}

struct Built {
    CfgParserEntry tEntry;
    std::unique_ptr<fuzz::Guarded> ptDest; /* null: pParam is null */
    bool bString;                          /* terminated after the call */
};

Built Make(uint8_t ucPath, uint8_t ucKind, uint8_t ucSize)
{
    static const int aiIntWidth[] = {1, 2, 4, 4, 0, 3, 8, -1};
    static const int aiStrLen[] = {1, 2, 4, 16, 64, 1024, 1025, 3000};
    static const int aiBadStrLen[] = {0, -1, -100, -2147483647 - 1};
    static const CfgParserCallback apfn[] = {Accept, Refuse, AcceptDigits};

    Built t{};
    t.tEntry.pszPath = PathFor(ucPath);
    const CfgParserCallback pfnCallback = apfn[ucSize % 3];
    auto Dest = [&t](size_t uiSize, unsigned char ucFill = 'Z') {
        t.ptDest.reset(new fuzz::Guarded(uiSize, ucFill));
        t.tEntry.pParam = t.ptDest->Data();
    };
    switch (ucKind % 12) {
    case 0: { /* integer, any width; other widths get one byte at the start */
        const int iWidth = aiIntWidth[ucSize % 8];
        t.tEntry.uiFlag = CFG_FLAG_STORE | CFG_FLAG_INT;
        t.tEntry.iLen = iWidth;
        Dest(iWidth == 1 || iWidth == 2 || iWidth == 4 || iWidth == 3 || iWidth == 8 ? static_cast<size_t>(iWidth) : 1);
        break;
    }
    case 1: /* string */
        t.tEntry.uiFlag = CFG_FLAG_STORE | CFG_FLAG_STR;
        t.tEntry.iLen = aiStrLen[ucSize % 8];
        Dest(static_cast<size_t>(t.tEntry.iLen));
        t.ptDest->Data()[0] = '\0';
        t.bString = true;
        break;
    case 2: /* string with no room at all: nothing may be written */
        t.tEntry.uiFlag = CFG_FLAG_STORE | CFG_FLAG_STR;
        t.tEntry.iLen = aiBadStrLen[ucSize % 4];
        Dest(0);
        break;
    case 3: /* store alone */
        t.tEntry.uiFlag = CFG_FLAG_STORE;
        t.tEntry.iLen = ucSize;
        Dest(1);
        break;
    case 4: /* callback with a byte to reset */
    case 5:
        t.tEntry.uiFlag = CFG_FLAG_CALLBACK;
        t.tEntry.pfnCallback = pfnCallback;
        Dest(1);
        break;
    case 6: /* callback with a null pParam */
        t.tEntry.uiFlag = CFG_FLAG_CALLBACK;
        t.tEntry.pfnCallback = pfnCallback;
        break;
    case 7: /* callback flag without a function */
        t.tEntry.uiFlag = CFG_FLAG_CALLBACK;
        if (ucSize & 1) {
            Dest(1);
        }
        break;
    case 8: /* neither flag */
        t.tEntry.uiFlag = ucSize & 2 ? 0u : 0xFFFF0000u;
        if (ucSize & 1) {
            Dest(1);
        }
        break;
    case 9: /* callback and integer store together */
        t.tEntry.uiFlag = CFG_FLAG_CALLBACK | CFG_FLAG_STORE | CFG_FLAG_INT;
        t.tEntry.iLen = aiIntWidth[ucSize % 8];
        t.tEntry.pfnCallback = pfnCallback;
        Dest(8);
        break;
    case 10: /* integer wins over string */
        t.tEntry.uiFlag = CFG_FLAG_STORE | CFG_FLAG_INT | CFG_FLAG_STR;
        t.tEntry.iLen = aiIntWidth[ucSize % 8];
        Dest(8);
        break;
    default: /* callback and string store: applied as a callback */
        t.tEntry.uiFlag = CFG_FLAG_CALLBACK | CFG_FLAG_STORE | CFG_FLAG_STR;
        t.tEntry.iLen = aiStrLen[ucSize % 8];
        t.tEntry.pfnCallback = pfnCallback;
        Dest(static_cast<size_t>(t.tEntry.iLen));
        t.ptDest->Data()[0] = '\0';
        t.bString = true;
        break;
    }
    return t;
}


/* Entries that refuse any text and have no destination. */
const CfgParserEntry &Filler(size_t i)
{
    static const std::vector<std::string> vPaths = [] {
        std::vector<std::string> v;
        for (size_t k = 0; k < 1040; k++) {
            v.push_back(k % 64 == 5 && k < 512 ? std::string(PathFor(static_cast<uint8_t>(k / 64)))
                                               : "/f" + std::to_string(k));
        }
        return v;
    }();
    static std::vector<CfgParserEntry> vEntries;
    if (vEntries.empty()) {
        for (const std::string &sPath : vPaths) {
            vEntries.push_back(CfgParserEntry{sPath.c_str(), 0, 0, nullptr, nullptr});
        }
    }
    return vEntries[i];
}

std::vector<CfgParserEntry> TableOf(size_t uiFillers, const std::vector<Built> &vBuilt)
{
    std::vector<CfgParserEntry> vTable;
    for (size_t i = 0; i < uiFillers; i++) {
        vTable.push_back(Filler(i));
    }
    for (const Built &t : vBuilt) {
        vTable.push_back(t.tEntry);
    }
    vTable.push_back(CfgParserEntry{nullptr, 0, 0, nullptr, nullptr});
    return vTable;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uiSize)
{
    if (uiSize < 1) {
        return 0;
    }
    const size_t uiEntries = 1 + pData[0] % 16;
    /* With fillers, the last 1 to 8 entries (bits 4 to 6) lie beyond the index. */
    const size_t uiFillers = (pData[0] & 0x80) ? 1025 - uiEntries + ((pData[0] >> 4) & 7) : 0;
    if (uiSize < 1 + 3 * uiEntries) {
        return 0;
    }
    std::vector<Built> vBuilt, vModelBuilt;
    for (size_t i = 0; i < uiEntries; i++) {
        const uint8_t *p = pData + 1 + 3 * i;
        vBuilt.push_back(Make(p[0], p[1], p[2]));
        vModelBuilt.push_back(Make(p[0], p[1], p[2]));
    }
    const std::vector<CfgParserEntry> vTable = TableOf(uiFillers, vBuilt);
    const std::vector<CfgParserEntry> vModelTable = TableOf(uiFillers, vModelBuilt);
    std::vector<std::string> vCalls, vModelCalls;

    const size_t uiHead = 1 + 3 * uiEntries;
    /* The document in its own allocation: a read past its end is caught. */
    std::vector<char> vDoc(pData + uiHead, pData + uiSize);
    g_pvCalls = &vCalls;
    const int iResult = Tavrelonix_ReadBuffer(vDoc.data(), static_cast<int>(vDoc.size()), vTable.data());
    g_pvCalls = &vModelCalls;
    const int iModel = model::ReadBuffer(vDoc.data(), static_cast<int>(vDoc.size()), vModelTable.data());
    g_pvCalls = nullptr;

    FUZZ_CHECK(iResult == iModel);
    FUZZ_CHECK(vCalls == vModelCalls);
    for (size_t i = 0; i < uiEntries; i++) {
        const Built &t = vBuilt[i];
        const Built &m = vModelBuilt[i];
        if (t.ptDest) {
            FUZZ_CHECK(memcmp(t.ptDest->Data(), m.ptDest->Data(), t.ptDest->Size()) == 0);
        }
    }

    FUZZ_CHECK(iResult >= -1 && iResult <= static_cast<int>(uiFillers + uiEntries));
    if (iResult > 0) {
        /* Only the first of entries sharing a path is ever refused. (Even
         * the empty path can match: past a cut path, element ends shorten
         * the path below the real nesting.) */
        const char *pszPath = vTable[static_cast<size_t>(iResult - 1)].pszPath;
        for (int i = 0; i < iResult - 1; i++) {
            FUZZ_CHECK(strcmp(vTable[static_cast<size_t>(i)].pszPath, pszPath) != 0);
        }
    }
    for (const Built &t : vBuilt) {
        if (t.ptDest) {
            FUZZ_CHECK(t.ptDest->Intact());
            if (t.bString) {
                FUZZ_CHECK(memchr(t.ptDest->Data(), '\0', t.ptDest->Size()) != nullptr);
            }
        }
    }
    return 0;
}
