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
#include <sys/resource.h>
#include <sys/xattr.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <random>
#include <thread>

#include "support.h"
#include "tavrelonix.h"

using tvx::ReadFile;
using tvx::RunResult;
using tvx::SetTempFiles;
using tvx::TempDir;
using tvx::WriteFile;

namespace {

// The tool runs as a process of its own, so these tests judge it by its exit status, its two
// output streams and the state of the files it leaves.
const char *const kSet = TAVRELONIX_SET_TOOL;
// Three lines that have to match the tool's usage text byte for byte. SetRefusal expects them as
// the end of stderr after a usage error, so a new option in the tool's usage must be added here as
// well.
const char *const kUsage =
    "usage: tavrelonix-set [-n] [-t TYPE] [-w SECONDS] [--defaults LOWER]... [--add] FILE PATH VALUE [PATH VALUE]...\n"
    "       tavrelonix-set [-n] [-w SECONDS] [--defaults LOWER]... --delete | --reset FILE PATH...\n"
    "       tavrelonix-set --help | --version\n";

// Takes the arguments without a program name and hands back status, stdout and stderr together.
// Tests that must act while the tool is still running go through tvx::Spawn instead.
RunResult RunSet(const std::vector<std::string> &asArgs)
{
    return tvx::Run(kSet, asArgs);
}

// The path is a plain pointer, so it must outlive the pair; the tables use string literals. The
// value is a std::string because some cases build theirs, such as the one of 1024 bytes.
struct Pair {
    const char *pszPath;
    std::string sValue;
};

// One row of kEdits. sDoc and sExpected are whole documents compared byte for byte, so spaces,
// line ends and quotes that an edit should not touch are checked along with the edit itself.
struct EditCase {
    const char *pszName;
    std::string sDoc;
    std::vector<Pair> vPairs;
    std::string sExpected;
};

/* The PATH VALUE words of the pairs. */
std::vector<std::string> Words(const std::vector<Pair> &vPairs)
{
    // Order and repeats are kept: the case that gives /c/a first 2 and then 3 depends on both
    // pairs reaching the tool in that order.
    std::vector<std::string> v;
    for (const Pair &tPair : vPairs) {
        v.emplace_back(tPair.pszPath);
        v.push_back(tPair.sValue);
    }
    return v;
}

/* FILE and the arguments of a case: leading options before FILE. */
std::vector<std::string> CommandLine(const std::string &sFile, const std::vector<std::string> &vCaseArgs,
                                     const std::vector<std::string> &vMore = {})
{
    // With sFile c.xml, the case words --delete /c/a and vMore holding -n, the result is -n
    // --delete c.xml /c/a. With no case words, it is vMore followed by FILE alone.
    std::vector<std::string> vArgs = vMore;
    size_t i = 0;
    // Stops at the first word that does not start with a dash, so a later word such as a VALUE of
    // -5 would stay behind FILE. An empty word ends the loop too, since its character 0 is the
    // terminating NUL.
    while (i < vCaseArgs.size() && vCaseArgs[i][0] == '-') {
        vArgs.push_back(vCaseArgs[i++]);
        if (vArgs.back() == "-w") {
            // The word after -w belongs to the option though it has no dash, as in -w soon.
            // Without this step, FILE would be put between the two. A case that uses -w must
            // therefore give its argument right behind it.
            vArgs.push_back(vCaseArgs[i++]);
        }
    }
    vArgs.push_back(sFile);
    // The words left over, paths and values, go behind FILE unchanged. The cast gives the iterator
    // offset its signed type.
    vArgs.insert(vArgs.end(), vCaseArgs.begin() + static_cast<long>(i), vCaseArgs.end());
    return vArgs;
}

/* A dry run prints the new document and leaves the file alone; the real run
 * writes it, silently, and leaves no temporary file. */
void ExpectRunMakes(const std::string &sFile, const std::vector<std::string> &vCaseArgs, const std::string &sDoc,
                    const std::string &sExpected)
{
    // The dry run has to come first: it needs the file still holding sDoc. Both runs get the same
    // command line apart from -n, so what is printed and what is written are held to the same
    // sExpected.
    const RunResult tDry = RunSet(CommandLine(sFile, vCaseArgs, {"-n"}));
    EXPECT_EQ(0, tDry.iStatus) << tDry.sErr;
    EXPECT_EQ(sExpected, tDry.sOut) << "dry run";
    // Checked before the real run, since afterwards the file holds sExpected and a write by the
    // dry run could no longer be told apart.
    EXPECT_EQ(sDoc, ReadFile(sFile)) << "a dry run changed the file";

    const RunResult tRun = RunSet(CommandLine(sFile, vCaseArgs));
    EXPECT_EQ(0, tRun.iStatus) << tRun.sErr;
    EXPECT_EQ("", tRun.sOut);
    EXPECT_EQ("", tRun.sErr);
    EXPECT_EQ(sExpected, ReadFile(sFile));
    // The directory is what stands before the last slash of sFile, so callers have to pass a path
    // with a directory part, as those built from a TempDir are.
    EXPECT_TRUE(SetTempFiles(sFile.substr(0, sFile.rfind('/'))).empty());
}

/* The last value given for each path, read back by a table and by content. */
void ExpectReadsBack(const std::string &sFile, const std::vector<Pair> &vPairs)
{
    // A path given more than once is checked at its last place only. For /c/a with 2 and then /c/a
    // with 3, the first pair finds a later one and is skipped, and the second expects 3.
    for (size_t i = 0; i < vPairs.size(); i++) {
        bool bLater = false;
        for (size_t j = i + 1; j < vPairs.size(); j++) {
            // Compares the text of the paths, not the pointers: two equal literals need not share
            // one address. Two different spellings of one element would count as two paths.
            bLater |= strcmp(vPairs[i].pszPath, vPairs[j].pszPath) == 0;
        }
        if (bLater) {
            continue;
        }
        // The longest value in the table has 1024 bytes, so the buffer has 1025 with the
        // terminating NUL. It starts as "unset" so that a call that reports success but stores
        // nothing fails the comparison below.
        char szTable[1025] = "unset";
        // A table of one real entry; the entry with a null path marks its end.
        const CfgParserEntry atTable[] = {{vPairs[i].pszPath, CFG_FLAG_STORE | CFG_FLAG_STR, sizeof szTable, szTable, nullptr},
                                          {nullptr, 0, 0, nullptr, nullptr}};
        EXPECT_EQ(0, Tavrelonix_ReadAll(sFile.c_str(), atTable));
        EXPECT_EQ(vPairs[i].sValue, szTable) << vPairs[i].pszPath;
        // The same value through the library's second way of reading, into a fresh buffer, so that
        // a result left by the table read cannot pass for this one.
        char szContent[1025] = "unset";
        EXPECT_EQ(0, Tavrelonix_ReadContentEx(sFile.c_str(), vPairs[i].pszPath, szContent));
        EXPECT_EQ(vPairs[i].sValue, szContent) << vPairs[i].pszPath;
    }
}

// Spaces at both ends must survive, the ]]> needs its > escaped in text, and the last &amp; is
// literal text that has to be written as &amp;amp; to read back as these same characters.
const std::string kTricky = "  a & b <c> ]]> \"q\" 'r' &amp;  ";

// Each path here is also read back through the library by ExpectReadsBack, so rows with selectors,
// attributes, --add or --delete go to kCommands. New elements follow the layout around them: in
// "created ancestors" the children of config are indented by 2, so wlan gets 2 spaces, radio 4 and
// channel 6, while in a one-line document nothing is put between the tags. The names become test
// names, so they must stay different once CaseName has replaced the punctuation.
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
    /* A created element's line ends as its siblings' lines do, not as the
     * document's first line. */
    {"line end of the siblings, not of the first line", "<c>\r\n  <a>1</a>\n</c>\n", {{"/c/b", "2"}},
     "<c>\r\n  <a>1</a>\n  <b>2</b>\n</c>\n"},
    {"CRLF siblings after an LF declaration", "<?xml version=\"1.0\"?>\n<c>\r\n  <a>1</a>\r\n</c>\r\n",
     {{"/c/b/d", "2"}},
     "<?xml version=\"1.0\"?>\n<c>\r\n  <a>1</a>\r\n  <b>\r\n    <d>2</d>\r\n  </b>\r\n</c>\r\n"},
    {"a first child ends as its parent's line", "<c>\n  <n>\r\n  </n>\n  <e/>\n</c>\n",
     {{"/c/n/x", "1"}, {"/c/e/y", "2"}},
     "<c>\n  <n>\r\n    <x>1</x>\r\n  </n>\n  <e>\n    <y>2</y>\n  </e>\n</c>\n"},
};

/* gtest prints a case by its name, not by its bytes (padding included). */
void PrintTo(const EditCase &tCase, std::ostream *pOut)
{
    *pOut << tCase.pszName;
}

// Holds nothing: each case makes its own TempDir in the test body, so the cases share no file and
// can run in any order.
class SetEdit : public ::testing::TestWithParam<EditCase> {};

// Runs one row of kEdits through three checks that build on each other: dry run and real run give
// the exact document, the library reads the values back from it, and a repeat of the command on
// that result leaves the file in place.
TEST_P(SetEdit, ExactDocumentAndReadBack)
{
    const EditCase &tCase = GetParam();
    TempDir tDir;
    const std::string sFile = tDir / "c.xml";
    WriteFile(sFile, tCase.sDoc);

    ExpectRunMakes(sFile, Words(tCase.vPairs), tCase.sDoc, tCase.sExpected);
    ExpectReadsBack(sFile, tCase.vPairs);

    /* Setting the same again changes nothing, not even the file's inode. */
    struct stat tBefore, tAfter;
    // Taken after the real run, so this is the inode of the new version, not that of the file the
    // test wrote.
    ASSERT_EQ(0, stat(sFile.c_str(), &tBefore));
    EXPECT_EQ(0, RunSet(CommandLine(sFile, Words(tCase.vPairs))).iStatus);
    ASSERT_EQ(0, stat(sFile.c_str(), &tAfter));
    // A change replaces the file by another one, and the two exist side by side until then, so a
    // replacement would show a different inode number. The contents alone would not tell, as they
    // would be equal either way.
    EXPECT_EQ(tBefore.st_ino, tAfter.st_ino);
    EXPECT_EQ(tCase.sExpected, ReadFile(sFile));
}

/* A test name from a case's description. */
template <typename Case> std::string CaseName(const ::testing::TestParamInfo<Case> &tInfo)
{
    // gtest takes only letters, digits and underscores in these names and refuses duplicates.
    // "CRLF, created" becomes CRLF__created: the comma and the space each turn into one
    // underscore.
    std::string s;
    for (const char *p = tInfo.param.pszName; *p != '\0'; p++) {
        // isalnum is undefined for negative values other than EOF, which a plain char can hold
        // where it is signed; hence the cast.
        s += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return s;
}

// A row added to kEdits becomes a test of its own with no other change, named
// Cases/SetEdit.ExactDocumentAndReadBack/ plus the name from CaseName.
INSTANTIATE_TEST_SUITE_P(Cases, SetEdit, ::testing::ValuesIn(kEdits), CaseName<EditCase>);

/* Paths with selectors and attributes, --add and --delete: the exact new
 * document of one run. */
struct CommandCase {
    // Turned into the test name by CaseName, so it must be unique within its table after the
    // replacement of punctuation.
    const char *pszName;
    std::string sDoc;
    std::vector<std::string> vArgs; /* after FILE; "-" options go before it */
    // Expected twice: as the dry run's output and as the file after the real run.
    std::string sExpected;
};

// Made to cover both ways of choosing and both layouts: dns repeats without attributes and can be
// told apart by position only, port repeats with a name to select by. The first port uses double
// quotes and lines of its own, the second single quotes and one line, so edits have to follow the
// style of the tag they touch.
const char *const kLists = "<c>\n  <net>\n    <dns>1</dns>\n    <dns>2</dns>\n  </net>\n"
                           "  <port name=\"a\" baud=\"1\">\n    <b>x</b>\n  </port>\n"
                           "  <port name='b'><b>y</b></port>\n</c>\n";

// The ids are consecutive so that a new id can equal one that another path selects by. After 3
// becomes 4 and 2 becomes 3, sensor[@id='3'] would name the second element, no longer the third.
const char *const kSensors = "<c>\n  <sensor id=\"1\"/>\n  <sensor id=\"2\"/>\n  <sensor id=\"3\"/>\n</c>\n";

// Compared as whole documents only. Attribute values are escaped for the quotes of their tag:
// q"&<' put into the single-quoted port keeps its double quote and gets &apos; for the single one,
// while '2' goes unchanged into the double-quoted port. Selector values are compared with
// references resolved: 'a&b' matches n="a&amp;b", but 'a&amp;b' matches nothing there, so a third
// u is created with n="a&amp;amp;b".
const CommandCase kCommands[] = {
    {"a position and an attribute selector", kLists, {"/c/net/dns[2]", "9", "/c/port[@name='b']/b", "z"},
     "<c>\n  <net>\n    <dns>1</dns>\n    <dns>9</dns>\n  </net>\n  <port name=\"a\" baud=\"1\">\n    <b>x</b>\n"
     "  </port>\n  <port name='b'><b>z</b></port>\n</c>\n"},
    /* port[@k='y'][2] is the second of the y ones, p[1][@k='x'] the first if it is x. */
    {"selectors apply in order", "<s><p k=\"x\">1</p><p k=\"y\">2</p><p k=\"y\">3</p></s>",
     {"/s/p[@k='y'][2]", "A", "/s/p[1][@k='x']", "B"}, "<s><p k=\"x\">B</p><p k=\"y\">2</p><p k=\"y\">A</p></s>"},
    {"selector values after the document's references", "<c>\n  <u n=\"a&amp;b\">1</u>\n  <u n='x&apos;y'>2</u>\n</c>\n",
     {"/c/u[@n='a&b']", "3", "/c/u[@n=\"x'y\"]", "4", "/c/u[@n='a&amp;b']", "5"},
     "<c>\n  <u n=\"a&amp;b\">3</u>\n  <u n='x&apos;y'>4</u>\n  <u n=\"a&amp;amp;b\">5</u>\n</c>\n"},
    {"attributes set and added in their tag's quotes", kLists,
     {"/c/port[@name='b']/@baud", "q\"&<'", "/c/port[@name='a']/@baud", "'2'"},
     "<c>\n  <net>\n    <dns>1</dns>\n    <dns>2</dns>\n  </net>\n  <port name=\"a\" baud=\"'2'\">\n    <b>x</b>\n"
     "  </port>\n  <port name='b' baud='q\"&amp;&lt;&apos;'><b>y</b></port>\n</c>\n"},
    {"an attribute with references replaced whole", "<c><w v=\"a&amp;b&#65;\" /><e/></c>",
     {"/c/w/@v", "x&y", "/c/e/@n", "1", "/c/e", "t"}, "<c><w v=\"x&amp;y\" /><e n=\"1\">t</e></c>"},
    {"created: the selector's attribute, the next position, an attribute alone", kLists,
     {"/c/port[@name='can0']/b", "5", "/c/net/dns[3]", "3", "/c/ntp/@on", "yes"},
     "<c>\n  <net>\n    <dns>1</dns>\n    <dns>2</dns>\n    <dns>3</dns>\n  </net>\n  <port name=\"a\" baud=\"1\">\n"
     "    <b>x</b>\n  </port>\n  <port name='b'><b>y</b></port>\n  <port name=\"can0\">\n    <b>5</b>\n  </port>\n"
     "  <ntp on=\"yes\"/>\n</c>\n"},
    /* Paths are read in FILE as it is: the second one still names the port. */
    {"an attribute renamed that the paths select by", kLists,
     {"/c/port[@name='b']/@name", "c", "/c/port[@name='b']/b", "z", "/c/port[@name='b']/d", "w"},
     "<c>\n  <net>\n    <dns>1</dns>\n    <dns>2</dns>\n  </net>\n  <port name=\"a\" baud=\"1\">\n    <b>x</b>\n"
     "  </port>\n  <port name='c'><b>z</b><d>w</d></port>\n</c>\n"},
    /* The read-back finds the elements the plan chose by their place, not
     * by the values that the run changes. */
    {"renumber what the paths select by", kSensors, {"/c/sensor[@id='3']/@id", "4", "/c/sensor[@id='2']/@id", "3"},
     "<c>\n  <sensor id=\"1\"/>\n  <sensor id=\"3\"/>\n  <sensor id=\"4\"/>\n</c>\n"},
    {"swap what the paths select by", kSensors, {"/c/sensor[@id='1']/@id", "2", "/c/sensor[@id='2']/@id", "1"},
     "<c>\n  <sensor id=\"2\"/>\n  <sensor id=\"1\"/>\n  <sensor id=\"3\"/>\n</c>\n"},
    {"prefixes declared in scope, on the file's elements or the new ones", "<c xmlns:q=\"urn:q\"><a/></c>",
     {"/c/a/q:z", "1", "/c/a/@q:x", "2", "/c/b[@xmlns:r='urn:r']/r:y", "3", "/c/a/@xml:lang", "en"},
     "<c xmlns:q=\"urn:q\"><a q:x=\"2\" xml:lang=\"en\"><q:z>1</q:z></a><b xmlns:r=\"urn:r\"><r:y>3</r:y></b></c>"},
    {"a new element shared by two paths that select it", "<c/>", {"/c/p[@k='1']/x", "1", "/c/p[@k='1'][1]/y", "2"},
     "<c><p k=\"1\"><x>1</x><y>2</y></p></c>"},
    {"CRLF: selectors and attributes", "<c>\r\n\t<a k=\"1\">x</a>\r\n\t<a k=\"2\">y</a>\r\n</c>\r\n",
     {"/c/a[@k='2']", "z", "/c/a[1]/@m", "on", "/c/a[@k='3']", "w"},
     "<c>\r\n\t<a k=\"1\" m=\"on\">x</a>\r\n\t<a k=\"2\">z</a>\r\n\t<a k=\"3\">w</a>\r\n</c>\r\n"},
    {"a selector's tab and line end, created as references", "<c/>", {"/c/p[@k='a\tb\n']", "1"},
     "<c><p k=\"a&#x9;b&#xA;\">1</p></c>"},
    {"add to lists, after the last of the name", kLists,
     {"--add", "/c/net/dns", "3", "/c/port[@name='a']/b", "v", "/c/port[@name='a']/b", "w", "/c/port[@name='z']", ""},
     "<c>\n  <net>\n    <dns>1</dns>\n    <dns>2</dns>\n    <dns>3</dns>\n  </net>\n  <port name=\"a\" baud=\"1\">\n"
     "    <b>x</b>\n    <b>v</b>\n    <b>w</b>\n  </port>\n  <port name='b'><b>y</b></port>\n  <port name=\"z\"></port>\n"
     "</c>\n"},
    {"add to a list of one, to empty parents, to a missing one",
     "<c>\n  <l>\n    <i>1</i>\n  </l>\n  <e/>\n  <m></m>\n  <a>1</a>\n  <b>2</b>\n</c>\n",
     {"--add", "/c/l/i", "2", "/c/e/i", "1", "/c/m/i", "2", "/c/a", "3", "/c/w/s", "1", "/c/w/s", "2"},
     "<c>\n  <l>\n    <i>1</i>\n    <i>2</i>\n  </l>\n  <e>\n    <i>1</i>\n  </e>\n  <m>\n    <i>2</i>\n  </m>\n"
     "  <a>1</a>\n  <a>3</a>\n  <b>2</b>\n  <w>\n    <s>1</s>\n    <s>2</s>\n  </w>\n</c>\n"},
    {"add inline and in a CRLF file", "<c>\r\n  <s id=\"1\"><n>a</n><t>5</t></s>\r\n  <a>1</a>\r\n</c>\r\n",
     {"--add", "/c/s[@id='1']/n", "b", "/c/a", "2"},
     "<c>\r\n  <s id=\"1\"><n>a</n><n>b</n><t>5</t></s>\r\n  <a>1</a>\r\n  <a>2</a>\r\n</c>\r\n"},
    {"delete lines and an inline element", kLists,
     {"--delete", "/c/net/dns[1]", "/c/port[@name='a']", "/c/port[@name='b']/b"},
     "<c>\n  <net>\n    <dns>2</dns>\n  </net>\n  <port name='b'></port>\n</c>\n"},
    {"delete inside what is deleted, and an attribute", kLists,
     {"--delete", "/c/net", "/c/net/dns[2]", "/c/port[@name='a']/@baud"},
     "<c>\n  <port name=\"a\">\n    <b>x</b>\n  </port>\n  <port name='b'><b>y</b></port>\n</c>\n"},
    /* The port's place moves up with the first one gone: still found. */
    {"delete the attribute the path selects by, and an earlier sibling", kLists,
     {"--delete", "/c/port[@name='b']/@name", "/c/port[@name='a']"},
     "<c>\n  <net>\n    <dns>1</dns>\n    <dns>2</dns>\n  </net>\n  <port><b>y</b></port>\n</c>\n"},
    {"delete in a CRLF file", "<c>\r\n  <s id=\"1\"><n>a</n><t>5</t></s>\r\n  <a>1</a>\r\n</c>\r\n",
     {"--delete", "/c/a", "/c/s[@id='1']/t"}, "<c>\r\n  <s id=\"1\"><n>a</n></s>\r\n</c>\r\n"},
    /* Not alone on its line: the element goes, the line stays. */
    {"delete beside a comment, an attribute on a line of its own",
     "<c>\n  <a>1</a> <!-- x -->\n  <p\n    a=\"1\"\n    b=\"2\"/>\n</c>\n", {"--delete", "/c/a", "/c/p/@a"},
     "<c>\n   <!-- x -->\n  <p\n    b=\"2\"/>\n</c>\n"},
};

// gtest finds this by the type of the parameter, so it has to stand in the same namespace as
// CommandCase.
void PrintTo(const CommandCase &tCase, std::ostream *pOut)
{
    *pOut << tCase.pszName;
}

// Like SetEdit, a fixture without state; the separate type is what ties this test to kCommands.
class SetCommand : public ::testing::TestWithParam<CommandCase> {};

// Uses the same dry and real run as SetEdit but no read-back through the library: the exact bytes
// are the whole check here.
TEST_P(SetCommand, ExactDocument)
{
    const CommandCase &tCase = GetParam();
    TempDir tDir;
    const std::string sFile = tDir / "c.xml";
    WriteFile(sFile, tCase.sDoc);
    // vArgs goes in as it is: CommandLine moves leading options such as --add in front of the file
    // name.
    ExpectRunMakes(sFile, tCase.vArgs, tCase.sDoc, tCase.sExpected);
}

// The prefix Cases is shared with the other suites; the fixture's name keeps the tests apart.
INSTANTIATE_TEST_SUITE_P(Cases, SetCommand, ::testing::ValuesIn(kCommands), CaseName<CommandCase>);

/* Refused (exit 1) or wrong usage (exit 2): the file stays byte for byte. */
struct RefusalCase {
    // Used for the test name and for printing, not compared with anything the tool says.
    const char *pszName;
    // A std::string rather than a literal pointer, as the UTF-16 row holds NUL bytes and gives its
    // length of 10 explicitly.
    std::string sDoc;
    std::vector<std::string> vArgs; /* after FILE; "-" options go before it */
    // 1 when the document or the change is refused, 2 for wrong usage, 3 when a path to delete
    // names nothing. The value also decides how many lines of stderr the test expects.
    int iStatus;
    // Searched for anywhere in stderr. A row that ends it with a line break also pins the end of
    // the message; a row without one leaves the rest open.
    std::string sCause; /* a part of the message */
};

// Here a and n occur twice and b once, so /c/a is ambiguous as a target, /c/n as a parent, and
// /c/b is the plain path that works when nothing else is wrong.
const char *const kDoc = "<c>\n  <a>1</a>\n  <a>2</a>\n  <n><m/></n>\n  <n/>\n  <b>x</b>\n</c>\n";
// Two p share k="1", so that selector is ambiguous, while p[@k='2'] and p[3] are two spellings of
// one element. With three p in the file a new one would be p[4], which is what the refusal of p[5]
// reports. The q has a text and so cannot take a child.
const char *const kKeyed = "<c>\n  <p k=\"1\"><v>a</v></p>\n  <p k=\"1\"><v>b</v></p>\n  <p k=\"2\"/>\n  <q>8080</q>\n</c>\n";
// The declarations make a reader see other values than those written: y is a list of tokens, so "a
// b" reads as "a b" with one space, and x has a default, so it still reads as d once its attribute
// is removed.
const char *const kDeclared = "<!DOCTYPE c [<!ATTLIST a x CDATA \"d\" y NMTOKENS #IMPLIED>]><c><a x=\"1\"/></c>";

// Positions in path errors count from 1: in /c//b the second slash of the pair is character 4,
// where a name should start, and in /c/b/, five characters long, the error is at 6, just past the
// end. The overlong path is 3 + 1022 = 1025 bytes, one above the limit. A control byte in a
// selector is a usage error where the selector could create an attribute, but with --delete it
// simply matches nothing and gives 3.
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
    /* A child after a parent's own text would hide it: the parent would
     * read as the space before its end tag. */
    {"child under a value", "<c>\n  <port>8080</port>\n</c>\n", {"/c/port/value", "1"}, 1,
     "c.xml: cannot create /c/port/value: /c/port has a text of its own\n"},
    {"sibling in mixed content", "<c>text<a>1</a></c>", {"/c/b", "2"}, 1,
     "cannot create /c/b: /c has a text of its own\n"},
    {"text from a reference", "<c><a>&#65;</a></c>", {"/c/a/b", "2"}, 1, "/c/a has a text of its own\n"},
    /* Paths with selectors or an attribute name one element, or none. */
    {"a selector names several", kKeyed, {"/c/p[@k='1']/v", "1"}, 1, "c.xml: /c/p[@k='1']/v names more than one element\n"},
    {"an attribute of several", kKeyed, {"/c/p[@k='1']/@k", "1"}, 1, "/c/p[@k='1']/@k names more than one element\n"},
    {"created under several", kKeyed, {"/c/p[@k='1']/w", "1"}, 1,
     "cannot create /c/p[@k='1']/w: /c/p[@k='1'] names more than one element\n"},
    {"a position past the next", kKeyed, {"/c/p[5]", "1"}, 1, "cannot create /c/p[5]: a new p would be [4]\n"},
    {"a position under a new element", kKeyed, {"/c/n/r[2]", "1"}, 1, "cannot create /c/n/r[2]: a new r would be [1]\n"},
    /* Each [N] counts what the selectors before it left: p[2][2] names nothing. */
    {"positions applied in order", "<c><p/></c>", {"/c/p[2][2]", "1"}, 1, "cannot create /c/p[2][2]: a new p would be [1]\n"},
    /* The run's own new p comes first: p[1] is not another one. */
    {"a position among the run's new siblings", "<c/>", {"/c/p[@k='1']/x", "1", "/c/p[1]/y", "2"}, 1,
     "cannot create /c/p[1]/y: a new p would be [2]\n"},
    {"two values of one attribute", kKeyed, {"/c/n[@a='1'][@a='2']", "1"}, 1,
     "cannot create /c/n[@a='1'][@a='2']: two values for the attribute a\n"},
    {"the root's selector", kKeyed, {"/c[2]/x", "1"}, 1, "c.xml: /c[2]/x: the root element is not /c[2]\n"},
    {"two values for one attribute by two paths", "<c><port name=\"a\"/></c>",
     {"/c/port[1]/@name", "X", "/c/port[@name='a']/@name", "Y"}, 1,
     "c.xml: /c/port[@name='a']/@name and /c/port[1]/@name set one attribute to two values\n"},
    /* A created name must be one that namespace-aware readers take. */
    {"a created element's prefix not declared", kKeyed, {"/c/q:z", "1"}, 1,
     "c.xml: cannot create /c/q:z: the prefix of q:z is not declared\n"},
    {"a created attribute's prefix not declared", kKeyed, {"/c/q/@q:x", "1"}, 1,
     "c.xml: cannot create /c/q/@q:x: the prefix of q:x is not declared\n"},
    {"a created name with a colon first", kKeyed, {"/c/:x", "1"}, 1,
     "c.xml: cannot create /c/:x: :x is not a name that XML namespaces allow\n"},
    {"a created attribute with a colon last", kKeyed, {"/c/q/@x:", "1"}, 1,
     "c.xml: cannot create /c/q/@x:: x: is not a name that XML namespaces allow\n"},
    {"a created name with two colons", kKeyed, {"/c/n/a:b:c", "1"}, 1,
     "c.xml: cannot create /c/n/a:b:c: a:b:c is not a name that XML namespaces allow\n"},

    {"a text and a child, by two spellings", kKeyed, {"/c/p[@k='2']", "1", "/c/p[3]/b", "2"}, 1,
     "/c/p[@k='2'] cannot have a text and the child /c/p[3]/b\n"},
    {"add under several", kKeyed, {"--add", "/c/p[@k='1']/v", "1"}, 1,
     "cannot create /c/p[@k='1']/v: /c/p[@k='1'] names more than one element\n"},
    {"add under a value", kKeyed, {"--add", "/c/q/v", "1"}, 1, "cannot create /c/q/v: /c/q has a text of its own\n"},
    {"delete several", kKeyed, {"--delete", "/c/p[@k='1']"}, 1, "c.xml: /c/p[@k='1'] names more than one element\n"},
    {"delete a plain path that occurs twice", kKeyed, {"--delete", "/c/p/v"}, 1, "c.xml: /c/p/v occurs more than once\n"},
    {"delete a missing element", kKeyed, {"--delete", "/c/p[@k='2']", "/c/x"}, 3, "c.xml: /c/x: no such element\n"},
    {"delete a missing attribute", kKeyed, {"--delete", "/c/p[@k='2']/@x"}, 3, "c.xml: /c/p[@k='2']/@x: no such attribute\n"},
    {"delete an attribute of a missing element", kKeyed, {"--delete", "/c/p[@k='9']/@k"}, 3,
     "c.xml: /c/p[@k='9']/@k: no such element\n"},
    {"delete: a refusal before an absence", kKeyed, {"--delete", "/c/x", "/c/p[@k='1']"}, 1,
     "/c/p[@k='1'] names more than one element\n"},
    /* The second pass reads the new version as the library does. */
    {"an attribute its declaration normalises", kDeclared, {"/c/a/@y", "a  b"}, 1, "c.xml: /c/a/@y would not read back as set\n"},
    {"an attribute its declaration defaults", kDeclared, {"--delete", "/c/a/@x"}, 1, "c.xml: /c/a/@x would not be deleted\n"},
    {"no arguments but FILE", kDoc, {}, 2, "c.xml: no PATH VALUE after FILE\n"},
    {"no value", kDoc, {"/c/b"}, 2, "tavrelonix-set: /c/b: no VALUE after PATH\n"},
    {"pairs unpaired", kDoc, {"/c/b", "1", "/c/a"}, 2, "tavrelonix-set: /c/a: no VALUE after PATH\n"},
    {"relative path", kDoc, {"c/b", "1"}, 2, "tavrelonix-set: c/b: not an element path: expected a / at character 1\n"},
    {"empty step", kDoc, {"/c//b", "1"}, 2,
     "tavrelonix-set: /c//b: not an element path: expected an element name at character 4\n"},
    {"trailing slash", kDoc, {"/c/b/", "1"}, 2,
     "tavrelonix-set: /c/b/: not an element path: expected an element name at character 6\n"},
    {"a position from 0", kDoc, {"/c/a[0]", "1"}, 2,
     "tavrelonix-set: /c/a[0]: not an element path: expected a position from 1 at character 6\n"},
    {"an unquoted value", kDoc, {"/c/a[@x=1]", "1"}, 2, "/c/a[@x=1]: not an element path: expected the value in quotes at character 9\n"},
    {"add the root", kDoc, {"--add", "/c", "1"}, 2, "tavrelonix-set: /c: the root element cannot be added or deleted\n"},
    {"delete the root", kDoc, {"--delete", "/c"}, 2, "tavrelonix-set: /c: the root element cannot be added or deleted\n"},
    {"add at a position", kDoc, {"--add", "/c/a[1]", "1"}, 2,
     "tavrelonix-set: /c/a[1]: --add appends an element: its last step takes no [N] and is no attribute\n"},
    {"add an attribute", kDoc, {"--add", "/c/a/@x", "1"}, 2, "/c/a/@x: --add appends an element"},
    {"add and delete", kDoc, {"--add", "--delete", "/c/a", "1"}, 2, "tavrelonix-set: --add, --delete and --reset do not go together\n"},
    {"delete without a path", kDoc, {"--delete"}, 2, "c.xml: no PATH after FILE\n"},
    {"add without a value", kDoc, {"--add", "/c/a"}, 2, "tavrelonix-set: /c/a: no VALUE after PATH\n"},
    {"path too long", kDoc, {"/c/" + std::string(1022, 'b'), "1"}, 2,
     "tavrelonix-set: /c/" + std::string(1022, 'b') + ": path longer than 1024 bytes\n"},
    {"control byte", kDoc, {"/c/b", "a\tb"}, 2, "the value for /c/b holds a control character\n"},
    {"line break", kDoc, {"/c/b", "a\nb"}, 2, "the value for /c/b holds a control character\n"},
    {"invalid UTF-8", kDoc, {"/c/b", "a\xC3("}, 2, "the value for /c/b is not valid UTF-8\n"},
    {"overlong UTF-8", kDoc, {"/c/b", "\xC0\xAF"}, 2, "is not valid UTF-8\n"},
    {"not an XML character", kDoc, {"/c/b", "\xEF\xBF\xBF"}, 2, "holds a character that XML does not allow\n"},
    {"1025 bytes", kDoc, {"/c/b", std::string(1025, 'x')}, 2, "the value for /c/b is longer than 1024 bytes\n"},
    /* A selector's value becomes a new element's attribute: checked as VALUE is. */
    {"a selector's control byte", kDoc, {"/c/p[@k='\x01']", "1"}, 2,
     "tavrelonix-set: a selector's value in /c/p[@k='\x01'] is not valid UTF-8 or holds a character that XML does not "
     "allow\n"},
    {"a selector's invalid UTF-8", kDoc, {"/c/a", "1", "/c/p[@j='x'][@k='\xFF']/v", "1"}, 2,
     "a selector's value in /c/p[@j='x'][@k='\xFF']/v is not valid UTF-8"},
    {"a selector's non-character, added", kDoc, {"--add", "/c/p[@k='\xEF\xBF\xBE']", "1"}, 2,
     "a selector's value in /c/p[@k='\xEF\xBF\xBE'] is not valid UTF-8"},
    {"a selector's control byte, deleted: not there", kDoc, {"--delete", "/c/a[@k='\x01']"}, 3,
     "c.xml: /c/a[@k='\x01']: no such element\n"},
    {"unknown option", kDoc, {"-x", "/c/b", "1"}, 2, "tavrelonix-set: -x: unknown option\n"},
    {"unknown long option", kDoc, {"--port", "/c/b", "1"}, 2, "tavrelonix-set: --port: unknown option\n"},
    {"wait without seconds", kDoc, {"-w", "soon", "/c/b", "1"}, 2,
     "tavrelonix-set: soon: not a number of seconds for -w\n"},
    {"help with arguments", kDoc, {"--help", "/c/b", "1"}, 2, "tavrelonix-set: --help: takes no other argument\n"},
};

// Found by gtest through the parameter's type, like the two above; without it a failing case would
// be shown as a dump of the struct.
void PrintTo(const RefusalCase &tCase, std::ostream *pOut)
{
    *pOut << tCase.pszName;
}

// A fixture without state, tied to kRefusals below.
class SetRefusal : public ::testing::TestWithParam<RefusalCase> {};

// One run per row, followed by four questions: the right status, the right message in the right
// number of lines, nothing on stdout, and a directory that looks as if the tool had not been run.
TEST_P(SetRefusal, FileByteIdentical)
{
    const RefusalCase &tCase = GetParam();
    TempDir tDir;
    const std::string sFile = tDir / "c.xml";
    WriteFile(sFile, tCase.sDoc);
    struct stat tBefore;
    // Taken before the run, so that a file replaced by an identical copy can be told from one left
    // alone.
    ASSERT_EQ(0, stat(sFile.c_str(), &tBefore));

    // Also builds the usage errors about options: a row starting with -x or --port gets it in
    // front of FILE, where options are read.
    const std::vector<std::string> vArgs = CommandLine(sFile, tCase.vArgs);
    const RunResult tRun = RunSet(vArgs);
    EXPECT_EQ(tCase.iStatus, tRun.iStatus);
    // npos means the cause was not found; stderr is then printed in full to show what the tool
    // said instead.
    EXPECT_NE(std::string::npos, tRun.sErr.find(tCase.sCause)) << tRun.sErr;
    // A usage error prints one line with the cause plus the three lines of kUsage, four in all. A
    // refusal prints its one line alone, so scripts can log it as it is.
    if (tCase.iStatus == 2) {
        /* What was wrong, then the usage lines. */
        EXPECT_EQ(4, std::count(tRun.sErr.begin(), tRun.sErr.end(), '\n')) << tRun.sErr;
        // The position of kUsage must equal the total length less its own, so nothing may follow
        // it. If it is absent, find gives npos and the comparison fails too.
        EXPECT_EQ(tRun.sErr.size() - strlen(kUsage), tRun.sErr.find(kUsage)) << tRun.sErr;
    } else {
        EXPECT_EQ(1, std::count(tRun.sErr.begin(), tRun.sErr.end(), '\n')) << tRun.sErr;
    }
    EXPECT_EQ("", tRun.sOut);
    // Compares std::string with std::string, so the row with NUL bytes is checked to its full
    // length.
    EXPECT_EQ(tCase.sDoc, ReadFile(sFile));
    struct stat tAfter;
    ASSERT_EQ(0, stat(sFile.c_str(), &tAfter));
    EXPECT_EQ(tBefore.st_ino, tAfter.st_ino) << "replaced by a copy";
    EXPECT_TRUE(SetTempFiles(tDir.Path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, SetRefusal, ::testing::ValuesIn(kRefusals), CaseName<RefusalCase>);

// Calls that end before any edit, then one edit with awkward names. No row of the tables fits
// them, as CommandLine puts an existing file into every command.
TEST(SetTool, HelpVersionAndFileErrors)
{
    TempDir tDir;
    RunResult tRun = RunSet({"--help"});
    EXPECT_EQ(0, tRun.iStatus);
    // Position 0 means that the help starts with this line. It is worded differently from kUsage,
    // which belongs to usage errors, so the two have to be kept up to date separately.
    EXPECT_EQ(0u, tRun.sOut.find("usage: tavrelonix-set [OPTION]... FILE PATH VALUE [PATH VALUE]...\n"));
    for (const char *pszOption : {"--dry-run", "--add FILE PATH VALUE", "--delete FILE PATH..."}) {
        EXPECT_NE(std::string::npos, tRun.sOut.find(pszOption)) << pszOption;
    }
    EXPECT_EQ("", tRun.sErr);
    tRun = RunSet({"--version"});
    EXPECT_EQ(0, tRun.iStatus);
    // The second line has to equal tavrelonix_rcsid as this test program has it, so the tool and
    // the tests must be built from the same version.
    EXPECT_EQ(std::string("tavrelonix-set (tavrelonix) " TAVRELONIX_VERSION "\n") + tavrelonix_rcsid + "\n", tRun.sOut);
    // No arguments at all counts as wrong usage, not as a request for help.
    tRun = RunSet({});
    EXPECT_EQ(2, tRun.iStatus);

    const std::string sMissing = tDir / "missing.xml";
    tRun = RunSet({sMissing, "/c/a", "1"});
    EXPECT_EQ(1, tRun.iStatus);
    EXPECT_EQ("tavrelonix-set: " + sMissing + ": No such file or directory\n", tRun.sErr);
    // access succeeds if the file exists, so a result other than 0 is the wanted one: a missing
    // FILE is an error and is not made from the path and value.
    EXPECT_NE(0, access(sMissing.c_str(), F_OK)) << "a missing file was created";
    // A directory can be opened for reading like a file, so it gets a refusal of its own instead
    // of a failing read.
    tRun = RunSet({tDir.Path(), "/c/a", "1"});
    EXPECT_EQ(1, tRun.iStatus);
    EXPECT_EQ("tavrelonix-set: " + tDir.Path() + ": not a regular file\n", tRun.sErr);

    /* A value that looks like an option, and names printed, never formats. */
    const std::string sOdd = tDir / "%s%n.xml";
    WriteFile(sOdd, "<c><a>1</a></c>");
    // The -- ends the options. Then -5 is taken as a VALUE, and /c/b, which is not in the
    // document, is created with the text %s%n as it stands.
    tRun = RunSet({"--", sOdd, "/c/a", "-5", "/c/b", "%s%n"});
    EXPECT_EQ(0, tRun.iStatus) << tRun.sErr;
    EXPECT_EQ("<c><a>-5</a><b>%s%n</b></c>", ReadFile(sOdd));
    // The file's name holds %s%n and must come out unchanged in the message, which would not
    // happen if it were used as a format string.
    tRun = RunSet({sOdd, "/d", "1"});
    EXPECT_EQ(1, tRun.iStatus);
    EXPECT_EQ("tavrelonix-set: " + sOdd + ": /d: the root element is c\n", tRun.sErr);
}

// One run through a symbolic link has to get several things right at once: the target is replaced
// and not the link, mode and owner carry over to the new file, and the leftovers beside the target
// are cleared away without touching a file of a similar name.
TEST(SetTool, KeepsModeOwnerAndLinkAndRemovesStaleTemporaries)
{
    TempDir tDir;
    ASSERT_EQ(0, mkdir((tDir / "etc").c_str(), 0755));
    const std::string sTarget = tDir / "etc/device.xml";
    const std::string sLink = tDir / "device.xml";
    WriteFile(sTarget, "<c><a>1</a></c>\n");
    // 0640 differs from the mode that a newly made private file usually gets, so a mode that was
    // not carried over shows.
    ASSERT_EQ(0, chmod(sTarget.c_str(), 0640));
    // Only root may give a file to another owner, so the owner is set and checked only then; the
    // rest of the test holds for other users too.
    const bool bRoot = geteuid() == 0;
    if (bRoot) {
        ASSERT_EQ(0, chown(sTarget.c_str(), 1234, 5678));
    }
    // The link's target is relative and in another directory. It is resolved from where the link
    // lies, so the tool has to work in etc, not in the directory named on its command line.
    ASSERT_EQ(0, symlink("etc/device.xml", sLink.c_str()));
    /* Left by a run that was killed, and a name that only looks alike. */
    WriteFile(tDir / "etc/.device.xml.tvxset-AbC123", "<half");
    // Differs from the stale name in its ending alone: four characters after the last dash where
    // AbC123 has six. The clean-up has to look at that ending, not just at the common start.
    WriteFile(tDir / "etc/.device.xml.tvxset-kept", "other");

    const RunResult tRun = RunSet({sLink, "/c/a", "2"});
    EXPECT_EQ(0, tRun.iStatus) << tRun.sErr;
    EXPECT_EQ("<c><a>2</a></c>\n", ReadFile(sTarget));
    struct stat tStat;
    // lstat looks at the link itself. The stat further down follows it in effect, as it is given
    // the target's own path.
    ASSERT_EQ(0, lstat(sLink.c_str(), &tStat));
    EXPECT_TRUE(S_ISLNK(tStat.st_mode)) << "the link was replaced";
    ASSERT_EQ(0, stat(sTarget.c_str(), &tStat));
    // The mask drops the file type bits that st_mode also holds and keeps the permissions with the
    // set-id and sticky bits.
    EXPECT_EQ(0640u, tStat.st_mode & 07777);
    if (bRoot) {
        EXPECT_EQ(1234u, tStat.st_uid);
        EXPECT_EQ(5678u, tStat.st_gid);
    }
    EXPECT_NE(0, access((tDir / "etc/.device.xml.tvxset-AbC123").c_str(), F_OK)) << "stale temporary file kept";
    EXPECT_EQ("other", ReadFile(tDir / "etc/.device.xml.tvxset-kept"));
    // Looks in the directory of the link. The temporary file belongs in etc beside the target,
    // since a rename works only within one file system.
    EXPECT_TRUE(SetTempFiles(tDir.Path()).empty());
}

/* Holds flock(LOCK_EX) on a file of its own open file description. */
class LockHolder {
public:
    // O_CLOEXEC matters here. A flock lock belongs to the open file description and lasts until
    // its last descriptor is closed, so a spawned tool that inherited this one would keep alive
    // the very lock it waits for.
    explicit LockHolder(const std::string &sFile) : m_iFd(open(sFile.c_str(), O_RDONLY | O_CLOEXEC))
    {
        // Blocks until the lock is free, so when the constructor returns the lock is held. A
        // failed open leaves -1, which flock rejects and this check reports.
        EXPECT_EQ(0, flock(m_iFd, LOCK_EX));
    }
    // Covers a test that leaves its scope early; after an explicit Release it does nothing.
    ~LockHolder() { Release(); }
    void Release()
    {
        // Can be called more than once. Setting -1 after the close keeps the destructor from
        // closing a descriptor number that has been given to something else in the meantime.
        if (m_iFd >= 0) {
            close(m_iFd);
            m_iFd = -1;
        }
    }

private:
    // -1 when nothing is held.
    int m_iFd;
};

// Two halves on one file: with -w the tool gives up while the lock is held, and without it the
// tool waits until the lock is released and then makes its change.
TEST(SetTool, WaitsForTheLockOrGivesUp)
{
    TempDir tDir;
    const std::string sFile = tDir / "c.xml";
    WriteFile(sFile, "<c><a>1</a></c>");
    {
        LockHolder tLock(sFile);
        // The holder keeps the lock for the whole inner scope, so the run cannot get it and has to
        // end by its own limit. The message repeats the limit as 0.2.
        const RunResult tRun = RunSet({"-w", "0.2", sFile, "/c/a", "2"});
        EXPECT_EQ(1, tRun.iStatus);
        EXPECT_EQ("tavrelonix-set: " + sFile + ": locked by another process, gave up after 0.2 seconds\n", tRun.sErr);
        EXPECT_EQ("<c><a>1</a></c>", ReadFile(sFile));
    }
    LockHolder tLock(sFile);
    // Spawned rather than run: the test has to go on and release the lock while the tool waits,
    // and a call that waited for the end of the tool would not return.
    const pid_t iPid = tvx::Spawn(kSet, {sFile, "/c/a", "3"});
    // Gives the tool half a second to start and reach the lock. On a slow machine a shorter time
    // would let the next check pass without the tool having tried.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(tvx::Ended(iPid)) << "did not wait for the lock";
    EXPECT_EQ("<c><a>1</a></c>", ReadFile(sFile));
    // Closing the descriptor gives up the lock; the waiting run goes on from there, and the value
    // 3 shows that it made its change after the wait.
    tLock.Release();
    EXPECT_EQ(0, tvx::Wait(iPid));
    EXPECT_EQ("<c><a>3</a></c>", ReadFile(sFile));
}

/* A file system that refuses: exit 1, the file as it was, nothing left. */
void ExpectFailsCleanly(const std::string &sDir, const char *pszCause)
{
    // Needs a c.xml in sDir with an element /c/a that can be set; the caller has already made the
    // file system refuse.
    const std::string sFile = sDir + "/c.xml";
    const std::string sBefore = ReadFile(sFile);
    // 1000 bytes stay within the limit of 1024 for a value, so the run gets past the checks of its
    // arguments, and the value differs from what is there, so a new version has to be written.
    const RunResult tRun = RunSet({sFile, "/c/a", std::string(1000, 'v')});
    EXPECT_EQ(1, tRun.iStatus);
    EXPECT_NE(std::string::npos, tRun.sErr.find(pszCause)) << tRun.sErr;
    EXPECT_EQ(sBefore, ReadFile(sFile));
    EXPECT_TRUE(SetTempFiles(sDir).empty());
}

// The mount has to go through a fixed order: write c.xml while there is room, fill the rest, close
// the filler, run the tool, unmount.
TEST(SetTool, NoSpaceLeft)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    }
    TempDir tDir;
    const std::string sMount = tDir / "full";
    ASSERT_EQ(0, mkdir(sMount.c_str(), 0755));
    // A file system of 64 KiB of its own: it fills up within a few writes and leaves the machine's
    // other file systems alone.
    if (mount("tavrelonix-test", sMount.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    }
    WriteFile(sMount + "/c.xml", "<c><a>1</a></c>");
    /* Fill what is left. */
    const int iFd = open((sMount + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string sBlock(4096, 'f');
    // Whole blocks until a write fails for lack of space. A last write may be partial; that still
    // counts as progress, and the next one then fails.
    while (write(iFd, sBlock.data(), sBlock.size()) > 0) {
    }
    // Single bytes take up what is left where a whole block no longer fits, so that not even a
    // short new version finds room.
    while (write(iFd, sBlock.data(), 1) > 0) {
    }
    // Must be closed before the unmount below, which fails while a file on the mount is open.
    close(iFd);
    ExpectFailsCleanly(sMount, "cannot write the new version of");
    // Has to happen before tDir goes out of scope, as a directory that something is mounted on
    // cannot be removed.
    EXPECT_EQ(0, umount(sMount.c_str()));
}

// Here no temporary file can be made at all, so the run has to stop one step earlier than in
// NoSpaceLeft, with another message.
TEST(SetTool, ReadOnlyDirectory)
{
    TempDir tDir;
    const std::string sSub = tDir / "ro";
    ASSERT_EQ(0, mkdir(sSub.c_str(), 0755));
    WriteFile(sSub + "/c.xml", "<c><a>1</a></c>");
    // Permission bits do not stop root, so chmod would have no effect on it. The directory is
    // bound onto itself to become a mount of its own, and only that mount is then made read-only.
    if (geteuid() == 0) {
        /* Root writes into any directory: make the file system read-only. */
        if (mount(sSub.c_str(), sSub.c_str(), "none", MS_BIND, nullptr) != 0) {
            GTEST_SKIP() << "cannot bind-mount here: " << strerror(errno);
        }
        if (mount(sSub.c_str(), sSub.c_str(), "none", MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            // The first mount did succeed, so it has to be undone before the test is skipped.
            umount(sSub.c_str());
            GTEST_SKIP() << "cannot remount read-only here: " << strerror(errno);
        }
        ExpectFailsCleanly(sSub, "cannot create a temporary file in");
        EXPECT_EQ(0, umount(sSub.c_str()));
    } else {
        // 0555 still lets the tool enter the directory and read c.xml, but creating a name in it
        // needs write permission.
        ASSERT_EQ(0, chmod(sSub.c_str(), 0555));
        ExpectFailsCleanly(sSub, "cannot create a temporary file in");
    }
}

/* A document of some size, so that a run takes long enough to be hit. */
std::string BigDocument(int iValue)
{
    // The same number gives the same bytes each time. That lets the caller recognise a whole
    // version by comparing it with BigDocument(n), where a cut or mixed file would equal neither
    // of the two it expects.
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
    // Each round starts a run that sets the value to the round's number i, kills it after a random
    // delay and looks at what is left: the file must equal either BigDocument(iOld) or
    // BigDocument(i).
    TempDir tDir;
    const std::string sFile = tDir / "c.xml";
    WriteFile(sFile, BigDocument(0));
    const auto tStart = std::chrono::steady_clock::now();
    // A run to take the time of. The value is 0 already, so the file stays BigDocument(0), which
    // is what iOld starts from.
    ASSERT_EQ(0, tvx::Wait(tvx::Spawn(kSet, {sFile, "/config/value", "0"})));
    const long lRunMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - tStart).count();

    // The seed is fixed, so the generator gives the same sequence in each run of the test; the
    // delays still depend on the measured time.
    std::mt19937 tRandom(20181231);
    /* Kills up to a quarter past the run's time; a loaded machine slows the
     * runs, so the range widens while no kill came late enough (or narrows
     * while none came early enough) to see both outcomes. */
    long lMaxDelay = lRunMicros + lRunMicros / 4;
    // The number in the file before the round. It moves on only when a run has replaced the file,
    // so it can lag several rounds behind i.
    int iOld = 0;
    int aiOutcome[2] = {0, 0}; /* old kept, new in place */
    // 240 rounds in any case, then up to 960 for as long as one of the two outcomes has not been
    // seen.
    for (int i = 1; i <= 240 || (i <= 960 && (aiOutcome[0] == 0 || aiOutcome[1] == 0)); i++) {
        // Adjusts every 40 rounds. With a measured run of 1000 microseconds the range starts at
        // 1250; if no new version has been seen by round 40 it becomes 2500, by round 80 it
        // becomes 5000.
        if (i % 40 == 0 && aiOutcome[1] == 0) {
            lMaxDelay *= 2;
        } else if (i % 40 == 0 && aiOutcome[0] == 0) {
            // The + 1 keeps the range above zero however often it is halved.
            lMaxDelay = lMaxDelay / 2 + 1;
        }
        // Made anew in each round because lMaxDelay may have changed.
        std::uniform_int_distribution<long> tDelay(0, lMaxDelay);
        // Odd rounds use SIGKILL, those divisible by 4 SIGTERM and the other even ones SIGINT, so
        // half of the kills cannot be handled by the tool.
        const int iSignal = i % 4 == 0 ? SIGTERM : i % 4 == 2 ? SIGINT : SIGKILL;
        if (iSignal != SIGKILL) {
            /* Start clean, so that what is found after belongs to this run. */
            ASSERT_EQ(0, tvx::Wait(tvx::Spawn(kSet, {sFile, "/config/value", std::to_string(iOld)})));
            ASSERT_TRUE(SetTempFiles(tDir.Path()).empty());
        }
        // i has not been used before, so the new version differs from the old one and from
        // whatever a leftover temporary file holds.
        const pid_t iPid = tvx::Spawn(kSet, {sFile, "/config/value", std::to_string(i)});
        std::this_thread::sleep_for(std::chrono::microseconds(tDelay(tRandom)));
        // The run may be over by now. That does no harm: it has not been waited for, so its
        // process id has not passed to another process.
        kill(iPid, iSignal);
        const int iStatus = tvx::Wait(iPid);
        // Either the run finished before the signal took effect, or the signal ended it: 130 for
        // SIGINT, 143 for SIGTERM, 137 for SIGKILL.
        EXPECT_TRUE(iStatus == 0 || iStatus == 128 + iSignal) << "status " << iStatus;

        const std::string sNow = ReadFile(sFile);
        const bool bNew = sNow == BigDocument(i);
        ASSERT_TRUE(bNew || sNow == BigDocument(iOld)) << "run " << i << " left:\n" << sNow.substr(0, 200);
        /* A signal that can be held never ends a run that replaced FILE. */
        if (iSignal != SIGKILL) {
            // Status 0 and a new version have to go together. SIGKILL is left out because it can
            // strike between the rename and the exit, which leaves the new version with status
            // 137.
            EXPECT_EQ(bNew, iStatus == 0) << "run " << i << ": status " << iStatus;
        }
        // The bool is the index: 0 counts a kept file, 1 a replaced one.
        aiOutcome[bNew]++;
        if (bNew) {
            iOld = i;
        }
        if (iSignal != SIGKILL) {
            // Holds for this run alone, as the clean start above removed whatever an earlier
            // SIGKILL had left.
            EXPECT_TRUE(SetTempFiles(tDir.Path()).empty()) << "run " << i << " ended by signal " << iSignal;
        }
    }
    // A table with nothing but its end mark stores no values; the call is made for its result,
    // that the library can read the file through.
    const CfgParserEntry atNone[] = {{nullptr, 0, 0, nullptr, nullptr}};
    EXPECT_EQ(0, Tavrelonix_ReadAll(sFile.c_str(), atNone));
    // A last run that is not killed clears what the SIGKILL rounds may have left; done is not a
    // value of any round, so this is a real change.
    ASSERT_EQ(0, tvx::Wait(tvx::Spawn(kSet, {sFile, "/config/value", "done"})));
    EXPECT_TRUE(SetTempFiles(tDir.Path()).empty()) << "stale temporary files not removed";
    /* Both outcomes occurred, or the kills did not land inside the runs. */
    RecordProperty("kept", aiOutcome[0]);
    RecordProperty("replaced", aiOutcome[1]);
    EXPECT_GT(aiOutcome[0], 0);
    EXPECT_GT(aiOutcome[1], 0);
}

/* A document of some megabytes, that takes a while to write and read back,
 * written to sFile in pieces (so that the test never holds it whole). */
void WriteLargeDocument(const std::string &sFile, size_t uiBytes)
{
    // The result is a little larger than uiBytes: the loop stops with the first line that reaches
    // the size, and the value element and the end tag follow. Callers set /config/value, which
    // occurs once, at the end.
    FILE *ptFile = fopen(sFile.c_str(), "wb");
    ASSERT_NE(nullptr, ptFile);
    // 9 is the length of the line just written, its line break included.
    size_t uiWritten = fputs("<config>\n", ptFile) >= 0 ? 9 : 0;
    for (int i = 0; uiWritten < uiBytes; i++) {
        // The element names repeat after 1000 lines while the numbers in the text go on, so names
        // such as m7 occur many times in a large file.
        const std::string sLine = "  <m" + std::to_string(i % 1000) + ">module " + std::to_string(i) + "</m" +
                                  std::to_string(i % 1000) + ">\n";
        fwrite(sLine.data(), 1, sLine.size(), ptFile);
        uiWritten += sLine.size();
    }
    fputs("  <value>0</value>\n</config>\n", ptFile);
    fclose(ptFile);
}

/* A run of tavrelonix-set caught while its temporary file exists. */
struct Caught {
    // 0 or more means that the caller owns a running process and has to signal it and wait for it;
    // -1 means that the run is over and iStatus holds its result.
    pid_t iPid = -1;    /* still running, its temporary file seen */
    int iStatus = -1;   /* or over before it was seen */
};

// sDir must hold no temporary file when this is called, as one from an earlier run would be taken
// for the new run's.
Caught StartUntilTemporary(const std::vector<std::string> &asArgs, const std::string &sDir,
                           const std::vector<TvxLaunchLimit> &atLimits = {})
{
    Caught tCaught;
    const pid_t iPid = tvx::Spawn(kSet, asArgs, -1, -1, atLimits);
    // Polls without a pause on purpose: the temporary file exists for a short time, and a sleep
    // could miss it.
    for (;;) {
        if (!SetTempFiles(sDir).empty()) {
            tCaught.iPid = iPid;
            return tCaught;
        }
        // Looked at after the directory, so a run still at work goes round again. When it has
        // ended, iPid stays -1 and its status is already filled in.
        if (tvx::Ended(iPid, &tCaught.iStatus)) {
            return tCaught;
        }
    }
}

/* Every signal whose default ends the process, sent while the new version
 * is written or read back, removes the temporary file and leaves FILE as
 * it was; the run dies of it. */
TEST(SetTool, SignalsWhileTheTemporaryFileExists)
{
    TempDir tDir;
    const std::string sFile = tDir / "c.xml";
    // 4 MiB, or 1 MiB where few runs are wanted: large enough that writing and reading back leaves
    // time to send a signal in between.
    WriteLargeDocument(sFile, tvx::FewRuns() ? 1 << 20 : 4 << 20);
    // Kept to restore the file before each try and to compare it afterwards.
    const std::string sOld = ReadFile(sFile);
    const int aiSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXFSZ, SIGVTALRM};
    /* SIGQUIT and SIGXFSZ would dump a core: the runs get no room for one. */
    const std::vector<TvxLaunchLimit> atNoCore = {tvx::Limit(RLIMIT_CORE, 0)};
    for (const int iSignal : aiSignals) {
        SCOPED_TRACE(strsignal(iSignal));
        bool bCaught = false;
        // Catching a run is a matter of timing, so each signal gets up to 20 tries and the first
        // one caught in time ends the loop.
        for (int iTry = 0; iTry < 20 && !bCaught; iTry++) {
            // Restores the starting point, as a try that came too late has set the value to 1 and
            // a further run would then have nothing to change.
            WriteFile(sFile, sOld);
            const Caught tRun = StartUntilTemporary({sFile, "/config/value", "1"}, tDir.Path(), atNoCore);
            // Over before its temporary file was seen: the run must have succeeded, and the try
            // does not count.
            if (tRun.iPid < 0) {
                EXPECT_EQ(0, tRun.iStatus);
                continue;
            }
            kill(tRun.iPid, iSignal);
            const int iStatus = tvx::Wait(tRun.iPid);
            /* Too late: held from just before the rename, the run replaced FILE. */
            if (iStatus == 0) {
                continue;
            }
            bCaught = true;
            EXPECT_EQ(128 + iSignal, iStatus);
            // Compares inside EXPECT_TRUE so that a failure does not print two documents of
            // megabytes.
            EXPECT_TRUE(ReadFile(sFile) == sOld) << "FILE changed";
            EXPECT_TRUE(SetTempFiles(tDir.Path()).empty()) << "the temporary file was left";
        }
        // Fails when all 20 tries were too early or too late: without this the signal would pass
        // untested.
        EXPECT_TRUE(bCaught) << "never caught a run while its temporary file existed";
    }
}

/* Temporary files are FILE's own by its whole name, however long: a run on
 * one long name leaves the temporary file of another that shares its first
 * 240 bytes, and a name of 255 bytes works. */
TEST(SetTool, TemporaryFilesOfLongNames)
{
    // The names of A and B have 246 bytes. A temporary name made like .device.xml.tvxset-AbC123
    // adds 15, which gives 261 and does not fit into 255, so the tool has to shorten the name and
    // still keep the two files apart.
    TempDir tDir;
    const std::string sA = tDir / (std::string(240, 'n') + "-a.xml");
    const std::string sB = tDir / (std::string(240, 'n') + "-b.xml");
    // 251 + 4 = 255 bytes, as long as a name may be.
    const std::string sLongest = tDir / (std::string(251, 'n') + ".xml");
    WriteFile(sA, "<c><a>1</a></c>");
    WriteFile(sLongest, "<c><a>1</a></c>");
    EXPECT_EQ(0, RunSet({sLongest, "/c/a", "2"}).iStatus);
    EXPECT_EQ("<c><a>2</a></c>", ReadFile(sLongest));

    /* B's run killed with its temporary file in place. */
    std::vector<std::string> asStale;
    // Repeated until a killed run has left its file. B is written anew each time because a run
    // that was not stopped in time has changed it.
    for (int iTry = 0; iTry < 20 && asStale.empty(); iTry++) {
        WriteLargeDocument(sB, tvx::FewRuns() ? 1 << 20 : 4 << 20);
        const Caught tRun = StartUntilTemporary({sB, "/config/value", "1"}, tDir.Path());
        if (tRun.iPid >= 0) {
            // SIGKILL cannot be caught, so the tool gets no chance to remove its temporary file,
            // which is the leftover wanted here.
            kill(tRun.iPid, SIGKILL);
            tvx::Wait(tRun.iPid);
            // May come out empty if the rename took place before the signal arrived; the loop then
            // tries again.
            asStale = SetTempFiles(tDir.Path());
        }
    }
    ASSERT_EQ(1u, asStale.size()) << "no run of B was caught with its temporary file";
    // The shortened name has to be a valid file name itself.
    EXPECT_LE(asStale[0].size(), static_cast<size_t>(NAME_MAX));

    const RunResult tA = RunSet({sA, "/c/a", "2"});
    EXPECT_EQ(0, tA.iStatus) << tA.sErr;
    EXPECT_EQ("<c><a>2</a></c>", ReadFile(sA));
    // A's run also looks for stale files in this directory. The names differ only behind their
    // first 240 bytes, so a match by the shortened start would remove the file of B.
    EXPECT_EQ(asStale, SetTempFiles(tDir.Path())) << "A's run removed B's temporary file";
    // A run on B itself recognises the leftover as its own and removes it, which shows that the
    // file was spared above by its name and not because it cannot be removed.
    EXPECT_EQ(0, RunSet({sB, "/config/value", "2"}).iStatus);
    EXPECT_TRUE(SetTempFiles(tDir.Path()).empty()) << "B's run left its stale temporary file";
}

/* An extended attribute's value, or "-" when there is none. */
std::string Attribute(const std::string &sFile, const char *pszName)
{
    // Room for 256 bytes; the ACLs used here take 44. A longer value makes getxattr fail and would
    // give "-" as well.
    char acValue[256];
    const ssize_t iLen = getxattr(sFile.c_str(), pszName, acValue, sizeof acValue);
    return iLen < 0 ? "-" : std::string(acValue, static_cast<size_t>(iLen));
}

/* A POSIX ACL as the kernel stores it: a version, then tag, permissions and
 * id of each entry, in order of tag and id. */
std::string Acl(std::initializer_list<std::array<uint32_t, 3>> atEntries)
{
    // The result is 4 bytes of version plus 8 for each entry, so the five entries used below make
    // 44 bytes. The caller has to give the entries in the right order; nothing is sorted here.
    std::string s;
    // Appends the lowest byte first, whatever the machine's own order: Put(2, 4) gives the bytes
    // 02 00 00 00.
    auto Put = [&](uint32_t ui, size_t uiBytes) {
        for (size_t i = 0; i < uiBytes; i++) {
            s += static_cast<char>((ui >> (8 * i)) & 0xFF);
        }
    };
    Put(2, 4);
    for (const auto &tEntry : atEntries) {
        // Tag and permissions take 2 bytes each, the id 4.
        Put(tEntry[0], 2);
        Put(tEntry[1], 2);
        Put(tEntry[2], 4);
    }
    return s;
}

// The id in entries that name no particular user or group, such as those for the owner or the
// mask.
constexpr uint32_t kAnyone = 0xFFFFFFFFu;
// The id in the entry for one named user. The kernel stores the number, so no account of that id
// has to exist.
constexpr uint32_t kNobody = 65534;

/* FILE's ACL and other extended attributes are FILE's after the run too,
 * and a default ACL of the directory gives the new version none of its own. */
TEST(SetTool, KeepsAclAndExtendedAttributes)
{
    // Two runs in opposite situations: first the file has an ACL and the new version must get it,
    // then the file has none while its directory would hand one to each new file.
    TempDir tDir;
    const std::string sFile = tDir / "c.xml";
    WriteFile(sFile, "<c><a>1</a></c>");
    ASSERT_EQ(0, chmod(sFile.c_str(), 0600));
    /* user::rw-, user:nobody:r--, group::---, mask::r--, other::--- */
    const std::string sAcl = Acl({{0x01, 6, kAnyone}, {0x02, 4, kNobody}, {0x04, 0, kAnyone}, {0x10, 4, kAnyone},
                                  {0x20, 0, kAnyone}});
    if (setxattr(sFile.c_str(), "system.posix_acl_access", sAcl.data(), sAcl.size(), 0) != 0) {
        GTEST_SKIP() << "no POSIX ACLs on this file system: " << strerror(errno);
    }
    if (setxattr(sFile.c_str(), "user.tvx", "kept", 4, 0) != 0) {
        GTEST_SKIP() << "no user extended attributes on this file system: " << strerror(errno);
    }
    // Read back as stored and used for the comparison later, so that any change the kernel makes
    // to the bytes on the way in does not count as a loss.
    const std::string sStoredAcl = Attribute(sFile, "system.posix_acl_access");
    struct stat tBefore;
    // Taken after the ACL was set, because that changes the mode: the group bits then show the
    // mask, here r--.
    ASSERT_EQ(0, stat(sFile.c_str(), &tBefore));

    RunResult tRun = RunSet({sFile, "/c/a", "2"});
    EXPECT_EQ(0, tRun.iStatus) << tRun.sErr;
    EXPECT_EQ("<c><a>2</a></c>", ReadFile(sFile));
    struct stat tAfter;
    ASSERT_EQ(0, stat(sFile.c_str(), &tAfter));
    // The file has to be another one than before. Otherwise the attributes would have stayed by
    // themselves and the checks below would show nothing.
    EXPECT_NE(tBefore.st_ino, tAfter.st_ino);
    EXPECT_EQ(tBefore.st_mode, tAfter.st_mode);
    EXPECT_TRUE(sStoredAcl == Attribute(sFile, "system.posix_acl_access")) << "the ACL was not kept";
    EXPECT_EQ("kept", Attribute(sFile, "user.tvx"));

    /* The directory's default ACL would give a new file an ACL of its own. */
    const std::string sDefault = Acl({{0x01, 7, kAnyone}, {0x02, 7, kNobody}, {0x04, 7, kAnyone},
                                      {0x10, 7, kAnyone}, {0x20, 7, kAnyone}});
    // From here on the file has no ACL of its own, so one found after the next run can only have
    // come from the directory.
    ASSERT_EQ(0, removexattr(sFile.c_str(), "system.posix_acl_access"));
    // Files created in the directory now inherit these entries, and the temporary file is one of
    // them. All entries grant rwx, so an inherited ACL would also widen access.
    ASSERT_EQ(0, setxattr(tDir.Path().c_str(), "system.posix_acl_default", sDefault.data(), sDefault.size(), 0));
    // Set after the ACL is gone, so that the group bits mean the group again and not a mask.
    ASSERT_EQ(0, chmod(sFile.c_str(), 0640));
    tRun = RunSet({sFile, "/c/a", "3"});
    EXPECT_EQ(0, tRun.iStatus) << tRun.sErr;
    EXPECT_EQ("-", Attribute(sFile, "system.posix_acl_access")) << "the directory's ACL reached FILE";
    ASSERT_EQ(0, stat(sFile.c_str(), &tAfter));
    EXPECT_EQ(0640u, tAfter.st_mode & 07777);
    // The user attribute has to survive this run as well, though the ACL is handled differently in
    // it.
    EXPECT_EQ("kept", Attribute(sFile, "user.tvx"));
    EXPECT_TRUE(SetTempFiles(tDir.Path()).empty());
}

/* A running program's peak resident size so far (VmHWM), in KiB; 0 once
 * it has ended. */
long PeakKiB(pid_t iPid)
{
    // A process that has ended but has not been waited for still has a status file, only without
    // the memory lines, so the search below finds nothing.
    const std::string sStatus = ReadFile("/proc/" + std::to_string(iPid) + "/status");
    const size_t uiAt = sStatus.find("VmHWM:");
    // The 6 skips the label itself; strtol passes over the blanks and stops at the unit behind the
    // number.
    return uiAt == std::string::npos ? 0 : strtol(sStatus.c_str() + uiAt + 6, nullptr, 10);
}

/* One copy of FILE in memory: the whole run's peak resident size stays
 * within 1.2 times the file and 4 MB. Read from the running process: the
 * peak that wait4 gives counts the parent's too, from before the exec. */
TEST(SetTool, OneCopyOfTheFileInMemory)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's run time takes memory of its own";
#endif
    // Under an emulator the status file describes the emulator's process, so the limit below would
    // not measure the tool.
    if (tvx::Emulated()) {
        GTEST_SKIP() << "the emulator's own memory counts in the tool's";
    }
    if (access("/proc/self/status", R_OK) != 0) {
        GTEST_SKIP() << "no /proc";
    }
    TempDir tDir;
    const std::string sFile = tDir / "c.xml";
    // 50 MiB, or 8 where few runs are wanted: large enough that a second copy stands out against
    // the tool's fixed needs.
    WriteLargeDocument(sFile, tvx::FewRuns() ? 8 << 20 : 50 << 20);
    struct stat tStat;
    ASSERT_EQ(0, stat(sFile.c_str(), &tStat));
    const long lFileKiB = static_cast<long>(tStat.st_size / 1024);
    // Set just around Spawn: the child takes the environment as it is when it starts, and the runs
    // of later tests do not see the variable.
    setenv("TAVRELONIX_SET_NO_FSYNC", "1", 1);
    // One existing element set and one created, so both kinds of edit have to do without a second
    // copy.
    const pid_t iPid = tvx::Spawn(kSet, {sFile, "/config/value", "1", "/config/new", "2"});
    unsetenv("TAVRELONIX_SET_NO_FSYNC");
    /* The file is read first and held to the end: its copy is seen. */
    long lPeakKiB = 0;
    int iStatus = -1;
    // The kernel's figure is a peak and does not fall while the program runs, so one late sample
    // is enough. The maximum is needed because a sample after the end gives 0.
    while (!tvx::Ended(iPid, &iStatus)) {
        lPeakKiB = std::max(lPeakKiB, PeakKiB(iPid));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(0, iStatus);
    RecordProperty("file_kib", static_cast<int>(lFileKiB));
    RecordProperty("peak_rss_kib", static_cast<int>(lPeakKiB));
    // Guards the upper limit: if the samples missed the time when the file was held, a small peak
    // would pass below without meaning anything.
    EXPECT_GE(lPeakKiB, lFileKiB) << "the run was not seen holding the file";
    // For 51200 KiB the limit is 61440 + 4096 = 65536, while two copies would need 102400. For
    // 8192 KiB it is 9830 + 4096 = 13926, still under the 16384 of two copies.
    EXPECT_LE(lPeakKiB, lFileKiB * 12 / 10 + 4096) << "file " << lFileKiB << " KiB";
}

} // namespace
