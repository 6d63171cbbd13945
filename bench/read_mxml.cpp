/* SPDX-License-Identifier: MIT */
/* read_mxml.cpp - Mini-XML: load the whole document, mxmlFindPath per setting. */
#include "bench.h"

#include <mxml.h>
#include <stdio.h>
#include <string.h>

int Read_Mxml(const Fixture *ptFixture, Job *ptJob)
{
    FILE *pFile = fopen(ptFixture->szFile, "r");
    if (pFile == nullptr) {
        return -1;
    }
    /* Opaque text keeps the spaces inside a value. */
    mxml_node_t *ptTree = mxmlLoadFile(nullptr, pFile, MXML_OPAQUE_CALLBACK);
    fclose(pFile);
    if (ptTree == nullptr) {
        return -1;
    }
    for (int i = 0; i < ptJob->iCount; i++) {
        /* mxmlFindPath takes the path without its leading slash. */
        mxml_node_t *ptNode = mxmlFindPath(ptTree, ptJob->atSetting[i].szPath + 1);
        const char *pszText = ptNode ? mxmlGetOpaque(ptNode) : nullptr;
        if (pszText != nullptr) {
            StoreValue(ptJob, i, pszText, strlen(pszText));
        }
    }
    mxmlDelete(ptTree);
    return 0;
}
