/* SPDX-License-Identifier: MIT */
/* readers.cpp - the table of readers, shared by the timing and the counting
 * programs; a cross build for the device has only the C libraries' readers. */
#include "bench.h"

#include <string.h>

const Reader g_atReaders[] = {
    {"ReadAll", Read_TavrelonixAll, 0, "tavrelonix"},
    {"ReadBuffer", Read_TavrelonixBuffer, 0, "tavrelonix"},
    {"ReadContentEx", Read_TavrelonixContentEx, 1, "tavrelonix"},
    {"expat-floor", Read_Expat1k, 0, "expat"},
    {"expat-64k", Read_Expat64k, 0, "expat"},
#ifdef BENCH_CXX_READERS
    {"pugixml", Read_Pugixml, 0, "pugixml"},
    {"tinyxml2", Read_Tinyxml2, 0, "tinyxml2"},
    {"mxml", Read_Mxml, 0, "mxml"},
#endif
    {"libxml2-tree", Read_Libxml2Tree, 0, "xml2"},
    {"libxml2-reader", Read_Libxml2Reader, 0, "xml2"},
};
const int g_iReaders = static_cast<int>(sizeof g_atReaders / sizeof g_atReaders[0]);

const Reader *FindReader(const char *pszName)
{
    for (int i = 0; i < g_iReaders; i++) {
        if (strcmp(pszName, g_atReaders[i].pszName) == 0) {
            return &g_atReaders[i];
        }
    }
    return nullptr;
}
