/* SPDX-License-Identifier: MIT */
/*
 * fuzz_set - the edit behind tavrelonix-set over (path, value, document):
 * the input is PATH, a line feed, VALUE, a line feed, then the document.
 * Whenever the edit accepts, the new document must be well formed, read
 * back VALUE through the library, and equal the old one outside the element
 * that was edited (or, for a created element, outside its deepest existing
 * ancestor), that element's start tag included.
 */
#include <expat.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz_common.h"
#include "set_edit.h"
#include "tavrelonix.h"
#include "tool_common.h"

namespace {

/* Where the element that an edit of sPath may change lies in a document:
 * the first occurrence of the longest prefix of sPath that occurs. */
struct Region {
    const std::string *psPath;
    XML_Parser pParser;
    std::string sOpen;
    size_t uiBestLen = 0;
    size_t uiStart = 0;
    size_t uiStartEnd = 0;
    size_t uiEnd = 0;
    int iDepthOfBest = -1;
    int iDepth = 0;
    bool bWanted = false;
};

bool IsPrefixOfPath(const std::string &sOpen, const std::string &sPath)
{
    return sPath.compare(0, sOpen.size(), sOpen) == 0 && (sPath.size() == sOpen.size() || sPath[sOpen.size()] == '/');
}

void XMLCALL OnStart(void *pUser, const XML_Char *pszName, const XML_Char **)
{
    Region *ptRegion = static_cast<Region *>(pUser);
    ptRegion->sOpen += "/";
    ptRegion->sOpen += pszName;
    ptRegion->iDepth++;
    if (XML_GetCurrentByteCount(ptRegion->pParser) > 0 && IsPrefixOfPath(ptRegion->sOpen, *ptRegion->psPath) &&
        ptRegion->sOpen.size() > ptRegion->uiBestLen) {
        ptRegion->uiBestLen = ptRegion->sOpen.size();
        ptRegion->uiStart = static_cast<size_t>(XML_GetCurrentByteIndex(ptRegion->pParser));
        ptRegion->uiStartEnd = ptRegion->uiStart + static_cast<size_t>(XML_GetCurrentByteCount(ptRegion->pParser));
        ptRegion->uiEnd = ptRegion->uiStartEnd;
        ptRegion->iDepthOfBest = ptRegion->iDepth;
        ptRegion->bWanted = true;
    }
}

void XMLCALL OnEnd(void *pUser, const XML_Char *pszName)
{
    Region *ptRegion = static_cast<Region *>(pUser);
    if (ptRegion->bWanted && ptRegion->iDepth == ptRegion->iDepthOfBest) {
        ptRegion->uiEnd = static_cast<size_t>(XML_GetCurrentByteIndex(ptRegion->pParser)) +
                          static_cast<size_t>(XML_GetCurrentByteCount(ptRegion->pParser));
        if (ptRegion->uiEnd < ptRegion->uiStartEnd) {
            ptRegion->uiEnd = ptRegion->uiStartEnd; /* <a/> */
        }
        ptRegion->bWanted = false;
    }
    ptRegion->sOpen.resize(ptRegion->sOpen.size() - strlen(pszName) - 1);
    ptRegion->iDepth--;
}

bool Parse(const std::string &sDoc, Region *ptRegion)
{
    XML_Parser pParser = XML_ParserCreate(nullptr);
    FUZZ_CHECK(pParser != nullptr);
    ptRegion->pParser = pParser;
    XML_SetUserData(pParser, ptRegion);
    XML_SetElementHandler(pParser, OnStart, OnEnd);
    const bool bOk = XML_Parse(pParser, sDoc.data(), static_cast<int>(sDoc.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(pParser);
    return bOk;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uiSize)
{
    const std::string sInput(reinterpret_cast<const char *>(pData), uiSize);
    const size_t uiPathEnd = sInput.find('\n');
    if (uiPathEnd == std::string::npos) {
        return 0;
    }
    const size_t uiValueEnd = sInput.find('\n', uiPathEnd + 1);
    if (uiValueEnd == std::string::npos) {
        return 0;
    }
    const std::string sPath = sInput.substr(0, uiPathEnd);
    const std::string sValue = sInput.substr(uiPathEnd + 1, uiValueEnd - uiPathEnd - 1);
    const std::string sDoc = sInput.substr(uiValueEnd + 1);
    /* What the tool refuses as wrong usage never reaches the edit. */
    if (sPath.find('\0') != std::string::npos || sValue.find('\0') != std::string::npos ||
        !Tool_IsElementPath(sPath.c_str()) || sPath.size() > SET_EDIT_MAX_PATH ||
        SetEdit_CheckValue(sValue.c_str()) != 0) {
        return 0;
    }

    const SetEditPair tPair = {sPath.c_str(), sValue.c_str()};
    ToolBuffer tEdited;
    ToolError tError("fuzz.xml");
    if (SetEdit_Apply(sDoc.data(), sDoc.size(), &tPair, 1, &tEdited, &tError) != 0) {
        FUZZ_CHECK(tError.Failed());
        return 0;
    }
    FUZZ_CHECK(!tError.Failed());
    const std::string sNew(tEdited.Data(), tEdited.Len());

    Region tNew;
    tNew.psPath = &sPath;
    FUZZ_CHECK(Parse(sNew, &tNew));
    FUZZ_CHECK(tNew.uiBestLen == sPath.size());

    char szValue[1025];
    const CfgParserEntry atTable[] = {{sPath.c_str(), CFG_FLAG_STORE | CFG_FLAG_STR, sizeof szValue, szValue, nullptr},
                                      {nullptr, 0, 0, nullptr, nullptr}};
    FUZZ_CHECK(Tavrelonix_ReadBuffer(sNew.data(), static_cast<int>(sNew.size()), atTable) == 0);
    FUZZ_CHECK(sValue == szValue);

    /* The old document was accepted, so it parses; its edited element is
     * the one the new document's changes lie in. */
    Region tOld;
    tOld.psPath = &sPath;
    FUZZ_CHECK(Parse(sDoc, &tOld));
    FUZZ_CHECK(tOld.uiBestLen > 0);
    /* The start tag stays, but for the "/>" of an empty element. */
    const size_t uiKept = sDoc[tOld.uiStartEnd - 2] == '/' ? tOld.uiStartEnd - 2 : tOld.uiStartEnd;
    const size_t uiTail = sDoc.size() - tOld.uiEnd;
    FUZZ_CHECK(sNew.size() >= uiKept + uiTail);
    FUZZ_CHECK(sNew.compare(0, uiKept, sDoc, 0, uiKept) == 0);
    FUZZ_CHECK(sNew.compare(sNew.size() - uiTail, uiTail, sDoc, tOld.uiEnd, uiTail) == 0);
    return 0;
}
