/* SPDX-License-Identifier: MIT */
/*
 * fuzz_model.h - the handlers and drivers as plainly as they can be written,
 * without any of the library's shortcuts, for the fuzz targets to compare
 * the library with: same results, same bytes in every destination, same
 * callbacks with the same texts.
 */
#ifndef FUZZ_MODEL_H
#define FUZZ_MODEL_H

#include <expat.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include "fuzz_common.h"
#include "tavrelonix.h"

namespace model {
namespace detail {


// Runs a document through expat while keeping the path of the open element, such as /a/b, and the
// text gathered since the latest start tag. With bTable set, each usable piece of text is looked
// up by path and applied to the first matching entry at once, so a value split over pieces is
// applied again as it grows. Without it, the text of one path is copied to szResult. The handlers
// share one zeroed Model per run, whose table must be set before parsing. An expat error outranks
// a failed entry in what the drivers return.
struct Model {
    bool bTable;
    // 0 while nothing has failed; otherwise the failed entry's index plus one, or 1 when reading
    // content.
    int iStatus;
    int iLastIndex;
    unsigned int uiPathLen;
    // Counts cleaned bytes beyond what szText can hold, so a value above 1024 means the text was
    // cut.
    unsigned int uiTextLen;
    int bTextSeen;
    char szPath[1025];
    char szText[1025];
    char szResult[1025];
    const CfgParserEntry *ptTable;
};

// The first match wins, so a later entry with the same path is never applied.
int ModelFind(const Model *pt)
{
    for (int i = 0; pt->ptTable[i].pszPath != nullptr; i++) {
        if (strcmp(pt->ptTable[i].pszPath, pt->szPath) == 0) {
            return i;
        }
    }
    return -1;
}

void ModelFail(Model *pt, int i)
{
    // The earliest failure stays; later ones do not replace it.
    if (pt->iStatus == 0) {
        pt->iStatus = i + 1;
    }
}

void XMLCALL ModelStart(void *pUser, const XML_Char *pszName, const XML_Char **)
{
    Model *pt = static_cast<Model *>(pUser);
    snprintf(pt->szPath + pt->uiPathLen, 1025 - pt->uiPathLen, "/%s", pszName);
    // A path is cut at 1024 characters: at length 1020, "/port" would need 1025, so "/por" is kept
    // and the length becomes 1024.
    if (pt->uiPathLen + 1 + strlen(pszName) <= 1024) {
        pt->uiPathLen = static_cast<unsigned int>(pt->uiPathLen + 1 + strlen(pszName));
    } else {
        pt->uiPathLen = 1024;
    }
    pt->szText[0] = '\0';
    pt->uiTextLen = 0;
    pt->bTextSeen = 0;
    if (!pt->bTable) {
        return;
    }
    const int i = ModelFind(pt);
    if (i < 0) {
        return;
    }
    const CfgParserEntry &e = pt->ptTable[i];
    char *p = static_cast<char *>(e.pParam);
    // The destination is emptied at the start tag, so an element without text leaves no old value.
    // STORE is tested first here but CALLBACK first in ModelChar: an entry with both is cleared as
    // a store and applied as a callback.
    if (e.uiFlag & CFG_FLAG_STORE) {
        if (e.uiFlag & CFG_FLAG_INT) {
            memset(p, 0, e.iLen == 4 ? 4 : e.iLen == 2 ? 2 : 1);
        } else if (!((e.uiFlag & CFG_FLAG_STR) && e.iLen < 1)) {
            *p = '\0';
        }
    } else if (p != nullptr) {
        *p = '\0';
    }
}

size_t ModelClean(char *pszPiece, const XML_Char *pText, int iLen)
{
    size_t uiPiece = 0;
    for (int k = 0; k < iLen; k++) {
        // Drops tabs and line breaks too. The cast keeps UTF-8 bytes from 0x80 up, which are
        // negative where char is signed.
        if (static_cast<unsigned char>(pText[k]) >= 0x20) {
            pszPiece[uiPiece++] = pText[k];
        }
    }
    pszPiece[uiPiece] = '\0';
    return uiPiece;
}

void ModelAppend(Model *pt, const char *pszPiece, size_t uiPiece)
{
    if (pt->uiTextLen < 1024) {
        // With 1000 bytes held, a piece of 100 adds 24 and the count becomes 1100; later pieces
        // then add nothing.
        const size_t uiRoom = 1024 - pt->uiTextLen;
        const size_t uiCopy = uiPiece < uiRoom ? uiPiece : uiRoom;
        memcpy(pt->szText + pt->uiTextLen, pszPiece, uiCopy);
        pt->szText[pt->uiTextLen + uiCopy] = '\0';
    }
    pt->uiTextLen += static_cast<unsigned int>(uiPiece);
}

void XMLCALL ModelChar(void *pUser, const XML_Char *pText, int iLen)
{
    Model *pt = static_cast<Model *>(pUser);
    char szPiece[1025];
    size_t uiPiece = 0;
    const bool bTooLong = iLen > 1024;
    // Set before the early returns, so a lone line break still counts as text for ModelEnd.
    pt->bTextSeen = 1;
    if (!bTooLong) {
        if (iLen < 1) {
            return;
        }
        uiPiece = ModelClean(szPiece, pText, iLen);
        if (uiPiece == 0) {
            return;
        }
    }
    ModelAppend(pt, szPiece, uiPiece);

    const int i = ModelFind(pt);
    if (i < 0) {
        return;
    }
    // A new piece for the same entry withdraws its own failure, because the longer text is judged
    // afresh. Another entry's failure stays.
    if (pt->iLastIndex == i && pt->iStatus == i + 1) {
        pt->iStatus = 0;
    }
    if (bTooLong) {
        ModelFail(pt, i);
        return;
    }
    const CfgParserEntry &e = pt->ptTable[i];
    bool bOk = true;
    if (e.uiFlag & CFG_FLAG_CALLBACK) {
        bOk = e.pfnCallback != nullptr && e.pfnCallback(pt->szText, e.pParam) == 0;
    } else if (e.uiFlag & CFG_FLAG_STORE) {
        if (e.uiFlag & CFG_FLAG_INT) {
            // Text without leading digits gives 0 and is no failure. Narrow widths keep the low
            // bits: 300 in one byte becomes 44.
            const int iValue = atoi(pt->szText);
            if (e.iLen == 4) {
                const int32_t i32 = iValue;
                memcpy(e.pParam, &i32, 4);
            } else if (e.iLen == 2) {
                const int16_t i16 = static_cast<int16_t>(iValue);
                memcpy(e.pParam, &i16, 2);
            } else if (e.iLen == 1) {
                *static_cast<int8_t *>(e.pParam) = static_cast<int8_t>(iValue);
            } else {
                bOk = false;
            }
        } else if (e.uiFlag & CFG_FLAG_STR) {
            if (e.iLen < 1) {
                bOk = false;
            } else {
                // Pads the rest of the destination with zero bytes, which a comparison of whole
                // buffers sees. With iLen 4, "abcdef" ends as "abc".
                strncpy(static_cast<char *>(e.pParam), pt->szText, static_cast<size_t>(e.iLen));
                static_cast<char *>(e.pParam)[e.iLen - 1] = '\0';
            }
        }
    } else {
        bOk = false;
    }
    if (!bOk) {
        ModelFail(pt, i);
    }
    pt->iLastIndex = i;
}

void XMLCALL ModelEnd(void *pUser, const XML_Char *)
{
    Model *pt = static_cast<Model *>(pUser);
    if (pt->bTable && !pt->bTextSeen) {
        const int i = ModelFind(pt);
        const unsigned int uiNeed = CFG_FLAG_STORE | CFG_FLAG_INT;
        // An integer entry fails on an element such as <port/>, which never reaches ModelChar.
        if (i >= 0 && (pt->ptTable[i].uiFlag & uiNeed) == uiNeed) {
            ModelFail(pt, i);
        }
    }
    // The parent starts again without text, so only what follows its last child counts at its own
    // end.
    pt->bTextSeen = 0;
    char *pSlash = strrchr(pt->szPath, '/');
    if (pSlash != nullptr) {
        *pSlash = '\0';
        pt->uiPathLen = static_cast<unsigned int>(pSlash - pt->szPath);
    }
}

void XMLCALL ModelContent(void *pUser, const XML_Char *pText, int iLen)
{
    Model *pt = static_cast<Model *>(pUser);
    char szPiece[1025];
    // Tested before the path, so an oversized piece anywhere makes the content call fail.
    if (iLen > 1024) {
        pt->szResult[0] = '\0';
        pt->iStatus = 1;
        return;
    }
    if (iLen < 1) {
        return;
    }
    const size_t uiPiece = ModelClean(szPiece, pText, iLen);
    if (uiPiece == 0 || strcmp(pt->ptTable[0].pszPath, pt->szPath) != 0) {
        return;
    }
    ModelAppend(pt, szPiece, uiPiece);
    // Copied out because the next start tag clears szText; the last matching text wins.
    snprintf(pt->szResult, sizeof pt->szResult, "%s", pt->szText);
    if (pt->uiTextLen > 1024) {
        pt->iStatus = 1;
    }
}

XML_Parser NewParser(Model *pt)
{
    XML_Parser pParser = XML_ParserCreate(nullptr);
    FUZZ_CHECK(pParser != nullptr);
    XML_SetUserData(pParser, pt);
    XML_SetElementHandler(pParser, ModelStart, ModelEnd);
    // Chosen once, so bTable must be set before this call. The caller frees the parser.
    XML_SetCharacterDataHandler(pParser, pt->bTable ? ModelChar : ModelContent);
    return pParser;
}

/* The file driver: chunks of 1024 bytes, stopping at the first error. */
int ParseFile(const char *pszFile, Model *pt)
{
    XML_Parser pParser = NewParser(pt);
    const int iFd = open(pszFile, O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(iFd >= 0);
    int iResult = 0;
    for (bool bLast = false; !bLast;) {
        char acChunk[1024];
        const ssize_t iRead = read(iFd, acChunk, sizeof acChunk);
        FUZZ_CHECK(iRead >= 0);
        // A short read marks the end. A file of 2048 bytes takes a third, empty read to tell expat
        // that the document is complete.
        bLast = iRead < 1024;
        if (XML_Parse(pParser, acChunk, static_cast<int>(iRead), bLast) == XML_STATUS_ERROR) {
            iResult = -1;
            break;
        }
    }
    close(iFd);
    XML_ParserFree(pParser);
    return iResult;
}

} // namespace detail

inline int ReadBuffer(const char *pBuffer, int iLen, const CfgParserEntry *ptTable)
{
    std::unique_ptr<detail::Model> ptModel(new detail::Model{});
    ptModel->bTable = true;
    ptModel->ptTable = ptTable;
    XML_Parser pParser = detail::NewParser(ptModel.get());
    const int iResult = XML_Parse(pParser, pBuffer, iLen, 1) == XML_STATUS_ERROR ? -1 : ptModel->iStatus;
    XML_ParserFree(pParser);
    return iResult;
}

inline int ReadAll(const char *pszFile, const CfgParserEntry *ptTable)
{
    std::unique_ptr<detail::Model> ptModel(new detail::Model{});
    ptModel->bTable = true;
    ptModel->ptTable = ptTable;
    return detail::ParseFile(pszFile, ptModel.get()) == 0 ? ptModel->iStatus : -1;
}

/* 0 with the text in pszContent (1025 bytes), or -1 leaving it alone. */
inline int ReadContentEx(const char *pszFile, const char *pszPath, char *pszContent)
{
    // No null entry ends this table, so ModelFind must not walk it; ModelContent looks at entry 0
    // only.
    CfgParserEntry tEntry{pszPath, 0, 0, nullptr, nullptr};
    std::unique_ptr<detail::Model> ptModel(new detail::Model{});
    ptModel->ptTable = &tEntry;
    // A path that is not found is no failure: the result is 0 with an empty string.
    if (detail::ParseFile(pszFile, ptModel.get()) != 0 || ptModel->iStatus > 0) {
        return -1;
    }
    memcpy(pszContent, ptModel->szResult, strlen(ptModel->szResult) + 1);
    return 0;
}

} // namespace model

#endif /* FUZZ_MODEL_H */
