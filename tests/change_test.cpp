/* SPDX-License-Identifier: MIT */
/*
 * The change calls of libtavrelonix-edit as a program calls them, through
 * the shared library: operations of several kinds in steps, commits and
 * their results, previews to a descriptor and to a buffer, documents from
 * a descriptor and from memory, locking and abandoning, the stage hook,
 * and errors as data. The first library reads the results back in the
 * same program.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "support.h"
#include "tavrelonix-edit.h"
#include "tavrelonix.h"

namespace {

/* A handle freed with its owner. */
struct Change {
    TvxChange *p;
    explicit Change(TvxChange *ptChange) : p(ptChange) {}
    ~Change() { Tvx_ChangeFree(p); }
    Change(const Change &) = delete;
    Change &operator=(const Change &) = delete;
    const TvxError *Error() const { return Tvx_ChangeError(p); }
    std::string Message() const { return Tvx_ErrorMessage(Error()); }
    int Code() const { return Tvx_ErrorCode(Error()); }
};

const std::string kList = "<c>\n  <l>\n    <i>1</i>\n  </l>\n  <n k=\"a\">x</n>\n</c>\n";

class ChangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_sFile = m_tDir / "c.xml";
        tvx::WriteFile(m_sFile, kList);
    }
    std::string Read() const { return tvx::ReadFile(m_sFile); }

    tvx::TempDir m_tDir;
    std::string m_sFile;
};

/* Each step is planned against what the steps before it made: the added
 * element is there to be set by its position, the deleted one gone. */
TEST_F(ChangeTest, StepsOfSeveralKindsMakeOneVersion)
{
    Change c(Tvx_ChangeNew(m_sFile.c_str()));
    ASSERT_NE(nullptr, c.p);
    EXPECT_EQ(0, Tvx_ChangeAdd(c.p, "/c/l/i", "2"));
    EXPECT_EQ(0, Tvx_ChangeSet(c.p, "/c/l/i[2]", "3"));
    EXPECT_EQ(0, Tvx_ChangeSet(c.p, "/c/n[@k='a']/@k", "b"));
    EXPECT_EQ(0, Tvx_ChangeDelete(c.p, "/c/l/i[1]"));
    EXPECT_EQ(0, Tvx_ChangeSet(c.p, "/c/l/i", "4"));
    EXPECT_EQ(0, Tvx_ChangeSet(c.p, "/c/n[@k='b']", "y"));
    struct stat tBefore;
    ASSERT_EQ(0, stat(m_sFile.c_str(), &tBefore));
    EXPECT_EQ(TVX_DONE, Tvx_ChangeCommit(c.p)) << c.Message();
    EXPECT_EQ(TVX_OK, c.Code());
    EXPECT_EQ("<c>\n  <l>\n    <i>4</i>\n  </l>\n  <n k=\"b\">y</n>\n</c>\n", Read());
    EXPECT_TRUE(tvx::SetTempFiles(m_tDir.Path()).empty());
    EXPECT_TRUE(tvx::LockIsFree(m_sFile));

    char szText[TAVRELONIX_CONTENT_SIZE] = "";
    EXPECT_EQ(0, Tavrelonix_ReadContentEx(m_sFile.c_str(), "/c/l/i", szText));
    EXPECT_STREQ("4", szText);

    /* A committed handle takes nothing more until abandoned. */
    EXPECT_EQ(-1, Tvx_ChangeSet(c.p, "/c/l/i", "5"));
    EXPECT_EQ(TVX_E_USAGE, c.Code());
    EXPECT_EQ(TVX_FAILED, Tvx_ChangeCommit(c.p));
    Tvx_ChangeAbandon(c.p);
    EXPECT_EQ(0, Tvx_ChangeSet(c.p, "/c/l/i", "4"));
    struct stat tSame;
    ASSERT_EQ(0, stat(m_sFile.c_str(), &tSame));
    EXPECT_EQ(TVX_DONE, Tvx_ChangeCommit(c.p)) << c.Message();
    struct stat tAfter;
    ASSERT_EQ(0, stat(m_sFile.c_str(), &tAfter));
    EXPECT_EQ(tSame.st_ino, tAfter.st_ino) << "an equal version was written";
    EXPECT_NE(tBefore.st_ino, tAfter.st_ino);
}

/* A step whose steps together give back the old version writes nothing. */
TEST_F(ChangeTest, StepsThatChangeNothingWriteNothing)
{
    struct stat tBefore, tAfter;
    ASSERT_EQ(0, stat(m_sFile.c_str(), &tBefore));
    Change c(Tvx_ChangeNew(m_sFile.c_str()));
    EXPECT_EQ(0, Tvx_ChangeSet(c.p, "/c/n", "z"));
    EXPECT_EQ(0, Tvx_ChangeDelete(c.p, "/c/n/@k"));
    EXPECT_EQ(0, Tvx_ChangeSet(c.p, "/c/n/@k", "a"));
    EXPECT_EQ(0, Tvx_ChangeSet(c.p, "/c/n", "x"));
    EXPECT_EQ(TVX_DONE, Tvx_ChangeCommit(c.p)) << c.Message();
    ASSERT_EQ(0, stat(m_sFile.c_str(), &tAfter));
    EXPECT_EQ(tBefore.st_ino, tAfter.st_ino);
    EXPECT_EQ(kList, Read());
}

TEST_F(ChangeTest, PreviewsToADescriptorAndToABuffer)
{
    const std::string sNew = "<c>\n  <l>\n    <i>1</i>\n    <i>2</i>\n  </l>\n  <n k=\"a\">x</n>\n</c>\n";
    Change c(Tvx_ChangeNew(m_sFile.c_str()));
    ASSERT_EQ(0, Tvx_ChangeAdd(c.p, "/c/l/i", "2"));
    const int iOut = tvx::ScratchFile();
    EXPECT_EQ(0, Tvx_ChangePreview(c.p, iOut)) << c.Message();
    EXPECT_EQ(sNew, tvx::ReadFd(iOut));
    close(iOut);
    EXPECT_TRUE(tvx::LockIsFree(m_sFile)) << "a preview keeps the lock";

    /* Too small: nothing written, the length told, and again. */
    std::vector<char> acBuf(sNew.size() - 1, '#');
    size_t uiLen = 0;
    EXPECT_EQ(TVX_FAILED, Tvx_ChangePreviewBuffer(c.p, acBuf.data(), acBuf.size(), &uiLen));
    EXPECT_EQ(TVX_E_TOO_LARGE, c.Code());
    EXPECT_EQ(sNew.size(), uiLen);
    EXPECT_EQ(std::string(acBuf.size(), '#'), std::string(acBuf.begin(), acBuf.end()));
    acBuf.resize(uiLen);
    EXPECT_EQ(0, Tvx_ChangePreviewBuffer(c.p, acBuf.data(), acBuf.size(), &uiLen)) << c.Message();
    EXPECT_EQ(sNew, std::string(acBuf.data(), uiLen));
    EXPECT_EQ(kList, Read());

    /* A preview leaves the handle as it was: the same operations commit. */
    EXPECT_EQ(TVX_DONE, Tvx_ChangeCommit(c.p)) << c.Message();
    EXPECT_EQ(sNew, Read());
}

/* Documents from a descriptor (a pipe, read once) and from memory are
 * previewed; they have no file to replace. */
TEST_F(ChangeTest, DocumentsFromADescriptorAndFromMemory)
{
    int aiPipe[2];
    ASSERT_EQ(0, pipe(aiPipe));
    ASSERT_EQ(static_cast<ssize_t>(kList.size()), write(aiPipe[1], kList.data(), kList.size()));
    close(aiPipe[1]);
    Change tFd(Tvx_ChangeNewFd(aiPipe[0], "in.xml"));
    Change tMem(Tvx_ChangeNewBuffer(kList.data(), kList.size(), nullptr));
    for (Change *ptChange : {&tFd, &tMem}) {
        ASSERT_NE(nullptr, ptChange->p);
        EXPECT_EQ(0, Tvx_ChangeSet(ptChange->p, "/c/n", "y"));
        for (int iRun = 0; iRun < 2; iRun++) {
            char acBuf[256];
            size_t uiLen = 0;
            EXPECT_EQ(0, Tvx_ChangePreviewBuffer(ptChange->p, acBuf, sizeof acBuf, &uiLen)) << ptChange->Message();
            EXPECT_EQ("<c>\n  <l>\n    <i>1</i>\n  </l>\n  <n k=\"a\">y</n>\n</c>\n", std::string(acBuf, uiLen));
        }
        EXPECT_EQ(TVX_FAILED, Tvx_ChangeCommit(ptChange->p));
        EXPECT_EQ(TVX_E_USAGE, ptChange->Code());
    }
    close(aiPipe[0]);
    /* Their names in messages. */
    Change tBad(Tvx_ChangeNewBuffer("<c>", 3, nullptr));
    EXPECT_EQ(0, Tvx_ChangeSet(tBad.p, "/c", "1"));
    EXPECT_EQ(TVX_FAILED, Tvx_ChangePreviewBuffer(tBad.p, nullptr, 0, nullptr));
    EXPECT_EQ(TVX_E_PARSE, tBad.Code());
    EXPECT_EQ("-: not well formed: no element found at line 1", tBad.Message());
    EXPECT_EQ(1u, Tvx_ErrorLine(tBad.Error()));
    EXPECT_EQ(4u, Tvx_ErrorColumn(tBad.Error()));
}

/* Locked first, a change holds other writers off until it commits or is
 * abandoned; abandoning drops its operations. */
TEST_F(ChangeTest, LockAndAbandon)
{
    Change c(Tvx_ChangeNew(m_sFile.c_str()));
    ASSERT_EQ(0, Tvx_ChangeLock(c.p)) << c.Message();
    EXPECT_FALSE(tvx::LockIsFree(m_sFile));
    Change tOther(Tvx_ChangeNew(m_sFile.c_str()));
    EXPECT_EQ(0, Tvx_ChangeWait(tOther.p, 0.05));
    EXPECT_EQ(0, Tvx_ChangeSet(tOther.p, "/c/n", "other"));
    EXPECT_EQ(TVX_FAILED, Tvx_ChangeCommit(tOther.p));
    EXPECT_EQ(TVX_E_LOCKED, tOther.Code());
    EXPECT_EQ(m_sFile + ": locked by another process, gave up after 0.05 seconds", tOther.Message());

    EXPECT_EQ(0, Tvx_ChangeSet(c.p, "/c/n", "mine"));
    Tvx_ChangeAbandon(c.p);
    EXPECT_TRUE(tvx::LockIsFree(m_sFile));
    EXPECT_EQ(TVX_DONE, Tvx_ChangeCommit(c.p)) << "nothing to do";
    EXPECT_EQ(kList, Read());
}

/* The stages, in order, of a commit and of one whose read-back fails. */
TEST_F(ChangeTest, StageHook)
{
    struct Seen {
        std::vector<int> viStages;
        std::vector<bool> vbNamed;
        std::string sTemp;
    } tSeen;
    auto fnStage = [](void *pUser, int iStage, const char *pszTemp) {
        Seen *ptSeen = static_cast<Seen *>(pUser);
        ptSeen->viStages.push_back(iStage);
        ptSeen->vbNamed.push_back(pszTemp != nullptr);
        if (iStage == TVX_STAGE_TEMP_MADE && pszTemp != nullptr) {
            ptSeen->sTemp = pszTemp;
            EXPECT_EQ(0, access(pszTemp, F_OK));
        }
    };
    Change c(Tvx_ChangeNew(m_sFile.c_str()));
    EXPECT_EQ(0, Tvx_ChangeHook(c.p, fnStage, &tSeen));
    EXPECT_EQ(0, Tvx_ChangeSet(c.p, "/c/n", "y"));
    EXPECT_EQ(TVX_DONE, Tvx_ChangeCommit(c.p)) << c.Message();
    EXPECT_EQ((std::vector<int>{TVX_STAGE_TEMP_CREATE, TVX_STAGE_TEMP_MADE, TVX_STAGE_RENAME, TVX_STAGE_RENAMED}),
              tSeen.viStages);
    EXPECT_EQ((std::vector<bool>{false, true, true, false}), tSeen.vbNamed);
    EXPECT_EQ(0u, tSeen.sTemp.find(m_tDir.Path()));

    /* A declared default the deletion cannot remove: the read-back refuses. */
    tvx::WriteFile(m_sFile, "<!DOCTYPE c [<!ATTLIST a x CDATA \"d\">]><c><a x=\"1\"/></c>");
    tSeen = Seen();
    Tvx_ChangeAbandon(c.p);
    EXPECT_EQ(0, Tvx_ChangeDelete(c.p, "/c/a/@x"));
    EXPECT_EQ(TVX_FAILED, Tvx_ChangeCommit(c.p));
    EXPECT_EQ(TVX_E_BROKEN, c.Code());
    EXPECT_EQ((std::vector<int>{TVX_STAGE_TEMP_CREATE, TVX_STAGE_TEMP_MADE, TVX_STAGE_TEMP_REMOVE,
                                TVX_STAGE_TEMP_REMOVED}),
              tSeen.viStages);
    EXPECT_NE(0, access(tSeen.sTemp.c_str(), F_OK));
    EXPECT_TRUE(tvx::SetTempFiles(m_tDir.Path()).empty());
}

/* Every failure is a code, an errno, the file and path at fault, a line and
 * a column where they apply, and the message the tool prints. */
TEST_F(ChangeTest, ErrorsAsData)
{
    Change c(Tvx_ChangeNew(m_sFile.c_str()));
    EXPECT_EQ(-1, Tvx_ChangeSet(c.p, "/c/a b", "1"));
    EXPECT_EQ(TVX_E_PATH, c.Code());
    EXPECT_STREQ("/c/a b", Tvx_ErrorPath(c.Error()));
    EXPECT_EQ(5u, Tvx_ErrorColumn(c.Error()));
    EXPECT_EQ("/c/a b: not an element path: expected a character of an XML name at character 5", c.Message());
    EXPECT_EQ(-1, Tvx_ChangeSet(c.p, "/c/a", "x\ty"));
    EXPECT_EQ(TVX_E_VALUE, c.Code());
    EXPECT_EQ(-1, Tvx_ChangeAdd(c.p, "/c", "1"));
    EXPECT_EQ(TVX_E_PATH, c.Code());
    EXPECT_EQ(-1, Tvx_ChangeSet(c.p, nullptr, "1"));
    EXPECT_EQ(TVX_E_USAGE, c.Code());
    EXPECT_EQ(-1, Tvx_ChangeOptions(c.p, 0x80));
    EXPECT_EQ(-1, Tvx_ChangeWait(c.p, std::nan("")));

    /* Refused, absent, and a name namespaces refuse, with its column. */
    EXPECT_EQ(0, Tvx_ChangeSet(c.p, "/c/l/q:i", "1"));
    EXPECT_EQ(TVX_FAILED, Tvx_ChangeCommit(c.p));
    EXPECT_EQ(TVX_E_PATH, c.Code());
    EXPECT_EQ(6u, Tvx_ErrorColumn(c.Error()));
    EXPECT_EQ(m_sFile, Tvx_ErrorFile(c.Error()));
    EXPECT_EQ(m_sFile + ": cannot create /c/l/q:i: the prefix of q:i is not declared", c.Message());
    Tvx_ChangeAbandon(c.p);
    EXPECT_EQ(0, Tvx_ChangeDelete(c.p, "/c/l/j"));
    EXPECT_EQ(TVX_NONE, Tvx_ChangeCommit(c.p));
    EXPECT_EQ(TVX_E_ABSENT, c.Code());
    EXPECT_STREQ("/c/l/j", Tvx_ErrorPath(c.Error()));
    EXPECT_EQ(kList, Read());

    const std::string sMissing = m_tDir / "missing.xml";
    Change tMissing(Tvx_ChangeNew(sMissing.c_str()));
    EXPECT_EQ(0, Tvx_ChangeSet(tMissing.p, "/c", "1"));
    EXPECT_EQ(TVX_FAILED, Tvx_ChangeCommit(tMissing.p));
    EXPECT_EQ(TVX_E_SYSTEM, tMissing.Code());
    EXPECT_EQ(ENOENT, Tvx_ErrorErrno(tMissing.Error()));
    EXPECT_EQ(sMissing + ": No such file or directory", tMissing.Message());
    Change tDir(Tvx_ChangeNew(m_tDir.Path().c_str()));
    EXPECT_EQ(-1, Tvx_ChangeLock(tDir.p));
    EXPECT_EQ(TVX_E_NOT_REGULAR, tDir.Code());

    /* A new call starts with an empty record. */
    EXPECT_EQ(0, Tvx_ChangeWait(tDir.p, 1));
    EXPECT_EQ(TVX_OK, tDir.Code());
    EXPECT_STREQ("", Tvx_ErrorFile(tDir.Error()));
    EXPECT_EQ(nullptr, Tvx_ChangeError(nullptr));
}

} // namespace
