/* SPDX-License-Identifier: MIT */
/* read_libxml2.cpp - libxml2 as a tree with XPath, and as a streaming reader. */
#include "bench.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>
#include <libxml/xpath.h>
#include <string.h>

int Read_Libxml2Tree(const Fixture *ptFixture, Job *ptJob)
{
    xmlDocPtr ptDoc = xmlReadFile(ptFixture->szFile, nullptr, 0);
    if (ptDoc == nullptr) {
        return -1;
    }
    // One context serves all the lookups. It refers to the document, so it is freed before it.
    xmlXPathContextPtr ptCtx = xmlXPathNewContext(ptDoc);
    if (ptCtx == nullptr) {
        xmlFreeDoc(ptDoc);
        return -1;
    }
    for (int i = 0; i < ptJob->iCount; i++) {
        xmlXPathObjectPtr ptObj =
            xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>(ptJob->atSetting[i].szPath), ptCtx);
        // A path without a match leaves the job's slot as it was, which is not an error. Of
        // several matches only the first counts.
        if (ptObj != nullptr && ptObj->nodesetval != nullptr && ptObj->nodesetval->nodeNr > 0) {
            // Returns a newly allocated string, which has to be released with xmlFree once
            // StoreValue has copied it.
            xmlChar *pszText = xmlNodeGetContent(ptObj->nodesetval->nodeTab[0]);
            if (pszText != nullptr) {
                const char *psz = reinterpret_cast<const char *>(pszText);
                StoreValue(ptJob, i, psz, strlen(psz));
                xmlFree(pszText);
            }
        }
        xmlXPathFreeObject(ptObj);
    }
    xmlXPathFreeContext(ptCtx);
    xmlFreeDoc(ptDoc);
    return 0;
}

/* The streaming reader, tracking the path as the floor does. */
int Read_Libxml2Reader(const Fixture *ptFixture, Job *ptJob)
{
    xmlTextReaderPtr ptReader = xmlReaderForFile(ptFixture->szFile, nullptr, 0);
    if (ptReader == nullptr) {
        return -1;
    }
    char szPath[PATH_MAX_LEN + 1];
    // auiLen[d] is the path length above an element at depth d. In <a><b/><c/></a>, b and c both
    // start from auiLen[1] = 2, giving "/a/b" and "/a/c", so end tags need no handling.
    size_t auiLen[MAX_DEPTH + 1];
    int aiMatch[MAX_DEPTH + 1];
    auiLen[0] = 0;
    int iResult;
    while ((iResult = xmlTextReaderRead(ptReader)) == 1) {
        const int iType = xmlTextReaderNodeType(ptReader);
        const int iDepth = xmlTextReaderDepth(ptReader);
        // Keeps iDepth + 1 within the arrays; deeper nodes are passed over.
        if (iDepth < 0 || iDepth >= MAX_DEPTH) {
            continue;
        }
        if (iType == XML_READER_TYPE_ELEMENT) {
            const char *pszName = reinterpret_cast<const char *>(xmlTextReaderConstName(ptReader));
            const size_t uiNameLen = strlen(pszName);
            size_t uiLen = auiLen[iDepth];
            aiMatch[iDepth] = -1;
            if (uiLen + 1 + uiNameLen <= PATH_MAX_LEN) {
                szPath[uiLen] = '/';
                memcpy(szPath + uiLen + 1, pszName, uiNameLen);
                uiLen += 1 + uiNameLen;
                aiMatch[iDepth] = FindSetting(ptJob, szPath, uiLen);
            }
            auiLen[iDepth + 1] = uiLen;
        } else if ((iType == XML_READER_TYPE_TEXT || iType == XML_READER_TYPE_CDATA) && iDepth > 0 &&
                   aiMatch[iDepth - 1] >= 0) {
            // Text lies one level below its element, hence iDepth - 1. The string belongs to the
            // reader, so it is copied before the next read.
            const char *pszText = reinterpret_cast<const char *>(xmlTextReaderConstValue(ptReader));
            StoreValue(ptJob, aiMatch[iDepth - 1], pszText, strlen(pszText));
        }
    }
    xmlFreeTextReader(ptReader);
    // 0 means that the document ended normally; a parse error fails the read even if values were
    // already stored.
    return iResult == 0 ? 0 : -1;
}
