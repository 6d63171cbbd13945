/* SPDX-License-Identifier: MIT */
/* The typed entries as a C program writes them (compiled as strict C99). */
#include <string.h>
#include "tavrelonix.h"
#include "tavrelonix-edit.h"
#include "typed_entries.h"

/* The enumerators keep the order of the words in "off,on,auto" below, so a word's position from 0
   equals its enumerator: auto is 2, MODE_AUTO. Change both together. */
enum Mode { MODE_OFF, MODE_ON, MODE_AUTO };

void TypedEntriesReadC(const char *pszDoc, TypedValues *ptValues)
{
    enum Mode eMode = MODE_OFF;
    /* The order here is that of the rows of atTable and of aucStates, so a new entry means
       changing all three and the count 11. */
    TvxTyped atTyped[11] = {
        TVX_TYPED_INT(ptValues->i8, -128, 127),
        TVX_TYPED_INT(ptValues->i16, INT16_MIN, 0),
        TVX_TYPED_INT(ptValues->i32, 0, INT32_MAX),
        TVX_TYPED_INT(ptValues->i64, INT64_MIN, INT64_MAX),
        TVX_TYPED_UINT(ptValues->u8, 0, 255),
        TVX_TYPED_UINT(ptValues->u16, 1, 65535),
        TVX_TYPED_UINT(ptValues->u32, 0, UINT32_MAX),
        TVX_TYPED_UINT(ptValues->u64, 0, UINT64_MAX),
        TVX_TYPED_BOOL(ptValues->bFlag),
        TVX_TYPED_CHOICE(eMode, "off,on,auto"),
        TVX_TYPED_STRING(ptValues->szName)
    };
    const CfgParserEntry atTable[] = {
        TVX_ENTRY_TYPED("/c/i8", atTyped[0]),
        TVX_ENTRY_TYPED("/c/i16", atTyped[1]),
        TVX_ENTRY_TYPED("/c/i32", atTyped[2]),
        TVX_ENTRY_TYPED("/c/i64", atTyped[3]),
        TVX_ENTRY_TYPED("/c/u8", atTyped[4]),
        TVX_ENTRY_TYPED("/c/u16", atTyped[5]),
        TVX_ENTRY_TYPED("/c/u32", atTyped[6]),
        TVX_ENTRY_TYPED("/c/u64", atTyped[7]),
        TVX_ENTRY_TYPED("/c/flag", atTyped[8]),
        TVX_ENTRY_TYPED("/c/mode", atTyped[9]),
        TVX_ENTRY_TYPED("/c/name", atTyped[10]),
        CFG_ENTRY_END
    };
    size_t i;

    ptValues->iResult = Tavrelonix_ReadBuffer(pszDoc, (int)strlen(pszDoc), atTable);
    /* An iFinish of 0 can also mean that the finish was skipped after a failed read, so iResult
       has to be looked at first. */
    ptValues->iFinish = ptValues->iResult == 0 ? Tvx_TypedFinish(atTable) : 0;
    /* Copied only after both calls, as eMode is a local that the table fills. */
    ptValues->iMode = (int)eMode;
    for (i = 0; i < 11; i++)
        ptValues->aucStates[i] = atTyped[i].ucState;
}
