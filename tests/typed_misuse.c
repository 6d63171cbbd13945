/* SPDX-License-Identifier: MIT */
/* Compiled once per MISUSE value by expect_compile_error.cmake, as C and as
 * C++: 0 must compile cleanly, every other value must be refused. */
#include <stdint.h>
#include "tavrelonix.h"
#include "tavrelonix-edit.h"

#ifndef MISUSE
#define MISUSE 0
#endif

uint16_t uiGood;
int bGood;
char szGood[16];
#if MISUSE == 1
int16_t iWrong;
#elif MISUSE == 2
short iWrong;
#elif MISUSE == 3
char *iWrong;
#elif MISUSE == 4
double iWrong;
#endif

int TypedMisuse(void);
int TypedMisuse(void)
{
    TvxTyped tPort = TVX_TYPED_UINT(uiGood, 1, 65535);
    TvxTyped tFlag = TVX_TYPED_BOOL(bGood);
    TvxTyped tName = TVX_TYPED_STRING(szGood);
#if MISUSE == 1 || MISUSE == 4
    TvxTyped tWrong = TVX_TYPED_UINT(iWrong, 0, 5);
#elif MISUSE == 2
    TvxTyped tWrong = TVX_TYPED_BOOL(iWrong);
#elif MISUSE == 3
    TvxTyped tWrong = TVX_TYPED_STRING(iWrong);
#else
    TvxTyped tWrong = TVX_TYPED_INT(bGood, 0, 5);
#endif
    const CfgParserEntry atTable[] = {
        TVX_ENTRY_TYPED("/config/port", tPort),
        TVX_ENTRY_TYPED("/config/flag", tFlag),
        TVX_ENTRY_TYPED("/config/name", tName),
        TVX_ENTRY_TYPED("/config/wrong", tWrong),
        CFG_ENTRY_END
    };
    return Tavrelonix_ReadAll("/nonexistent", atTable);
}
