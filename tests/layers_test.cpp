/* SPDX-License-Identifier: MIT */
/*
 * Stacks of layers in libtavrelonix-edit: the merged settings that every
 * query mode answers from (a table of layers, paths and answers with their
 * layer), the layers' failures, their stamps; changes and resets of the top
 * file, which must come out exactly as written here; two writers creating
 * the top file at once; each allocation failing.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "query_helpers.h"
#include "support.h"
#include "tavrelonix-edit.h"

namespace {

/* The vendor's defaults of most cases. */
const char kDefaults[] = R"(<?xml version="1.0"?>
<config version="3">
  <system>
    <hostname>gw</hostname>
    <loglevel>3</loglevel>
    <watchdog enabled="yes">60</watchdog>
    <ntp>a</ntp>
    <ntp>b</ntp>
  </system>
  <net><dns>1.1.1.1</dns><dns>8.8.8.8</dns></net>
  <serial>
    <port name="rs485"><baud>9600</baud><parity>none</parity></port>
    <port name="debug"><baud>115200</baud></port>
  </serial>
  <log><level>3</level></log>
  <s kind="t" id="1"><v>1</v></s><s kind="t" id="2"><v>2</v></s>
</config>
)";

/* The owner's file over them. */
const char kOwner[] = R"(<config>
  <system>
    <loglevel>5</loglevel>
    <hostname></hostname>
    <watchdog enabled="no"/>
    <ntp>c</ntp>
  </system>
  <net><dns>9.9.9.9</dns></net>
  <serial>
    <port name="rs485"><baud>19200</baud></port>
    <port name="can0"><baud>500000</baud></port>
  </serial>
  <log>7</log>
  <s kind="u" id="2"><v>9</v></s>
</config>
)";

/* A layer of the firmware between them. */
const char kVendor[] = "<config><system><loglevel>4</loglevel><ntp>x</ntp><ntp>y</ntp></system></config>";

constexpr const char *MISSING = nullptr;

/* One answer and the layer it comes from. */
struct Origin {
    int iState;
    std::string sText;
    size_t uiLayer;
    bool operator==(const Origin &t) const { return iState == t.iState && sText == t.sText && uiLayer == t.uiLayer; }
};

std::ostream &operator<<(std::ostream &tOut, const Origin &t)
{
    return tOut << "{" << t.iState << ", \"" << t.sText << "\", layer " << t.uiLayer << "}";
}

class LayersTest : public ::testing::Test {
protected:
    /* A new stack's files: layer i's document, or none (a missing file). */
    std::vector<std::string> Stack(const std::vector<const char *> &vDocs)
    {
        std::vector<std::string> vFiles;
        m_iStacks++;
        for (size_t i = 0; i < vDocs.size(); i++) {
            const std::string sFile = m_tDir / ("s" + std::to_string(m_iStacks) + "-" + std::to_string(i) + ".xml");
            unlink(sFile.c_str());
            if (vDocs[i] != MISSING) {
                tvx::WriteFile(sFile, vDocs[i]);
            }
            vFiles.push_back(sFile);
        }
        return vFiles;
    }

    /* A query of the stack's lower files; the top is the run's. */
    static TvxQuery *StackQuery(int iMode, const std::vector<std::string> &vPaths,
                                const std::vector<std::string> &vFiles)
    {
        TvxQuery *ptQuery = tvx::MakeQuery(iMode, vPaths);
        for (size_t i = 0; i + 1 < vFiles.size(); i++) {
            EXPECT_EQ(0, Tvx_QueryDefaults(ptQuery, vFiles[i].c_str()));
        }
        return ptQuery;
    }

    tvx::TempDir m_tDir;
    int m_iStacks = 0;
};

int KeepOrigin(void *pUser, const TvxAnswer *ptAnswer)
{
    static_cast<std::vector<std::string> *>(pUser)->push_back(std::to_string(ptAnswer->uiLayer) + " " +
                                                               ptAnswer->pszPath + "=" +
                                                               std::string(ptAnswer->pszText, ptAnswer->uiLen));
    return 0;
}

/* Rules 1 to 4 and the rest of the merge, path by path: a setting the file
 * has shows its value (an empty one too), one it lacks the highest layer's;
 * keyed lists merge element by element, in the lowest layer's order and
 * then the new keys; a list without a key is the highest layer's whole; an
 * element with attributes and no text gives only its attributes; children
 * win over a text; the key is the first attribute distinct in every layer. */
TEST_F(LayersTest, MergedSettingsPathByPath)
{
    struct Case {
        const char *pszPath;
        Origin tOwner;  /* over kDefaults */
        Origin tVendor; /* kDefaults, kVendor, no file */
    };
    const Case atCases[] = {
        {"/config/system/loglevel", {TVX_FOUND, "5", 1}, {TVX_FOUND, "4", 1}},
        {"/config/system/hostname", {TVX_FOUND, "", 1}, {TVX_FOUND, "gw", 0}},
        {"/config/system/watchdog", {TVX_FOUND, "60", 0}, {TVX_FOUND, "60", 0}},
        {"/config/system/watchdog/@enabled", {TVX_FOUND, "no", 1}, {TVX_FOUND, "yes", 0}},
        {"/config/@version", {TVX_FOUND, "3", 0}, {TVX_FOUND, "3", 0}},
        {"/config/system/ntp", {TVX_FOUND, "c", 1}, {TVX_FOUND, "y", 1}},
        {"/config/system/ntp[1]", {TVX_FOUND, "c", 1}, {TVX_FOUND, "x", 1}},
        {"/config/system/ntp[2]", {TVX_ABSENT, "", 2}, {TVX_FOUND, "y", 1}},
        {"/config/net/dns", {TVX_FOUND, "9.9.9.9", 1}, {TVX_FOUND, "8.8.8.8", 0}},
        {"/config/net/dns[2]", {TVX_ABSENT, "", 2}, {TVX_FOUND, "8.8.8.8", 0}},
        {"/config/serial/port[@name='rs485']/baud", {TVX_FOUND, "19200", 1}, {TVX_FOUND, "9600", 0}},
        {"/config/serial/port[@name='rs485']/parity", {TVX_FOUND, "none", 0}, {TVX_FOUND, "none", 0}},
        {"/config/serial/port[@name='debug']/baud", {TVX_FOUND, "115200", 0}, {TVX_FOUND, "115200", 0}},
        {"/config/serial/port[@name='can0']/baud", {TVX_FOUND, "500000", 1}, {TVX_ABSENT, "", 2}},
        {"/config/serial/port[3]/@name", {TVX_FOUND, "can0", 1}, {TVX_ABSENT, "", 2}},
        {"/config/serial/port/baud", {TVX_FOUND, "500000", 1}, {TVX_FOUND, "115200", 0}},
        {"/config/serial/port", {TVX_FOUND, "", 1}, {TVX_FOUND, "", 0}},
        {"/config/log/level", {TVX_FOUND, "3", 0}, {TVX_FOUND, "3", 0}},
        {"/config/log", {TVX_FOUND, "", 1}, {TVX_FOUND, "", 0}},
        {"/config/s[@id='2']/v", {TVX_FOUND, "9", 1}, {TVX_FOUND, "2", 0}},
        {"/config/s[@id='2']/@kind", {TVX_FOUND, "u", 1}, {TVX_FOUND, "t", 0}},
        {"/config/nothing", {TVX_ABSENT, "", 2}, {TVX_ABSENT, "", 2}},
    };
    const std::vector<std::string> vOwner = Stack({kDefaults, kOwner});
    TvxQuery *ptOwner = StackQuery(TVX_QUERY_PATHS, {}, vOwner);
    const std::vector<std::string> vVendor = Stack({kDefaults, kVendor, MISSING});
    TvxQuery *ptVendor = StackQuery(TVX_QUERY_PATHS, {}, vVendor);
    for (const Case &tCase : atCases) {
        EXPECT_GE(Tvx_QueryAdd(ptOwner, tCase.pszPath), 0);
        EXPECT_GE(Tvx_QueryAdd(ptVendor, tCase.pszPath), 0);
    }
    ASSERT_EQ(0, Tvx_QueryFile(ptOwner, vOwner[1].c_str(), nullptr, nullptr)) << Tvx_ErrorMessage(Tvx_QueryError(ptOwner));
    ASSERT_EQ(0, Tvx_QueryFile(ptVendor, vVendor[2].c_str(), nullptr, nullptr))
        << Tvx_ErrorMessage(Tvx_QueryError(ptVendor));
    for (size_t i = 0; i < sizeof atCases / sizeof atCases[0]; i++) {
        TvxAnswer tOwner, tVendor;
        ASSERT_EQ(0, Tvx_QueryAnswer(ptOwner, i, &tOwner));
        ASSERT_EQ(0, Tvx_QueryAnswer(ptVendor, i, &tVendor));
        /* An absent answer's layer is the top's: nothing is told. */
        const size_t uiOwnerLayer = tOwner.iState == TVX_ABSENT ? 2 : tOwner.uiLayer;
        const size_t uiVendorLayer = tVendor.iState == TVX_ABSENT ? 2 : tVendor.uiLayer;
        EXPECT_EQ(atCases[i].tOwner, (Origin{tOwner.iState, tOwner.pszText, uiOwnerLayer})) << atCases[i].pszPath;
        EXPECT_EQ(atCases[i].tVendor, (Origin{tVendor.iState, tVendor.pszText, uiVendorLayer})) << atCases[i].pszPath;
    }
    Tvx_QueryFree(ptOwner);
    Tvx_QueryFree(ptVendor);
}

/* Rule 5: the listing names each leaf's layer; and every occurrence of a
 * path, in the merged order. */
TEST_F(LayersTest, ListingAndEveryOccurrenceWithTheirLayers)
{
    const std::vector<std::string> vFiles = Stack({kDefaults, kOwner});
    std::vector<std::string> vLines;
    TvxQuery *ptQuery = StackQuery(TVX_QUERY_LIST, {}, vFiles);
    ASSERT_EQ(0, Tvx_QueryFile(ptQuery, vFiles[1].c_str(), KeepOrigin, &vLines));
    Tvx_QueryFree(ptQuery);
    const std::vector<std::string> vListing = {
        "1 /config/system/hostname=",
        "1 /config/system/loglevel=5",
        "0 /config/system/watchdog=60",
        "1 /config/system/ntp=c",
        "1 /config/net/dns=9.9.9.9",
        "1 /config/serial/port[@name='rs485']/baud=19200",
        "0 /config/serial/port[@name='rs485']/parity=none",
        "0 /config/serial/port[@name='debug']/baud=115200",
        "1 /config/serial/port[@name='can0']/baud=500000",
        "0 /config/log/level=3",
        /* The listing's selectors are the merged document's: its kinds differ. */
        "0 /config/s[@kind='t']/v=1",
        "1 /config/s[@kind='u']/v=9",
    };
    EXPECT_EQ(vListing, vLines);
    vLines.clear();
    ptQuery = StackQuery(TVX_QUERY_ALL, {"/config/serial/port/@name"}, vFiles);
    ASSERT_EQ(0, Tvx_QueryFile(ptQuery, vFiles[1].c_str(), KeepOrigin, &vLines));
    Tvx_QueryFree(ptQuery);
    const std::vector<std::string> vNames = {"1 /config/serial/port/@name=rs485",
                                             "0 /config/serial/port/@name=debug",
                                             "1 /config/serial/port/@name=can0"};
    EXPECT_EQ(vNames, vLines);
}

/* Rule 6: a missing layer is empty, the file too, and all of them missing
 * are no settings at all; a layer that cannot be read or parsed, or whose
 * root has another name, fails the run, naming it. */
TEST_F(LayersTest, MissingLayersAreEmptyBrokenOnesFail)
{
    struct Case {
        const char *pszName;
        std::vector<const char *> vDocs;
        int iCode;          /* of the run */
        size_t uiNamed;     /* the layer the record names */
        std::string sAfter; /* the message after "FILE: " */
        std::string sPort;  /* /config/net/port's answer when the run is good */
    };
    const Case atCases[] = {
        {"file missing", {"<config><net><port>80</port></net></config>", MISSING}, TVX_OK, 0, "", "80"},
        {"defaults missing", {MISSING, "<config><net><port>81</port></net></config>"}, TVX_OK, 0, "", "81"},
        {"all missing", {MISSING, MISSING, MISSING}, TVX_OK, 0, "", "(absent)"},
        {"defaults broken", {"<config><net>", "<config/>"}, TVX_E_PARSE, 0, "no element found at line 1", ""},
        {"middle broken", {"<config/>", "<config><a></b></config>", "<config/>"}, TVX_E_PARSE, 1,
         "mismatched tag at line 1", ""},
        {"file broken", {"<config/>", "<config>&x;</config>"}, TVX_E_PARSE, 1, "undefined entity at line 1", ""},
        {"roots differ", {"<settings/>", MISSING, "<config/>"}, TVX_E_ROOT, 0,
         "the root element is settings, not config as in ", ""},
    };
    for (const Case &tCase : atCases) {
        SCOPED_TRACE(tCase.pszName);
        const std::vector<std::string> vFiles = Stack(tCase.vDocs);
        TvxQuery *ptQuery = StackQuery(TVX_QUERY_PATHS, {"/config/net/port"}, vFiles);
        const int iResult = Tvx_QueryFile(ptQuery, vFiles.back().c_str(), nullptr, nullptr);
        const TvxError *ptError = Tvx_QueryError(ptQuery);
        EXPECT_EQ(tCase.iCode, Tvx_ErrorCode(ptError)) << Tvx_ErrorMessage(ptError);
        EXPECT_EQ(tCase.iCode == TVX_OK ? 0 : -1, iResult);
        TvxAnswer tAnswer;
        if (tCase.iCode == TVX_OK && Tvx_QueryAnswer(ptQuery, 0, &tAnswer) == 0) {
            EXPECT_EQ(tCase.sPort, tAnswer.iState == TVX_FOUND ? tAnswer.pszText : "(absent)");
        } else if (tCase.iCode != TVX_OK) {
            EXPECT_EQ(vFiles[tCase.uiNamed], Tvx_ErrorFile(ptError));
            const std::string sMessage = Tvx_ErrorMessage(ptError);
            EXPECT_EQ(vFiles[tCase.uiNamed] + ": " + tCase.sAfter, sMessage.substr(0, vFiles[tCase.uiNamed].size() + 2 +
                                                                                    tCase.sAfter.size()));
        }
        Tvx_QueryFree(ptQuery);
    }
    /* A layer that is no file to read: its system error, naming it. */
    const std::vector<std::string> vFiles = Stack({MISSING, "<config/>"});
    mkdir(vFiles[0].c_str(), 0700);
    TvxQuery *ptQuery = StackQuery(TVX_QUERY_LIST, {}, vFiles);
    EXPECT_EQ(-1, Tvx_QueryFile(ptQuery, vFiles[1].c_str(), nullptr, nullptr));
    EXPECT_EQ(TVX_E_SYSTEM, Tvx_ErrorCode(Tvx_QueryError(ptQuery)));
    EXPECT_EQ(vFiles[0] + ": Is a directory", Tvx_ErrorMessage(Tvx_QueryError(ptQuery)));
    Tvx_QueryFree(ptQuery);
    rmdir(vFiles[0].c_str());
}

/* Each layer's stamp, as read under its lock; a missing one has none. */
TEST_F(LayersTest, StampsOfEveryLayer)
{
    const std::vector<std::string> vFiles = Stack({kDefaults, MISSING, kOwner});
    TvxQuery *ptQuery = StackQuery(TVX_QUERY_PATHS, {"/config/net/dns"}, vFiles);
    TvxStamp tStamp;
    EXPECT_EQ(-1, Tvx_QueryStamp(ptQuery, 0, &tStamp)); /* nothing read yet */
    ASSERT_EQ(0, Tvx_QueryFile(ptQuery, vFiles[2].c_str(), nullptr, nullptr));
    for (size_t i = 0; i < 3; i++) {
        ASSERT_EQ(0, Tvx_QueryStamp(ptQuery, i, &tStamp));
        EXPECT_EQ(i != 1, tStamp.bExists != 0);
        EXPECT_EQ(0, Tvx_StampChanged(vFiles[i].c_str(), &tStamp));
    }
    EXPECT_EQ(-1, Tvx_QueryStamp(ptQuery, 3, &tStamp));
    tvx::WriteFile(vFiles[1], "<config/>");
    ASSERT_EQ(0, Tvx_QueryStamp(ptQuery, 1, &tStamp));
    EXPECT_EQ(1, Tvx_StampChanged(vFiles[1].c_str(), &tStamp));
    /* A descriptor or a document as the top: answers, no stamps. */
    const std::string sDoc = kOwner;
    ASSERT_EQ(0, Tvx_QueryBuffer(ptQuery, sDoc.data(), sDoc.size(), "mem", nullptr, nullptr));
    TvxAnswer tAnswer;
    ASSERT_EQ(0, Tvx_QueryAnswer(ptQuery, 0, &tAnswer));
    EXPECT_STREQ("9.9.9.9", tAnswer.pszText);
    EXPECT_EQ(2u, tAnswer.uiLayer);
    EXPECT_EQ(-1, Tvx_QueryStamp(ptQuery, 0, &tStamp));
    Tvx_QueryFree(ptQuery);
}

/* ---- Changes of the top file ---- */

struct Op {
    char cKind; /* s set, a add, d delete, r reset */
    const char *pszPath;
    const char *pszValue;
};

int Apply(TvxChange *ptChange, const Op &tOp)
{
    switch (tOp.cKind) {
    case 's': return Tvx_ChangeSet(ptChange, tOp.pszPath, tOp.pszValue);
    case 'a': return Tvx_ChangeAdd(ptChange, tOp.pszPath, tOp.pszValue);
    case 'd': return Tvx_ChangeDelete(ptChange, tOp.pszPath);
    default: return Tvx_ChangeReset(ptChange, tOp.pszPath);
    }
}

const char kDeclared[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

/* Sets, adds, deletes and resets over the defaults make exactly these
 * files: only what the paths need, keyed elements with their key, whole
 * lists copied before they change, and resets that leave nothing empty. */
TEST_F(LayersTest, ChangesMakeExactTopFiles)
{
    struct Case {
        const char *pszName;
        const char *pszBefore; /* the top file, or none */
        std::vector<Op> vOps;
        int iResult;
        std::string sAfter; /* "" for no file */
        std::string sMessage = "";
    };
    const std::string sOwned = std::string(kDeclared) +
                               "<config>\n  <system>\n    <watchdog enabled=\"no\"/>\n  </system>\n"
                               "  <serial>\n    <port name=\"rs485\">\n      <baud>19200</baud>\n    </port>\n"
                               "  </serial>\n  <x>1</x>\n</config>\n";
    const Case atCases[] = {
        {"a keyed element made with its key", MISSING, {{'s', "/config/serial/port[@name='rs485']/baud", "19200"}},
         TVX_DONE,
         std::string(kDeclared) + "<config>\n  <serial>\n    <port name=\"rs485\">\n      <baud>19200</baud>\n"
                                  "    </port>\n  </serial>\n</config>\n"},
        {"a list without a key copied whole, then set", MISSING, {{'s', "/config/system/ntp[2]", "t.example"}},
         TVX_DONE,
         std::string(kDeclared) + "<config>\n  <system>\n    <ntp>a</ntp>\n    <ntp>t.example</ntp>\n  </system>\n"
                                  "</config>\n"},
        {"an attribute alone", MISSING, {{'s', "/config/system/watchdog/@enabled", "no"}, {'s', "/config/x", "1"}},
         TVX_DONE,
         std::string(kDeclared) + "<config>\n  <system>\n    <watchdog enabled=\"no\"/>\n  </system>\n"
                                  "  <x>1</x>\n</config>\n"},
        {"resets leave the file minimal", sOwned.c_str(),
         {{'r', "/config/system/watchdog/@enabled", nullptr}, {'r', "/config/serial/port[@name='rs485']/baud", nullptr}},
         TVX_DONE, std::string(kDeclared) + "<config>\n  <x>1</x>\n</config>\n"},
        {"a reset of the root empties the file", sOwned.c_str(), {{'r', "/config", nullptr}}, TVX_DONE,
         std::string(kDeclared) + "<config>\n</config>\n"},
        {"resets of defaults change nothing", sOwned.c_str(),
         {{'r', "/config/system/hostname", nullptr}, {'r', "/config/nothing", nullptr}}, TVX_DONE, sOwned},
        {"resets without a file make none", MISSING, {{'r', "/config/system/loglevel", nullptr}}, TVX_DONE, ""},
        {"one element of a whole list is no reset", MISSING, {{'r', "/config/system/ntp[1]", nullptr}}, TVX_FAILED, "",
         "/config/system/ntp[1] is one element of a list without a key attribute: reset the whole list, "
         "/config/system/ntp"},
        {"the defaults are never deleted", sOwned.c_str(), {{'d', "/config/system/loglevel", nullptr}}, TVX_FAILED,
         sOwned, "/config/system/loglevel comes from "},
        {"a whole list's element deleted", MISSING, {{'d', "/config/net/dns[1]", nullptr}}, TVX_DONE,
         std::string(kDeclared) + "<config>\n  <net>\n    <dns>8.8.8.8</dns>\n  </net>\n</config>\n"},
        {"a new keyed element by its key", MISSING, {{'a', "/config/serial/port[@name='can0']", ""}}, TVX_DONE,
         std::string(kDeclared) + "<config>\n  <serial>\n    <port name=\"can0\"></port>\n  </serial>\n</config>\n"},
        {"a new keyed element without it", MISSING, {{'s', "/config/serial/port[3]/baud", "1"}}, TVX_FAILED, "",
         "/config/serial/port[3]/baud: a new element of that list over the defaults needs its key attribute, as "
         "[@name='...']"},
        {"the file's own element by its place", sOwned.c_str(),
         {{'s', "/config/serial/port[@name='rs485']/baud", "38400"}, {'s', "/config/x", "2"}}, TVX_DONE,
         std::string(kDeclared) + "<config>\n  <system>\n    <watchdog enabled=\"no\"/>\n  </system>\n"
                                  "  <serial>\n    <port name=\"rs485\">\n      <baud>38400</baud>\n    </port>\n"
                                  "  </serial>\n  <x>2</x>\n</config>\n"},
        {"an absent element to delete", sOwned.c_str(), {{'d', "/config/nothing", nullptr}}, TVX_NONE, sOwned,
         "/config/nothing: no such element"},
    };
    const std::vector<std::string> vFiles = Stack({kDefaults, MISSING});
    for (const Case &tCase : atCases) {
        SCOPED_TRACE(tCase.pszName);
        unlink(vFiles[1].c_str());
        if (tCase.pszBefore != MISSING) {
            tvx::WriteFile(vFiles[1], tCase.pszBefore);
        }
        TvxChange *ptChange = Tvx_ChangeNew(vFiles[1].c_str());
        ASSERT_EQ(0, Tvx_ChangeDefaults(ptChange, vFiles[0].c_str()));
        for (const Op &tOp : tCase.vOps) {
            ASSERT_EQ(0, Apply(ptChange, tOp)) << tOp.pszPath << ": " << Tvx_ErrorMessage(Tvx_ChangeError(ptChange));
        }
        EXPECT_EQ(tCase.iResult, Tvx_ChangeCommit(ptChange)) << Tvx_ErrorMessage(Tvx_ChangeError(ptChange));
        const std::string sMessage = Tvx_ErrorMessage(Tvx_ChangeError(ptChange));
        EXPECT_EQ(vFiles[1] + ": " + tCase.sMessage,
                  tCase.sMessage.empty() ? vFiles[1] + ": " : sMessage.substr(0, vFiles[1].size() + 2 +
                                                                                    tCase.sMessage.size()));
        EXPECT_EQ(tCase.sAfter, tvx::ReadFile(vFiles[1]));
        EXPECT_EQ(std::vector<std::string>(), tvx::SetTempFiles(m_tDir.Path()));
        Tvx_ChangeFree(ptChange);
    }
}

/* A preview over the defaults shows what a missing file would become and
 * creates nothing; a lock creates it, to be held. */
TEST_F(LayersTest, PreviewAndLockOfAMissingFile)
{
    const std::vector<std::string> vFiles = Stack({kDefaults, MISSING});
    TvxChange *ptChange = Tvx_ChangeNew(vFiles[1].c_str());
    ASSERT_EQ(0, Tvx_ChangeDefaults(ptChange, vFiles[0].c_str()));
    ASSERT_EQ(0, Tvx_ChangeSet(ptChange, "/config/net/mtu", "1400"));
    char acBuf[256];
    size_t uiLen = 0;
    ASSERT_EQ(0, Tvx_ChangePreviewBuffer(ptChange, acBuf, sizeof acBuf, &uiLen));
    EXPECT_EQ(std::string(kDeclared) + "<config>\n  <net>\n    <mtu>1400</mtu>\n  </net>\n</config>\n",
              std::string(acBuf, uiLen));
    EXPECT_NE(0, access(vFiles[1].c_str(), F_OK));
    ASSERT_EQ(0, Tvx_ChangeLock(ptChange)) << Tvx_ErrorMessage(Tvx_ChangeError(ptChange));
    EXPECT_FALSE(tvx::LockIsFree(vFiles[1]));
    EXPECT_EQ(TVX_DONE, Tvx_ChangeCommit(ptChange));
    EXPECT_TRUE(tvx::LockIsFree(vFiles[1]));
    EXPECT_EQ(std::string(kDeclared) + "<config>\n  <net>\n    <mtu>1400</mtu>\n  </net>\n</config>\n",
              tvx::ReadFile(vFiles[1]));
    Tvx_ChangeFree(ptChange);
    /* Without a layer that has a root, there is nothing to create it with. */
    const std::vector<std::string> vNone = Stack({MISSING, MISSING});
    ptChange = Tvx_ChangeNew(vNone[1].c_str());
    ASSERT_EQ(0, Tvx_ChangeDefaults(ptChange, vNone[0].c_str()));
    ASSERT_EQ(0, Tvx_ChangeSet(ptChange, "/config/net/mtu", "1400"));
    EXPECT_EQ(TVX_FAILED, Tvx_ChangeCommit(ptChange));
    EXPECT_EQ(TVX_E_ROOT, Tvx_ErrorCode(Tvx_ChangeError(ptChange)));
    Tvx_ChangeFree(ptChange);
}

/* Two writers that find the top file missing create it at once: one
 * creates it, the other uses it, and both changes are in it. */
TEST_F(LayersTest, TwoWritersCreatingTheFileLoseNothing)
{
    const std::vector<std::string> vFiles = Stack({kDefaults, MISSING});
    const int iRounds = tvx::FewRuns() ? 10 : 60;
    for (int iRound = 0; iRound < iRounds; iRound++) {
        unlink(vFiles[1].c_str());
        std::atomic<int> iReady(0);
        int aiResult[2] = {-9, -9};
        std::string asMessage[2];
        auto fnWriter = [&](int i) {
            TvxChange *ptChange = Tvx_ChangeNew(vFiles[1].c_str());
            Tvx_ChangeDefaults(ptChange, vFiles[0].c_str());
            Tvx_ChangeSet(ptChange, i == 0 ? "/config/a" : "/config/b", std::to_string(iRound).c_str());
            iReady++;
            while (iReady.load() < 2) {
            }
            aiResult[i] = Tvx_ChangeCommit(ptChange);
            asMessage[i] = Tvx_ErrorMessage(Tvx_ChangeError(ptChange));
            Tvx_ChangeFree(ptChange);
        };
        std::thread tFirst(fnWriter, 0), tSecond(fnWriter, 1);
        tFirst.join();
        tSecond.join();
        ASSERT_EQ(TVX_DONE, aiResult[0]) << asMessage[0];
        ASSERT_EQ(TVX_DONE, aiResult[1]) << asMessage[1];
        const tvx::QueryResult tResult = tvx::QueryFile(TVX_QUERY_PATHS, {"/config/a", "/config/b"}, vFiles[1]);
        ASSERT_EQ(2u, tResult.vAnswers.size()) << tResult.sMessage;
        EXPECT_EQ(std::to_string(iRound), tResult.vAnswers[0].sText) << "round " << iRound;
        EXPECT_EQ(std::to_string(iRound), tResult.vAnswers[1].sText) << "round " << iRound;
    }
    EXPECT_EQ(std::vector<std::string>(), tvx::SetTempFiles(m_tDir.Path()));
}

/* Each allocation of a layered query and of a layered change failing in
 * turn: a failure with a cause, nothing left allocated. */
TEST_F(LayersTest, EachFailingAllocation)
{
    TVX_REQUIRE_ALLOCATOR();
    const std::vector<std::string> vFiles = Stack({kDefaults, kVendor, kOwner});
    for (int iKind = 0; iKind < 3; iKind++) {
        SCOPED_TRACE(iKind);
        int iFailed = 0;
        for (int iAt = 1; iAt < 100000; iAt++) {
            tvx::WriteFile(vFiles[2], kOwner);
            TvxAlloc_Begin(iAt, TVX_ALLOC_ANY);
            int iResult = -1, iCode = TVX_E_NOMEM;
            size_t uiAnswers = 0;
            const TvxAnswerFn pfnCount = [](void *pUser, const TvxAnswer *) {
                ++*static_cast<size_t *>(pUser);
                return 0;
            };
            if (iKind < 2) {
                TvxQuery *ptQuery = Tvx_QueryNew(iKind == 0 ? TVX_QUERY_LIST : TVX_QUERY_PATHS);
                if (ptQuery != nullptr && Tvx_QueryDefaults(ptQuery, vFiles[0].c_str()) == 0 &&
                    Tvx_QueryDefaults(ptQuery, vFiles[1].c_str()) == 0 &&
                    (iKind == 0 || Tvx_QueryAdd(ptQuery, "/config/serial/port[@name='rs485']/parity") == 0)) {
                    iResult = Tvx_QueryFile(ptQuery, vFiles[2].c_str(), pfnCount, &uiAnswers);
                }
                iCode = ptQuery != nullptr ? Tvx_ErrorCode(Tvx_QueryError(ptQuery)) : TVX_E_NOMEM;
                Tvx_QueryFree(ptQuery);
            } else {
                TvxChange *ptChange = Tvx_ChangeNew(vFiles[2].c_str());
                if (ptChange != nullptr && Tvx_ChangeDefaults(ptChange, vFiles[0].c_str()) == 0 &&
                    Tvx_ChangeSet(ptChange, "/config/system/ntp[2]", "n") == 0 &&
                    Tvx_ChangeReset(ptChange, "/config/serial/port[@name='can0']") == 0) {
                    iResult = Tvx_ChangeCommit(ptChange) == TVX_DONE ? 0 : -1;
                }
                iCode = ptChange != nullptr ? Tvx_ErrorCode(Tvx_ChangeError(ptChange)) : TVX_E_NOMEM;
                Tvx_ChangeFree(ptChange);
            }
            EXPECT_EQ(0, TvxAlloc_End()) << "allocation " << iAt;
            /* A run that succeeds gave everything: the answers, the new file. */
            if (iResult == 0) {
                EXPECT_EQ(iKind == 0 ? 12u : iKind == 1 ? 1u : 0u, uiAnswers) << "allocation " << iAt;
                EXPECT_EQ(iKind < 2 || tvx::ReadFile(vFiles[2]).find("<ntp>n</ntp>") != std::string::npos, true);
            }
            if (!TvxAlloc_Failed()) {
                EXPECT_EQ(0, iResult);
                break;
            }
            /* The one allocation that may fail unseen: the sweep's listing of the directory. */
            iFailed += iResult != 0;
            EXPECT_TRUE(iResult == 0 || iCode == TVX_E_NOMEM || iCode == TVX_E_PARSE)
                << "allocation " << iAt << ": " << iCode;
        }
        EXPECT_GT(iFailed, 10);
    }
}

} // namespace
