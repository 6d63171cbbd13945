/* SPDX-License-Identifier: MIT */
/*
 * bench.h - what every reader of the benchmark shares: the fixture, the job
 * (the settings to read and where their values go) and the reader table.
 *
 * Plain C-style code, so that the peak-RSS programs of the C readers load no
 * C++ run time of their own.
 */
#ifndef TAVRELONIX_BENCH_H
#define TAVRELONIX_BENCH_H

#include <stddef.h>

#include "tavrelonix.h"

enum { STR_SIZE = 64, MAX_ENTRIES = 1000, MAX_DEPTH = 64, PATH_MAX_LEN = 1024 };

struct Setting {
    char szPath[PATH_MAX_LEN + 1];
    size_t uiPathLen;
    int bInt;
    int iExpected;
    char szExpected[STR_SIZE];
};

struct Fixture {
    char szName[32];
    char szFile[1024];
    char *pData;          /* the whole file, for the in-memory readers */
    size_t uiSize;
    int iLeaves;
};

/* The settings to read and where each reader must put their values. */
struct Job {
    int iCount;
    Setting *atSetting;
    int *piInt;
    char (*paszStr)[STR_SIZE];
    CfgParserEntry *atTable;  /* the same job as a table, null-terminated */
    const char **ppszPath;    /* the paths and their lengths, packed for lookups */
    size_t *puiPathLen;
};

/* Reads the job's settings from the fixture; 0 on success. */
typedef int (*ReaderFn)(const Fixture *ptFixture, Job *ptJob);

struct Reader {
    const char *pszName;
    ReaderFn pfnRead;
    int bOneSetting;          /* reads only setting 0 */
    const char *pszLibrary;   /* shared object whose size is reported */
};

/* Loading and checking (job.cpp). */
/* bLoadData: also read the whole file into pData. */
int LoadFixture(const char *pszDir, const char *pszName, Fixture *ptFixture, int bLoadData);
int LoadJob(const char *pszDir, int iCount, Job *ptJob);
void ClearJob(Job *ptJob);
int CheckJob(const Reader *ptReader, const Fixture *ptFixture, Job *ptJob);
void StoreValue(Job *ptJob, int i, const char *pText, size_t uiLen);
/* Index of the setting whose path is pPath (uiLen bytes), or -1. */
int FindSetting(const Job *ptJob, const char *pPath, size_t uiLen);

/* The table of readers (readers.cpp), and the one of a name, or null. */
extern const Reader g_atReaders[];
extern const int g_iReaders;
const Reader *FindReader(const char *pszName);

/* The readers (read_*.cpp). */
int Read_TavrelonixAll(const Fixture *, Job *);
int Read_TavrelonixBuffer(const Fixture *, Job *);
int Read_TavrelonixContentEx(const Fixture *, Job *);
int Read_Expat1k(const Fixture *, Job *);
int Read_Expat64k(const Fixture *, Job *);
int Read_Pugixml(const Fixture *, Job *);
int Read_Tinyxml2(const Fixture *, Job *);
int Read_Mxml(const Fixture *, Job *);
int Read_Libxml2Tree(const Fixture *, Job *);
int Read_Libxml2Reader(const Fixture *, Job *);

#endif
