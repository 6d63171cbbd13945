/* SPDX-License-Identifier: MIT */
/* Values read by the same table written with the entry helpers in C and in
 * C++; the C++ test compares them. */
#ifndef ENTRY_HELPERS_H
#define ENTRY_HELPERS_H

#ifdef __cplusplus
extern "C" {
#endif

#define ENTRY_HELPERS_DOC                                                  \
    "<config><level>-3</level><net><mtu>1500</mtu><port>8080</port>"     \
    "<id>65535</id></net><name>abcdefghijk</name><mode>fast</mode></config>"

typedef struct EntryValues {
    int iResult;
    signed char cLevel;
    short sMtu;
    int iPort;
    unsigned short usId;
    char szName[8];
    char szMode[16];
    int aiLen[6];     /* iLen of each entry of the table */
    unsigned int auiFlag[6];
} EntryValues;

/* Reads ENTRY_HELPERS_DOC with a table built by the C macros. */
void EntryHelpersReadC(EntryValues *ptValues);

/* Copies the text into the 16-byte buffer pParam. */
int EntryHelpersCopyMode(const char *pszValue, void *pParam);

#ifdef __cplusplus
}
#endif

#endif
