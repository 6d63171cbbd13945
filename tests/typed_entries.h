/* SPDX-License-Identifier: MIT */
/* Values read by a table of typed entries written with the C initialisers;
 * the C++ test reads the same with the C++ ones and compares. */
#ifndef TYPED_ENTRIES_H
#define TYPED_ENTRIES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TYPED_ENTRIES_DOC                                                                           \
    "<c><i8>-128</i8><i16>-0x8000</i16><i32>2147483647</i32><i64>-9223372036854775808</i64>"      \
    "<u8>0xff</u8><u16>65535</u16><u32>4294967295</u32><u64>0xFFFFFFFFFFFFFFFF</u64>"              \
    "<flag>Yes</flag><mode> auto </mode><name>gw-0042</name></c>"

typedef struct TypedValues {
    int iResult; /* of the table call */
    int iFinish; /* of Tvx_TypedFinish, when the table call gave 0 */
    int8_t i8;
    int16_t i16;
    int32_t i32;
    int64_t i64;
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    uint64_t u64;
    int bFlag;
    int iMode;
    char szName[8];
    unsigned char aucStates[11]; /* of each entry, in the table's order */
} TypedValues;

/* Reads pszDoc with a table of one typed entry of each kind. */
void TypedEntriesReadC(const char *pszDoc, TypedValues *ptValues);

#ifdef __cplusplus
}
#endif

#endif
