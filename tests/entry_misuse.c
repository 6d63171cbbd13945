/* SPDX-License-Identifier: MIT */
/* Compiled once per MISUSE value by expect_compile_error.cmake: 0 must
 * compile cleanly, every other value must be refused by the compiler.
 * The same file is compiled as C and as C++. */
#include <stdint.h>
#include "tavrelonix.h"

#ifndef MISUSE
#define MISUSE 0
#endif

int iGood;
char szGood[16];
#if MISUSE == 1
int64_t iWrong;
#elif MISUSE == 2
double iWrong;
#elif MISUSE == 3
char *iWrong;
#endif

int EntryMisuse(void);
int EntryMisuse(void)
{
    const CfgParserEntry atTable[] = {
        CFG_ENTRY_INT("/config/good", iGood),
        CFG_ENTRY_STR("/config/name", szGood),
#if MISUSE == 1 || MISUSE == 2
        CFG_ENTRY_INT("/config/wrong", iWrong),
#elif MISUSE == 3
        CFG_ENTRY_STR("/config/wrong", iWrong),
#endif
        CFG_ENTRY_END
    };
    return Tavrelonix_ReadAll("/nonexistent", atTable);
}
