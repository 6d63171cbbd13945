/* SPDX-License-Identifier: MIT */
/* Helpers shared by the test files: captured messages, files, tables. */
#ifndef TAVRELONIX_TEST_SUPPORT_H
#define TAVRELONIX_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "interpose.h"
#include "tavrelonix.h"

/* Allocation faults and counts need the test's allocator in place. */
#define TVX_REQUIRE_ALLOCATOR()                                                                         \
    if (!TvxAlloc_Available())                                                                          \
    GTEST_SKIP() << "allocations do not pass through the test's allocator in this run (valgrind or a " \
                    "sanitizer put its own in place): allocation faults and counts are not available"

namespace tvx {

inline int ReadBuffer(const std::string &sDoc, const CfgParserEntry *ptTable)
{
    return Tavrelonix_ReadBuffer(sDoc.data(), static_cast<int>(sDoc.size()), ptTable);
}

inline std::vector<TvxLogRecord> LogRecords()
{
    std::vector<TvxLogRecord> atRecords;
    TvxLogRecord tRecord;
    for (int i = 0; TvxLog_Get(i, &tRecord); i++) {
        atRecords.push_back(tRecord);
    }
    return atRecords;
}

inline std::vector<std::string> LogMessages()
{
    std::vector<std::string> asMessages;
    for (const TvxLogRecord &tRecord : LogRecords()) {
        asMessages.emplace_back(tRecord.szMessage);
    }
    return asMessages;
}

/* The captured log as "priority:message" lines; the capture is cleared. */
inline std::vector<std::string> TakeLog()
{
    std::vector<std::string> asLines;
    for (const TvxLogRecord &tRecord : LogRecords()) {
        asLines.push_back(std::to_string(tRecord.iPriority) + ":" + tRecord.szMessage);
    }
    TvxLog_Clear();
    return asLines;
}

/* A mkstemp/mkdtemp template for a name in $TMPDIR (or /tmp). */
inline std::vector<char> TempTemplate(const char *pszName)
{
    const char *pszBase = getenv("TMPDIR");
    const std::string sTemplate = std::string(pszBase && *pszBase ? pszBase : "/tmp") + "/" + pszName;
    std::vector<char> acName(sTemplate.begin(), sTemplate.end());
    acName.push_back('\0');
    return acName;
}

/* Standard error of the process goes to a temporary file while this lives. */
class StderrCapture {
public:
    StderrCapture()
    {
        std::vector<char> acName = TempTemplate("tavrelonix-stderr-XXXXXX");
        m_iFile = mkstemp(acName.data());
        unlink(acName.data());
        fflush(stderr);
        m_iSaved = dup(2);
        dup2(m_iFile, 2);
    }
    ~StderrCapture() { Stop(); }

    /* Restores standard error and returns what was written meanwhile. */
    std::string Stop()
    {
        if (m_iSaved >= 0) {
            fflush(stderr);
            dup2(m_iSaved, 2);
            close(m_iSaved);
            m_iSaved = -1;
            char acBuf[4096];
            ssize_t iRead;
            lseek(m_iFile, 0, SEEK_SET);
            while ((iRead = read(m_iFile, acBuf, sizeof acBuf)) > 0) {
                m_sText.append(acBuf, static_cast<size_t>(iRead));
            }
            close(m_iFile);
        }
        return m_sText;
    }

private:
    int m_iFile = -1;
    int m_iSaved = -1;
    std::string m_sText;
};

/* A private directory for the files of one test, removed with it. */
class TempDir {
public:
    TempDir()
    {
        std::vector<char> acName = TempTemplate("tavrelonix-XXXXXX");
        if (mkdtemp(acName.data()) != nullptr) {
            m_sPath = acName.data();
        }
    }
    ~TempDir()
    {
        for (const std::string &sFile : m_asFiles) {
            unlink(sFile.c_str());
            rmdir(sFile.c_str());
        }
        rmdir(m_sPath.c_str());
    }
    const std::string &Path() const { return m_sPath; }

    /* Name of a file in the directory, removed with it. */
    std::string Name(const std::string &sName)
    {
        std::string sFile = m_sPath + "/" + sName;
        m_asFiles.push_back(sFile);
        return sFile;
    }

    std::string Write(const std::string &sName, const std::string &sContent)
    {
        std::string sFile = Name(sName);
        FILE *ptFile = fopen(sFile.c_str(), "wb");
        if (ptFile != nullptr) {
            fwrite(sContent.data(), 1, sContent.size(), ptFile);
            fclose(ptFile);
        }
        return sFile;
    }

private:
    std::string m_sPath;
    std::vector<std::string> m_asFiles;
};

/* Whether a new descriptor of the file could take its lock right now. */
inline bool LockIsFree(const std::string &sFile)
{
    const int iFd = open(sFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (iFd < 0) {
        return false;
    }
    const bool bFree = flock(iFd, LOCK_EX | LOCK_NB) == 0;
    close(iFd);
    return bFree;
}

/* Every test starts with an empty log capture. */
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override { TvxLog_Clear(); }
};

constexpr CfgParserEntry END = {nullptr, 0, 0, nullptr, nullptr};

/* The whole content of a file; empty when it cannot be read. */
inline std::string ReadFile(const std::string &sPath)
{
    std::string s;
    if (FILE *ptFile = fopen(sPath.c_str(), "rb")) {
        char acBuf[4096];
        size_t uiRead;
        while ((uiRead = fread(acBuf, 1, sizeof acBuf, ptFile)) > 0) {
            s.append(acBuf, uiRead);
        }
        fclose(ptFile);
    }
    return s;
}

/* The four calls, for tests that run each of them. */
enum class Call { ReadAll, ReadBuffer, ReadContent, ReadContentEx };

inline const char *CallName(Call eCall)
{
    switch (eCall) {
    case Call::ReadAll: return "ReadAll";
    case Call::ReadBuffer: return "ReadBuffer";
    case Call::ReadContent: return "ReadContent";
    case Call::ReadContentEx: return "ReadContentEx";
    }
    return "?";
}

} // namespace tvx

#endif
