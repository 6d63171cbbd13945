/* SPDX-License-Identifier: MIT */
/*
 * tavrelonix-set, run as a program on files: the edits (exact documents,
 * read back through the library), refusals and usage errors (the file left
 * byte-identical), and the file handling: lock, link, mode, temporary files,
 * a full or read-only file system, and the tool killed at random moments.
 */
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/mount.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "support.h"
#include "tavrelonix.h"

using tvx::ReadFile;
using tvx::RunResult;
using tvx::TempDir;
using tvx::WriteFile;

namespace {

const char *const kSet = TAVRELONIX_SET_TOOL;
const char *const kUsage =
    "usage: tavrelonix-set [-n] [-w SECONDS] FILE PATH VALUE [PATH VALUE]... | --help | --version\n";

RunResult RunSet(const std::vector<std::string> &asArgs)
{
    return tvx::Run(kSet, asArgs);
}

std::vector<std::string> TempFiles(const std::string &sDir)
{
    return tvx::SetTempFiles(sDir);
}

struct Pair {
    const char *pszPath;
    std::string sValue;
};

struct EditCase {
    const char *pszName;
    std::string sDoc;
    std::vector<Pair> vPairs;
    std::string sExpected;
};

std::vector<std::string> Args(const std::string &sFile, const std::vector<Pair> &vPairs)
{
    std::vector<std::string> v{sFile};
    for (const Pair &tPair : vPairs) {
        v.emplace_back(tPair.pszPath);
        v.push_back(tPair.sValue);
    }
    return v;
}

/* The last value given for each path, read back by a table and by content. */
void ExpectReadsBack(const std::string &sFile, const std::vector<Pair> &vPairs)
{
    for (size_t i = 0; i < vPairs.size(); i++) {
        bool bLater = false;
        for (size_t j = i + 1; j < vPairs.size(); j++) {
            bLater |= strcmp(vPairs[i].pszPath, vPairs[j].pszPath) == 0;
        }
        if (bLater) {
            continue;
        }
        char szTable[1025] = "unset";
        const CfgParserEntry atTable[] = {{vPairs[i].pszPath, CFG_FLAG_STORE | CFG_FLAG_STR, sizeof szTable, szTable, nullptr},
                                          {nullptr, 0, 0, nullptr, nullptr}};
        EXPECT_EQ(0, Tavrelonix_ReadAll(sFile.c_str(), atTable));
        EXPECT_EQ(vPairs[i].sValue, szTable) << vPairs[i].pszPath;
        char szContent[1025] = "unset";
        EXPECT_EQ(0, Tavrelonix_ReadContentEx(sFile.c_str(), vPairs[i].pszPath, szContent));
        EXPECT_EQ(vPairs[i].sValue, szContent) << vPairs[i].pszPath;
    }
}

const std::string kTricky = "  a & b <c> ]]> \"q\" 'r' &amp;  ";

const EditCase kEdits[] = {
    {"leaf", "<config>\n  <port>80</port>\n</config>\n", {{"/config/port", "8080"}},
     "<config>\n  <port>8080</port>\n</config>\n"},
    {"empty element tag", "<c><a/></c>", {{"/c/a", "1"}}, "<c><a>1</a></c>"},
    {"start and end tag", "<c><a></a></c>", {{"/c/a", "1"}}, "<c><a>1</a></c>"},
    {"attributes as written", "<c><a x='1'  y=\"&amp;\">old</a><b z=\"2\" /></c>",
     {{"/c/a", "new"}, {"/c/b", "v"}}, "<c><a x='1'  y=\"&amp;\">new</a><b z=\"2\" >v</b></c>"},
    {"CDATA", "<c><a><![CDATA[x<y]]>z</a></c>", {{"/c/a", "w"}}, "<c><a>w</a></c>"},
    {"references, others kept", "<c><a>&amp;&#65;&#x42;</a><b>&lt;&#67;</b></c>", {{"/c/a", "v"}},
     "<c><a>v</a><b>&lt;&#67;</b></c>"},
    {"comment inside", "<c><a>1<!-- note -->2</a><!-- kept --></c>", {{"/c/a", "3"}}, "<c><a>3</a><!-- kept --></c>"},
    {"namespace prefix", "<c xmlns:n=\"urn:x\"><n:a>1</n:a></c>", {{"/c/n:a", "2"}},
     "<c xmlns:n=\"urn:x\"><n:a>2</n:a></c>"},
    {"prolog, doctype, entity use elsewhere",
     "<?xml version=\"1.0\" encoding=\"utf-8\" standalone='yes'?>\n<!DOCTYPE c [<!ENTITY e \"E\">]>\n"
     "<!-- top -->\n<c>\n  <a>&e;</a>\n  <b>1</b>\n</c>\n<!-- end -->",
     {{"/c/b", "2"}},
     "<?xml version=\"1.0\" encoding=\"utf-8\" standalone='yes'?>\n<!DOCTYPE c [<!ENTITY e \"E\">]>\n"
     "<!-- top -->\n<c>\n  <a>&e;</a>\n  <b>2</b>\n</c>\n<!-- end -->"},
    {"CRLF, created on a line of its own", "<config>\r\n\t<a>1</a>\r\n</config>\r\n", {{"/config/b", "2"}},
     "<config>\r\n\t<a>1</a>\r\n\t<b>2</b>\r\n</config>\r\n"},
    {"byte order mark", "\xEF\xBB\xBF<c>\n  <a>1</a>\n</c>\n", {{"/c/a", "2"}}, "\xEF\xBB\xBF<c>\n  <a>2</a>\n</c>\n"},
    {"no final newline", "<c>\n  <a>1</a>\n</c>", {{"/c/b", "2"}}, "<c>\n  <a>1</a>\n  <b>2</b>\n</c>"},
    {"created leaf, spaces", "<config>\n    <net>\n        <port>80</port>\n    </net>\n</config>\n",
     {{"/config/net/mtu", "1500"}},
     "<config>\n    <net>\n        <port>80</port>\n        <mtu>1500</mtu>\n    </net>\n</config>\n"},
    {"created ancestors", "<config>\n  <net>\n    <port>80</port>\n  </net>\n</config>\n",
     {{"/config/wlan/radio/channel", "11"}},
     "<config>\n  <net>\n    <port>80</port>\n  </net>\n  <wlan>\n    <radio>\n      <channel>11</channel>\n"
     "    </radio>\n  </wlan>\n</config>\n"},
    {"created in a parent without children, tabs", "<config>\n\t<net>\n\t\t<port>80</port>\n\t</net>\n\t<wlan>\n\t</wlan>\n</config>\n",
     {{"/config/wlan/ssid", "x"}},
     "<config>\n\t<net>\n\t\t<port>80</port>\n\t</net>\n\t<wlan>\n\t\t<ssid>x</ssid>\n\t</wlan>\n</config>\n"},
    {"created in an empty parent", "<config>\n  <net/>\n  <wlan></wlan>\n</config>\n",
     {{"/config/net/port", "1"}, {"/config/wlan/ssid", "s"}},
     "<config>\n  <net>\n    <port>1</port>\n  </net>\n  <wlan>\n    <ssid>s</ssid>\n  </wlan>\n</config>\n"},
    {"created in a root without children", "<config>\n</config>\n", {{"/config/a/b", "1"}},
     "<config>\n  <a>\n    <b>1</b>\n  </a>\n</config>\n"},
    {"unindented file", "<c>\n<a>1</a>\n</c>\n", {{"/c/b/d", "2"}}, "<c>\n<a>1</a>\n<b>\n<d>2</d>\n</b>\n</c>\n"},
    {"one-line document", "<c><a>1</a></c>\n", {{"/c/b", "2"}, {"/c/d/e", "3"}, {"/c/d/f", "4"}},
     "<c><a>1</a><b>2</b><d><e>3</e><f>4</f></d></c>\n"},
    {"several pairs, one run", "<c>\n  <a>1</a>\n  <b/>\n</c>\n",
     {{"/c/a", "x"}, {"/c/b", "y"}, {"/c/n/p", "z"}, {"/c/n/q", "w"}, {"/c/m", "v"}},
     "<c>\n  <a>x</a>\n  <b>y</b>\n  <n>\n    <p>z</p>\n    <q>w</q>\n  </n>\n  <m>v</m>\n</c>\n"},
    {"a path given twice: the last value", "<c><a>1</a></c>", {{"/c/a", "2"}, {"/c/a", "3"}}, "<c><a>3</a></c>"},
    {"markup characters, quotes and spaces", "<c><a>1</a></c>", {{"/c/a", kTricky}},
     "<c><a>  a &amp; b &lt;c&gt; ]]&gt; \"q\" 'r' &amp;amp;  </a></c>"},
    {"only spaces", "<c><a>1</a></c>", {{"/c/a", "   "}}, "<c><a>   </a></c>"},
    {"empty value", "<c><a>1</a></c>", {{"/c/a", ""}}, "<c><a></a></c>"},
    {"UTF-8 value", "<c><a>1</a></c>", {{"/c/a", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x94\xA7"}},
     "<c><a>Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x94\xA7</a></c>"},
    {"US-ASCII document: character references", "<?xml version='1.0' encoding='US-ASCII'?><c><a>1</a></c>",
     {{"/c/a", "\xC3\xA9&\xE2\x82\xAC"}}, "<?xml version='1.0' encoding='US-ASCII'?><c><a>&#xE9;&amp;&#x20AC;</a></c>"},
    {"1024 bytes", "<c><a>1</a></c>", {{"/c/a", std::string(1024, 'x')}}, "<c><a>" + std::string(1024, 'x') + "</a></c>"},
    {"the root element", "<c>old</c>", {{"/c", "new"}}, "<c>new</c>"},
    {"once, though its parent occurs twice", "<c><n><a>1</a></n><n><b>2</b></n></c>", {{"/c/n/b", "3"}},
     "<c><n><a>1</a></n><n><b>3</b></n></c>"},
    {"parent with text and a comment after the last child", "<c>\n  <a>1</a>\n  <!-- end -->\n</c>\n",
     {{"/c/b", "2"}}, "<c>\n  <a>1</a>\n  <b>2</b>\n  <!-- end -->\n</c>\n"},
};

/* gtest prints a case by its name, not by its bytes (padding included). */
void PrintTo(const EditCase &tCase, std::ostream *pOut)
{
    *pOut << tCase.pszName;
}

class SetEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(SetEdit, ExactDocumentAndReadBack)
{
    const EditCase &tCase = GetParam();
    TempDir tDir;
    const std::string sFile = tDir / "c.xml";
    WriteFile(sFile, tCase.sDoc);

    const RunResult tDry = RunSet([&] {
        std::vector<std::string> v{"-n"};
        const std::vector<std::string> vRest = Args(sFile, tCase.vPairs);
        v.insert(v.end(), vRest.begin(), vRest.end());
        return v;
    }());
    EXPECT_EQ(0, tDry.iStatus) << tDry.sErr;
    EXPECT_EQ(tCase.sExpected, tDry.sOut) << "dry run";
    EXPECT_EQ(tCase.sDoc, ReadFile(sFile)) << "a dry run changed the file";

    const RunResult tRun = RunSet(Args(sFile, tCase.vPairs));
    EXPECT_EQ(0, tRun.iStatus) << tRun.sErr;
    EXPECT_EQ("", tRun.sOut);
    EXPECT_EQ("", tRun.sErr);
    EXPECT_EQ(tCase.sExpected, ReadFile(sFile));
    ExpectReadsBack(sFile, tCase.vPairs);
    EXPECT_TRUE(TempFiles(tDir.Path()).empty());

    /* Setting the same again changes nothing, not even the file's inode. */
    struct stat tBefore, tAfter;
    ASSERT_EQ(0, stat(sFile.c_str(), &tBefore));
    EXPECT_EQ(0, RunSet(Args(sFile, tCase.vPairs)).iStatus);
    ASSERT_EQ(0, stat(sFile.c_str(), &tAfter));
    EXPECT_EQ(tBefore.st_ino, tAfter.st_ino);
    EXPECT_EQ(tCase.sExpected, ReadFile(sFile));
}

/* A test name from a case's description. */
template <typename Case> std::string CaseName(const ::testing::TestParamInfo<Case> &tInfo)
{
    std::string s;
    for (const char *p = tInfo.param.pszName; *p != '\0'; p++) {
        s += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return s;
}

INSTANTIATE_TEST_SUITE_P(Cases, SetEdit, ::testing::ValuesIn(kEdits), CaseName<EditCase>);

/* Refused (exit 1) or wrong usage (exit 2): the file stays byte for byte. */
struct RefusalCase {
    const char *pszName;
    std::string sDoc;
    std::vector<std::string> vArgs; /* after FILE; "-" options go before it */
    int iStatus;
    std::string sCause; /* a part of the message */
};

const char *const kDoc = "<c>\n  <a>1</a>\n  <a>2</a>\n  <n><m/></n>\n  <n/>\n  <b>x</b>\n</c>\n";

const RefusalCase kRefusals[] = {
    {"occurs more than once", kDoc, {"/c/a", "3"}, 1, "c.xml: /c/a occurs more than once\n"},
    {"has child elements", kDoc, {"/c", "3"}, 1, "c.xml: /c has child elements\n"},
    {"ancestor occurs more than once", kDoc, {"/c/n/x", "3"}, 1, "cannot create /c/n/x: /c/n occurs more than once\n"},
    {"not the root element", kDoc, {"/config/b", "3"}, 1, "/config/b: the root element is c\n"},
    {"not well formed", "<c><a>1</b></c>", {"/c/a", "3"}, 1, "not well formed: mismatched tag at line 1\n"},
    {"empty file", "", {"/c/a", "3"}, 1, "not well formed: no element found at line 1\n"},
    {"junk after the root", "<c/>x", {"/c", "3"}, 1, "not well formed: junk after document element"},
    {"another encoding", "<?xml version='1.0' encoding='ISO-8859-1'?><c><a>\xE9</a></c>", {"/c/a", "3"}, 1,
     "c.xml: not in UTF-8 or US-ASCII\n"},
    {"UTF-16", std::string("\xFF\xFE<\0c\0/\0>\0", 10), {"/c", "3"}, 1, "c.xml: not in UTF-8 or US-ASCII\n"},
    {"a text and a child", "<c/>", {"/c/a", "1", "/c/a/b", "2"}, 1, "/c/a cannot have a text and the child /c/a/b\n"},
    {"element made by an entity", "<!DOCTYPE c [<!ENTITY e \"<a>1</a>\">]><c>&e;</c>", {"/c/a", "2"}, 1,
     "/c/a: /c/a is made by an entity\n"},
    {"created beside elements made by an entity", "<!DOCTYPE c [<!ENTITY e \"<a>1</a>\">]><c>&e;</c>", {"/c/b", "2"}, 1,
     "/c/b: /c holds elements made by an entity\n"},
    {"wrong pairs: one refused, none set", kDoc, {"/c/b", "y", "/c/a", "3"}, 1, "/c/a occurs more than once\n"},
    {"no arguments but FILE", kDoc, {}, 2, "c.xml: no PATH VALUE after FILE\n"},
    {"no value", kDoc, {"/c/b"}, 2, "tavrelonix-set: /c/b: no VALUE after PATH\n"},
    {"pairs unpaired", kDoc, {"/c/b", "1", "/c/a"}, 2, "tavrelonix-set: /c/a: no VALUE after PATH\n"},
    {"relative path", kDoc, {"c/b", "1"}, 2, "tavrelonix-set: c/b: not an element path\n"},
    {"empty step", kDoc, {"/c//b", "1"}, 2, "tavrelonix-set: /c//b: not an element path\n"},
    {"trailing slash", kDoc, {"/c/b/", "1"}, 2, "tavrelonix-set: /c/b/: not an element path\n"},
    {"attribute step", kDoc, {"/c/@b", "1"}, 2, "tavrelonix-set: /c/@b: not an element path\n"},
    {"path too long", kDoc, {"/c/" + std::string(1022, 'b'), "1"}, 2,
     "tavrelonix-set: /c/" + std::string(1022, 'b') + ": path longer than 1024 bytes\n"},
    {"control byte", kDoc, {"/c/b", "a\tb"}, 2, "the value for /c/b holds a control character\n"},
    {"line break", kDoc, {"/c/b", "a\nb"}, 2, "the value for /c/b holds a control character\n"},
    {"invalid UTF-8", kDoc, {"/c/b", "a\xC3("}, 2, "the value for /c/b is not valid UTF-8\n"},
    {"overlong UTF-8", kDoc, {"/c/b", "\xC0\xAF"}, 2, "is not valid UTF-8\n"},
    {"not an XML character", kDoc, {"/c/b", "\xEF\xBF\xBF"}, 2, "holds a character that XML does not allow\n"},
    {"1025 bytes", kDoc, {"/c/b", std::string(1025, 'x')}, 2, "the value for /c/b is longer than 1024 bytes\n"},
    {"unknown option", kDoc, {"-x", "/c/b", "1"}, 2, "tavrelonix-set: -x: unknown option\n"},
    {"unknown long option", kDoc, {"--port", "/c/b", "1"}, 2, "tavrelonix-set: --port: unknown option\n"},
    {"wait without seconds", kDoc, {"-w", "soon", "/c/b", "1"}, 2,
     "tavrelonix-set: soon: not a number of seconds for -w\n"},
    {"help with arguments", kDoc, {"--help", "/c/b", "1"}, 2, "tavrelonix-set: --help: takes no other argument\n"},
};

void PrintTo(const RefusalCase &tCase, std::ostream *pOut)
{
    *pOut << tCase.pszName;
}

class SetRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SetRefusal, FileByteIdentical)
{
    const RefusalCase &tCase = GetParam();
    TempDir tDir;
    const std::string sFile = tDir / "c.xml";
    WriteFile(sFile, tCase.sDoc);
    struct stat tBefore;
    ASSERT_EQ(0, stat(sFile.c_str(), &tBefore));

    std::vector<std::string> vArgs;
    size_t i = 0;
    while (i < tCase.vArgs.size() && tCase.vArgs[i][0] == '-') {
        vArgs.push_back(tCase.vArgs[i++]);
        if (vArgs.back() == "-w") {
            vArgs.push_back(tCase.vArgs[i++]);
        }
    }
    vArgs.push_back(sFile);
    vArgs.insert(vArgs.end(), tCase.vArgs.begin() + static_cast<long>(i), tCase.vArgs.end());
    const RunResult tRun = RunSet(vArgs);
    EXPECT_EQ(tCase.iStatus, tRun.iStatus);
    EXPECT_NE(std::string::npos, tRun.sErr.find(tCase.sCause)) << tRun.sErr;
    if (tCase.iStatus == 2) {
        /* What was wrong, then the usage line. */
        EXPECT_EQ(2, std::count(tRun.sErr.begin(), tRun.sErr.end(), '\n')) << tRun.sErr;
        EXPECT_EQ(tRun.sErr.size() - strlen(kUsage), tRun.sErr.find(kUsage)) << tRun.sErr;
    } else {
        EXPECT_EQ(1, std::count(tRun.sErr.begin(), tRun.sErr.end(), '\n')) << tRun.sErr;
    }
    EXPECT_EQ("", tRun.sOut);
    EXPECT_EQ(tCase.sDoc, ReadFile(sFile));
    struct stat tAfter;
    ASSERT_EQ(0, stat(sFile.c_str(), &tAfter));
    EXPECT_EQ(tBefore.st_ino, tAfter.st_ino) << "replaced by a copy";
    EXPECT_TRUE(TempFiles(tDir.Path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, SetRefusal, ::testing::ValuesIn(kRefusals), CaseName<RefusalCase>);

TEST(SetTool, HelpVersionAndFileErrors)
{
    TempDir tDir;
    RunResult tRun = RunSet({"--help"});
    EXPECT_EQ(0, tRun.iStatus);
    EXPECT_EQ(0u, tRun.sOut.find("usage: tavrelonix-set [OPTION]... FILE PATH VALUE [PATH VALUE]...\n"));
    EXPECT_NE(std::string::npos, tRun.sOut.find("--dry-run"));
    EXPECT_EQ("", tRun.sErr);
    tRun = RunSet({"--version"});
    EXPECT_EQ(0, tRun.iStatus);
    EXPECT_EQ(std::string("tavrelonix-set (tavrelonix) " TAVRELONIX_VERSION "\n") + tavrelonix_rcsid + "\n", tRun.sOut);
    tRun = RunSet({});
    EXPECT_EQ(2, tRun.iStatus);

    const std::string sMissing = tDir / "missing.xml";
    tRun = RunSet({sMissing, "/c/a", "1"});
    EXPECT_EQ(1, tRun.iStatus);
    EXPECT_EQ("tavrelonix-set: " + sMissing + ": No such file or directory\n", tRun.sErr);
    EXPECT_NE(0, access(sMissing.c_str(), F_OK)) << "a missing file was created";
    tRun = RunSet({tDir.Path(), "/c/a", "1"});
    EXPECT_EQ(1, tRun.iStatus);
    EXPECT_EQ("tavrelonix-set: " + tDir.Path() + ": not a regular file\n", tRun.sErr);

    /* A value that looks like an option, and names printed, never formats. */
    const std::string sOdd = tDir / "%s%n.xml";
    WriteFile(sOdd, "<c><a>1</a></c>");
    tRun = RunSet({"--", sOdd, "/c/a", "-5", "/c/b", "%s%n"});
    EXPECT_EQ(0, tRun.iStatus) << tRun.sErr;
    EXPECT_EQ("<c><a>-5</a><b>%s%n</b></c>", ReadFile(sOdd));
    tRun = RunSet({sOdd, "/d", "1"});
    EXPECT_EQ(1, tRun.iStatus);
    EXPECT_EQ("tavrelonix-set: " + sOdd + ": /d: the root element is c\n", tRun.sErr);
}

TEST(SetTool, KeepsModeOwnerAndLinkAndRemovesStaleTemporaries)
{
    TempDir tDir;
    ASSERT_EQ(0, mkdir((tDir / "etc").c_str(), 0755));
    const std::string sTarget = tDir / "etc/device.xml";
    const std::string sLink = tDir / "device.xml";
    WriteFile(sTarget, "<c><a>1</a></c>\n");
    ASSERT_EQ(0, chmod(sTarget.c_str(), 0640));
    const bool bRoot = geteuid() == 0;
    if (bRoot) {
        ASSERT_EQ(0, chown(sTarget.c_str(), 1234, 5678));
    }
    ASSERT_EQ(0, symlink("etc/device.xml", sLink.c_str()));
    /* Left by a run that was killed, and a name that only looks alike. */
    WriteFile(tDir / "etc/.device.xml.tvxset-AbC123", "<half");
    WriteFile(tDir / "etc/.device.xml.tvxset-kept", "other");

    const RunResult tRun = RunSet({sLink, "/c/a", "2"});
    EXPECT_EQ(0, tRun.iStatus) << tRun.sErr;
    EXPECT_EQ("<c><a>2</a></c>\n", ReadFile(sTarget));
    struct stat tStat;
    ASSERT_EQ(0, lstat(sLink.c_str(), &tStat));
    EXPECT_TRUE(S_ISLNK(tStat.st_mode)) << "the link was replaced";
    ASSERT_EQ(0, stat(sTarget.c_str(), &tStat));
    EXPECT_EQ(0640u, tStat.st_mode & 07777);
    if (bRoot) {
        EXPECT_EQ(1234u, tStat.st_uid);
        EXPECT_EQ(5678u, tStat.st_gid);
    }
    EXPECT_NE(0, access((tDir / "etc/.device.xml.tvxset-AbC123").c_str(), F_OK)) << "stale temporary file kept";
    EXPECT_EQ("other", ReadFile(tDir / "etc/.device.xml.tvxset-kept"));
    EXPECT_TRUE(TempFiles(tDir.Path()).empty());
}

/* Holds flock(LOCK_EX) on a file of its own open file description. */
class LockHolder {
public:
    explicit LockHolder(const std::string &sFile) : m_iFd(open(sFile.c_str(), O_RDONLY | O_CLOEXEC))
    {
        EXPECT_EQ(0, flock(m_iFd, LOCK_EX));
    }
    ~LockHolder() { Release(); }
    void Release()
    {
        if (m_iFd >= 0) {
            close(m_iFd);
            m_iFd = -1;
        }
    }

private:
    int m_iFd;
};

TEST(SetTool, WaitsForTheLockOrGivesUp)
{
    TempDir tDir;
    const std::string sFile = tDir / "c.xml";
    WriteFile(sFile, "<c><a>1</a></c>");
    {
        LockHolder tLock(sFile);
        const RunResult tRun = RunSet({"-w", "0.2", sFile, "/c/a", "2"});
        EXPECT_EQ(1, tRun.iStatus);
        EXPECT_EQ("tavrelonix-set: " + sFile + ": locked by another process, gave up after 0.2 seconds\n", tRun.sErr);
        EXPECT_EQ("<c><a>1</a></c>", ReadFile(sFile));
    }
    LockHolder tLock(sFile);
    const pid_t iPid = tvx::Spawn(kSet, {sFile, "/c/a", "3"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int iStatus = 0;
    EXPECT_EQ(0, waitpid(iPid, &iStatus, WNOHANG)) << "did not wait for the lock";
    EXPECT_EQ("<c><a>1</a></c>", ReadFile(sFile));
    tLock.Release();
    EXPECT_EQ(0, tvx::Wait(iPid));
    EXPECT_EQ("<c><a>3</a></c>", ReadFile(sFile));
}

/* A file system that refuses: exit 1, the file as it was, nothing left. */
void ExpectFailsCleanly(const std::string &sDir, const char *pszCause)
{
    const std::string sFile = sDir + "/c.xml";
    const std::string sBefore = ReadFile(sFile);
    const RunResult tRun = RunSet({sFile, "/c/a", std::string(1000, 'v')});
    EXPECT_EQ(1, tRun.iStatus);
    EXPECT_NE(std::string::npos, tRun.sErr.find(pszCause)) << tRun.sErr;
    EXPECT_EQ(sBefore, ReadFile(sFile));
    EXPECT_TRUE(TempFiles(sDir).empty());
}

TEST(SetTool, NoSpaceLeft)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    }
    TempDir tDir;
    const std::string sMount = tDir / "full";
    ASSERT_EQ(0, mkdir(sMount.c_str(), 0755));
    if (mount("tavrelonix-test", sMount.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    }
    WriteFile(sMount + "/c.xml", "<c><a>1</a></c>");
    /* Fill what is left. */
    const int iFd = open((sMount + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string sBlock(4096, 'f');
    while (write(iFd, sBlock.data(), sBlock.size()) > 0) {
    }
    while (write(iFd, sBlock.data(), 1) > 0) {
    }
    close(iFd);
    ExpectFailsCleanly(sMount, "cannot write the new version of");
    EXPECT_EQ(0, umount(sMount.c_str()));
}

TEST(SetTool, ReadOnlyDirectory)
{
    TempDir tDir;
    const std::string sSub = tDir / "ro";
    ASSERT_EQ(0, mkdir(sSub.c_str(), 0755));
    WriteFile(sSub + "/c.xml", "<c><a>1</a></c>");
    if (geteuid() == 0) {
        /* Root writes into any directory: make the file system read-only. */
        if (mount(sSub.c_str(), sSub.c_str(), "none", MS_BIND, nullptr) != 0) {
            GTEST_SKIP() << "cannot bind-mount here: " << strerror(errno);
        }
        if (mount(sSub.c_str(), sSub.c_str(), "none", MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            umount(sSub.c_str());
            GTEST_SKIP() << "cannot remount read-only here: " << strerror(errno);
        }
        ExpectFailsCleanly(sSub, "cannot create a temporary file in");
        EXPECT_EQ(0, umount(sSub.c_str()));
    } else {
        ASSERT_EQ(0, chmod(sSub.c_str(), 0555));
        ExpectFailsCleanly(sSub, "cannot create a temporary file in");
    }
}

/* A document of some size, so that a run takes long enough to be hit. */
std::string BigDocument(int iValue)
{
    std::string s = "<?xml version=\"1.0\"?>\n<config>\n";
    for (int i = 0; i < 400; i++) {
        s += "  <m" + std::to_string(i) + "><name>module " + std::to_string(i) + "</name><on>1</on></m" +
             std::to_string(i) + ">\n";
    }
    s += "  <value>" + std::to_string(iValue) + "</value>\n</config>\n";
    return s;
}

/* The tool killed at random moments: the file is always the old or the new
 * version, well formed. SIGINT and SIGTERM leave no temporary file; SIGKILL
 * can, and the next run that gets the lock removes it. */
TEST(SetTool, KilledAtRandomMoments)
{
    TempDir tDir;
    const std::string sFile = tDir / "c.xml";
    WriteFile(sFile, BigDocument(0));
    const auto tStart = std::chrono::steady_clock::now();
    ASSERT_EQ(0, tvx::Wait(tvx::Spawn(kSet, {sFile, "/config/value", "0"})));
    const long lRunMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - tStart).count();

    std::mt19937 tRandom(20181231);
    std::uniform_int_distribution<long> tDelay(0, lRunMicros + lRunMicros / 4);
    int iOld = 0;
    int aiOutcome[2] = {0, 0}; /* old kept, new in place */
    const int iRuns = 240;
    for (int i = 1; i <= iRuns; i++) {
        const int iSignal = i % 4 == 0 ? SIGTERM : i % 4 == 2 ? SIGINT : SIGKILL;
        if (iSignal != SIGKILL) {
            /* Start clean, so that what is found after belongs to this run. */
            ASSERT_EQ(0, tvx::Wait(tvx::Spawn(kSet, {sFile, "/config/value", std::to_string(iOld)})));
            ASSERT_TRUE(TempFiles(tDir.Path()).empty());
        }
        const pid_t iPid = tvx::Spawn(kSet, {sFile, "/config/value", std::to_string(i)});
        std::this_thread::sleep_for(std::chrono::microseconds(tDelay(tRandom)));
        kill(iPid, iSignal);
        const int iStatus = tvx::Wait(iPid);
        EXPECT_TRUE(iStatus == 0 || iStatus == 128 + iSignal) << "status " << iStatus;

        const std::string sNow = ReadFile(sFile);
        const bool bNew = sNow == BigDocument(i);
        ASSERT_TRUE(bNew || sNow == BigDocument(iOld)) << "run " << i << " left:\n" << sNow.substr(0, 200);
        aiOutcome[bNew]++;
        if (bNew) {
            iOld = i;
        }
        if (iSignal != SIGKILL) {
            EXPECT_TRUE(TempFiles(tDir.Path()).empty()) << "run " << i << " ended by signal " << iSignal;
        }
    }
    const CfgParserEntry atNone[] = {{nullptr, 0, 0, nullptr, nullptr}};
    EXPECT_EQ(0, Tavrelonix_ReadAll(sFile.c_str(), atNone));
    ASSERT_EQ(0, tvx::Wait(tvx::Spawn(kSet, {sFile, "/config/value", "done"})));
    EXPECT_TRUE(TempFiles(tDir.Path()).empty()) << "stale temporary files not removed";
    /* Both outcomes occurred, or the kills did not land inside the runs. */
    RecordProperty("kept", aiOutcome[0]);
    RecordProperty("replaced", aiOutcome[1]);
    EXPECT_GT(aiOutcome[0], 0);
    EXPECT_GT(aiOutcome[1], 0);
}

} // namespace
