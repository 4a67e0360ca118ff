// The reference host's XML script loader: the tree it builds, its failure
// messages, and how it hands scripts to the sinks registered for a file.
#include "XmlScriptLoader.h"

#include "ModuleTraceSink.h"
#include "TraceSinks.h"
#include <lockout/ILockoutSys.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace
{

namespace fs = std::filesystem;

// A directory of its own for every test, under the tests' working directory,
// addressed by relative paths as the library addresses its script.
class CScratch
{
public:
    // Builds the directory name from the running test's names, so a CScratch can only be made
    // while a test runs; gtest has no current test otherwise. Fixture members qualify, as gtest
    // creates the fixture within the test. A second CScratch in the same test would get the same
    // directory and wipe the first one's files.
    CScratch()
    {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name)
        {
            // Parameterised tests carry '/' in their names, as in "Cases/XmlScriptLoaderFailures",
            // which would otherwise split the name into nested directories.
            if (c == '/')
                c = '_';
        }
        m_Dir = "XmlScriptLoaderTest.tmp/" + name;
        // An aborted run leaves its directory behind; a missing.res or an old Lockout.res in it
        // would change what the test sees.
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir);
    }
    ~CScratch()
    {
        // The overload with an error code does not throw when the removal fails, which matters in
        // a destructor. What could not be removed is cleared by the next constructor with this
        // name.
        std::error_code error;
        fs::remove_all(m_Dir, error);
    }
    // A copy would delete the directory in its destructor while the original is still using it.
    CScratch(const CScratch&) = delete;
    CScratch& operator=(const CScratch&) = delete;

    // Relative path of `file` in the directory, with '/' separators.
    std::string Path(const std::string& file) const { return m_Dir + "/" + file; }

    std::string Write(const std::string& file, const std::string& text) const
    {
        // Binary mode keeps "\n", "\r\n" and "\r" as given on every platform, which the line
        // counting tests and the byte comparison need. Truncation lets a second Write replace the
        // script before a Reload.
        std::ofstream out(Path(file), std::ios::binary | std::ios::trunc);
        out << text;
        // The stream is flushed and closed by its destructor as the function returns, so the file
        // is complete when the caller uses the path.
        return Path(file);
    }

private:
    std::string m_Dir;
};

std::string WindowsStyle(std::string path)
{
    // The reverse of what MapScriptPath does: a path written with '/' gets the spelling that the
    // loader has to translate back.
    for (char& c : path)
    {
        if (c == '/')
            c = '\\';
    }
    return path;
}

// Records every call the loader makes; answers `Answer`, and runs `During`
// inside the call (to act on the loader while it is handing over).
class CFakeLoadSink final : public IScriptLoadSink
{
public:
    // RootName and FirstTypeGroupType are copied out during the call, so they stay readable after
    // the loader has put another tree in place. Script is the bare pointer; follow it only while
    // the loader or the test still keeps that tree.
    struct SCall
    {
        bool Reload;
        uint32_t Context;
        IScript* Script;
        std::string Name;
        std::string RootName;
        int32_t FirstTypeGroupType;
    };

    int32_t LOCKOUT_THISCALL OnScriptLoaded(uint32_t context, IScript* script,
                                            const char* name) override
    {
        return Record(false, context, script, name);
    }
    int32_t LOCKOUT_THISCALL OnScriptReloaded(uint32_t context, IScript* script,
                                              const char* name) override
    {
        return Record(true, context, script, name);
    }

    // The result of both callbacks: 1 accepts the script and 0 refuses it, which makes the Load or
    // Reload that called fail.
    int32_t Answer = 1;
    std::function<void()> During;
    std::vector<SCall> Calls;

private:
    int32_t Record(bool reload, uint32_t context, IScript* script, const char* name)
    {
        // The start values mark what was not there: "<null>" for a missing name, an empty RootName
        // for a missing root, and INT_MIN for a root without children.
        SCall call{reload, context, script, name != nullptr ? name : "<null>", "", INT_MIN};
        IScriptNode* root = script != nullptr ? script->GetRoot() : nullptr;
        if (root != nullptr)
        {
            // Read through the interface, as a real sink would do it. GetInt writes its default,
            // INT_MIN, when Type is missing or is not a number.
            call.RootName = root->GetName();
            if (IScriptNode* group = root->GetChild(0))
                group->GetInt("Type", &call.FirstTypeGroupType, INT_MIN);
        }
        // Recorded before During runs, so a callback that inspects Calls or withdraws this sink
        // finds the present call already listed.
        Calls.push_back(call);
        if (During)
            During();
        return Answer;
    }
};

std::string Script(int32_t type)
{
    // One operation with Value 1 under the given type. Its Affect carries the operation's own ID,
    // 111, and so sets its own lockout to 1000, which the library tests read back. As nothing but
    // Type varies, the type tells which version of a script has arrived.
    return "<Lockout>\n"
           "  <TypeGroup ID=\"100\" Type=\"" +
           std::to_string(type) +
           "\">\n"
           "    <SubGroup ID=\"110\">\n"
           "      <Operation ID=\"111\" Value=\"1\"><Affect ID=\"111\" "
           "Lockout=\"1000\"/></Operation>\n"
           "    </SubGroup>\n"
           "  </TypeGroup>\n"
           "</Lockout>\n";
}

// A loader whose messages are collected instead of printed.
struct SLoaderUnderTest
{
    // Stands before Loader because the loader's callback writes into it: it is built first and
    // destroyed last. The callback holds this object's address, so an SLoaderUnderTest must stay
    // where it was made and not be copied.
    std::vector<std::string> Reported;
    CXmlScriptLoader Loader{[this](const std::string& message) { Reported.push_back(message); }};
};

// --- The tree -----------------------------------------------------------------

TEST(XmlScriptLoader, EveryElementBecomesOneNodeInDocumentOrder)
{
    std::string error;
    std::unique_ptr<CScriptTree> tree =
        ParseScriptText("cfg.res",
                        "<?xml version=\"1.0\"?>\n"
                        "<!-- a comment is not a node -->\n"
                        "<Lockout ID=\"7\">\n"
                        "  text is not a node either\n"
                        "  <TypeGroup ID=\"100\" Type=\"3\" Name=\"Chat &amp; mail\">\n"
                        "    <SubGroup ID=\"110\"/>\n"
                        "    <SubGroup/>\n"
                        "  </TypeGroup>\n"
                        "  <TypeGroup ID=\"-4\"/>\n"
                        "</Lockout>\n",
                        &error);
    ASSERT_NE(tree, nullptr) << error;
    EXPECT_STREQ(tree->GetName(), "cfg.res");

    IScriptNode* root = tree->GetRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->GetName(), "Lockout");
    EXPECT_EQ(root->GetID(), 7);
    // The two TypeGroups count, the text between them does not. The indices just outside 0 to 1
    // must answer null, so a caller may probe without checking the count first.
    ASSERT_EQ(root->GetChildCount(), 2);
    EXPECT_EQ(root->GetChild(2), nullptr);
    EXPECT_EQ(root->GetChild(-1), nullptr);

    IScriptNode* chat = root->GetChild(0);
    EXPECT_STREQ(chat->GetName(), "TypeGroup");
    EXPECT_EQ(chat->GetID(), 100);
    ASSERT_EQ(chat->GetChildCount(), 2);
    EXPECT_EQ(chat->GetChild(0)->GetID(), 110);
    EXPECT_EQ(chat->GetChild(1)->GetID(), 0) << "a node without an ID attribute has ID 0";
    EXPECT_EQ(chat->GetChild(1)->GetChildCount(), 0);
    EXPECT_EQ(root->GetChild(1)->GetID(), -4);

    // Every attribute is kept as text, entities decoded; the ID is one too.
    const CScriptNode* kept = tree->Root()->Children()[0];
    ASSERT_TRUE(kept->FindAttribute("Name"));
    EXPECT_EQ(kept->FindAttribute("Name").Value(), "Chat & mail");
    int32_t value = 0;
    // GetInt answers 1 when the attribute itself gave the value. The default of -1 would show if
    // the lookup had failed.
    EXPECT_EQ(chat->GetInt("Type", &value, -1), 1);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(chat->GetInt("ID", &value, -1), 1);
    EXPECT_EQ(value, 100);
}

// The tree's shape is the document's, however unevenly the elements nest:
// every node's children are its element's child elements, in order, each
// with its "ID" (0 without one), and no node has any other. Nodes are kept
// level by level, so a parent without children, a lone deep branch and
// parents of many children side by side are where a node could be handed
// a neighbour's children.
void ExpectShapeOfDocument(CScriptNode* node, const std::string& where)
{
    // Counts element children alone, so texts and comments in the document do not shift the
    // comparison with Children().
    size_t index = 0;
    for (pugi::xml_node child : node->Element().children())
    {
        if (child.type() != pugi::node_element)
            continue;
        // Grows into a path of indices, such as "/1/0" for the first child of the second child, so
        // a failure names the node it is about.
        const std::string at = where + "/" + std::to_string(index);
        // An ASSERT in a void helper leaves this call only. The callers further up carry on with
        // their next child and can report more differences.
        ASSERT_LT(index, node->Children().size()) << at;
        CScriptNode* kept = node->Children()[index];
        ASSERT_NE(kept, nullptr) << at;
        // Compares pugixml handles, which are equal only when both stand for the same element of
        // the document. An element that merely looks the same does not pass.
        EXPECT_EQ(kept->Element(), child) << at;
        EXPECT_EQ(kept->ID(), child.attribute("ID").as_int(0)) << at;
        // The index just past the last child. With children of many parents kept side by side, a
        // wrong bound would return a neighbour's first child here.
        EXPECT_EQ(kept->GetChild(static_cast<int32_t>(kept->Children().size())), nullptr) << at;
        ExpectShapeOfDocument(kept, at);
        ++index;
    }
    // The loop finds missing or swapped nodes; surplus ones show only here, when the node has more
    // children than its element.
    EXPECT_EQ(index, node->Children().size()) << where;
}

TEST(XmlScriptLoader, EveryNodeHoldsItsOwnElementsChildren)
{
    const char* const texts[] = {
        // A parent without children between parents with some.
        "<R><A ID='1'><B ID='2'/><B ID='3'/></A><A ID='4'/><A ID='5'><B ID='6'/></A></R>",
        // One deep branch after shallow ones, and one before them.
        "<R><A ID='1'/><A ID='2'><B><C><D ID='9'><E/></D></C></B></A><A ID='3'/></R>",
        "<R><A><B><C ID='7'/><C ID='8'/></B></A><A ID='2'/><A ID='3'><B ID='4'/></A></R>",
        // Many children of one parent beside single ones, a level further
        // down in between, texts and comments among them.
        ("<R><A><B ID='1'/>text<B ID='2'/><!-- c --><B ID='3'/><B ID='4'/></A><A><B ID='5'>"
         "<C ID='6'/></B></A><A/><A><B ID='7'/></A></R>"),
        // The root alone.
        "<R ID='5'/>",
    };
    for (const char* text : texts)
    {
        std::string error;
        std::unique_ptr<CScriptTree> tree = ParseScriptText("shape.res", text, &error);
        ASSERT_NE(tree, nullptr) << text << ": " << error;
        // The document itself starts the path in failure messages, so a message shows which text
        // it belongs to.
        ExpectShapeOfDocument(tree->Root(), text);
    }
}

// The same document with each kind of line end: every element knows the line
// it starts on, whatever stands before it on that line.
class XmlScriptLoaderLines : public testing::TestWithParam<const char*>
{
};

TEST_P(XmlScriptLoaderLines, NodeLineIsTheLineItsElementStartsOn)
{
    const std::string eol = GetParam();
    std::string text = "\xEF\xBB\xBF<?xml version=\"1.0\"?>" + eol +                  // 1
                       "<Lockout>" + eol +                                            // 2
                       "  <!-- two" + eol + "  lines -->" + eol +                     // 3, 4
                       "  <TypeGroup ID=\"1\" Type=\"1\"><SubGroup ID=\"2\">" + eol + // 5
                       eol +                                                          // 6
                       "    <Operation" + eol +                                       // 7
                       "       ID=\"3\" Value=\"1\">" + eol +                         // 8
                       "      <Affect ID=\"3\" Lockout=\"10\"/></Operation>" + eol +  // 9
                       "  </SubGroup></TypeGroup>" + eol + "</Lockout>";              // 10, 11
    std::string error;
    std::unique_ptr<CScriptTree> tree = ParseScriptText("lines.res", text, &error);
    ASSERT_NE(tree, nullptr) << error;

    IScriptNode* root = tree->GetRoot();
    IScriptNode* group = root->GetChild(0);
    IScriptNode* sub = group->GetChild(0);
    IScriptNode* operation = sub->GetChild(0);
    IScriptNode* affect = operation->GetChild(0);
    EXPECT_EQ(root->GetLine(), 2);
    // Group and sub start on the same line, so the line must come from each element's own position
    // and not from counting elements.
    EXPECT_EQ(group->GetLine(), 5);
    EXPECT_EQ(sub->GetLine(), 5);
    EXPECT_EQ(operation->GetLine(), 7) << "an element spanning lines is on its first line";
    EXPECT_EQ(affect->GetLine(), 9);
}

std::string LineEndName(const testing::TestParamInfo<const char*>& end)
{
    const std::string eol = end.param;
    // The line ends cannot serve as test names, which may hold letters, digits and underscores
    // only, so they are translated. The test of long runs of line ends uses the same names in its
    // traces.
    return eol == "\n" ? "LF" : eol == "\r\n" ? "CRLF" : "CR";
}

INSTANTIATE_TEST_SUITE_P(LineEnds, XmlScriptLoaderLines, testing::Values("\n", "\r\n", "\r"),
                         LineEndName);

TEST(XmlScriptLoader, AttributeThatIsNotAWholeNumberGivesTheDefault)
{
    struct SCase
    {
        const char* Text;
        int32_t Found;
        int32_t Value;
    };
    // The numbers go up to both ends of the signed 32-bit range and one step past each. Character
    // references are decoded before the number is read, so "&#52;&#50;" is 42. A text that merely
    // begins with digits, such as "12abc" or "1.5", is not cut down to them.
    const SCase cases[] = {
        {"1500", 1, 1500},
        {"-5", 1, -5},
        {"+12", 1, 12},
        {" 42 ", 1, 42},
        {"&#52;&#50;", 1, 42},
        {"2147483647", 1, INT32_MAX},
        {"-2147483648", 1, INT32_MIN},
        {"2147483648", 0, -77},
        {"-2147483649", 0, -77},
        {"1.5", 0, -77},
        {"1e3", 0, -77},
        {"0x10", 0, -77},
        {"12abc", 0, -77},
        {"abc", 0, -77},
        {"", 0, -77},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::string("Lockout=\"") + c.Text + "\"");
        std::string error;
        std::unique_ptr<CScriptTree> tree = ParseScriptText(
            "attr.res", std::string("<Affect ID=\"1\" Lockout=\"") + c.Text + "\"/>", &error);
        ASSERT_NE(tree, nullptr) << error;
        // Starts at a value that is neither the default nor an expected result, so a GetInt that
        // fails without writing the default is noticed.
        int32_t value = 0;
        EXPECT_EQ(tree->GetRoot()->GetInt("Lockout", &value, -77), c.Found);
        EXPECT_EQ(value, c.Value);
    }

    std::string error;
    std::unique_ptr<CScriptTree> tree = ParseScriptText("attr.res", "<Affect ID=\"1\"/>", &error);
    ASSERT_NE(tree, nullptr) << error;
    int32_t value = 0;
    EXPECT_EQ(tree->GetRoot()->GetInt("Lockout", &value, 9), 0) << "a missing attribute";
    EXPECT_EQ(value, 9);
}

TEST(XmlScriptLoader, BackslashesInPathsAreDirectorySeparators)
{
    // The string holds one backslash, written as two in the source. In the next check the doubled
    // backslash becomes two slashes: separators are replaced one by one and not merged.
    EXPECT_EQ(MapScriptPath("scp\\Lockout.res"), "scp/Lockout.res");
    EXPECT_EQ(MapScriptPath("a\\b/c\\\\d"), "a/b/c//d");
    EXPECT_EQ(MapScriptPath("plain.res"), "plain.res");

    CScratch scratch;
    std::string path = scratch.Write("Lockout.res", Script(5));
    SLoaderUnderTest subject;
    CFakeLoadSink sink;
    std::string windowsPath = WindowsStyle(path);
    // The directory was made with '/', so outside Windows this can only succeed if the loader
    // translates the path before opening it.
    ASSERT_EQ(subject.Loader.Load(windowsPath.c_str(), &sink), 1) << subject.Loader.LastError();
    ASSERT_EQ(sink.Calls.size(), 1u);
    EXPECT_EQ(sink.Calls[0].Name, windowsPath) << "the sink gets the path as given";
    EXPECT_STREQ(sink.Calls[0].Script->GetName(), windowsPath.c_str());
    EXPECT_EQ(sink.Calls[0].FirstTypeGroupType, 5);

    // Both spellings name one registration and one kept tree.
    EXPECT_TRUE(subject.Loader.IsRegistered(path, &sink));
    EXPECT_EQ(subject.Loader.FindScript(path), sink.Calls[0].Script);
    // Registered with backslashes and reloaded with slashes: the sink is found all the same and
    // gets its second call.
    EXPECT_EQ(subject.Loader.Reload(path.c_str()), 1);
    EXPECT_EQ(sink.Calls.size(), 2u);
}

// --- Failures -----------------------------------------------------------------

struct SFailureCase
{
    const char* Name;
    // File content; null for a path that is not there.
    const char* Text;
    // Texts the message must hold besides the file's name.
    std::vector<std::string> Expected;
};

class XmlScriptLoaderFailures : public testing::TestWithParam<SFailureCase>
{
};

TEST_P(XmlScriptLoaderFailures, FailsWithAMessageNamingFileAndLineAndCallsNoSink)
{
    const SFailureCase& c = GetParam();
    CScratch scratch;
    std::string path =
        c.Text != nullptr ? scratch.Write("bad.res", c.Text) : scratch.Path("missing.res");
    std::string windowsPath = WindowsStyle(path);

    SLoaderUnderTest subject;
    CFakeLoadSink sink;
    // Loaded by the spelling with backslashes, while the lookup after it uses the other one: a
    // failed first load keeps no tree under either.
    EXPECT_EQ(subject.Loader.Load(windowsPath.c_str(), &sink), 0);
    EXPECT_TRUE(sink.Calls.empty());
    EXPECT_EQ(subject.Loader.FindScript(path), nullptr);

    // A failed load reports exactly once. The same text must also be what LastError gives.
    ASSERT_EQ(subject.Reported.size(), 1u);
    const std::string& message = subject.Reported[0];
    EXPECT_EQ(subject.Loader.LastError(), message);
    // The message quotes the path as the caller wrote it, so it can be matched with the caller's
    // own configuration.
    EXPECT_NE(message.find(windowsPath), std::string::npos) << message;
    for (const std::string& expected : c.Expected)
        EXPECT_NE(message.find(expected), std::string::npos)
            << "no '" << expected << "' in: " << message;

    // The free function reports the same fault.
    std::string error;
    // This call passes the path with '/', so the whole message may differ from the one above in
    // the file name; the expected parts alone are compared.
    EXPECT_EQ(LoadTreeFromFile(path, &error), nullptr);
    for (const std::string& expected : c.Expected)
        EXPECT_NE(error.find(expected), std::string::npos) << error;

    // Provided instead of read, the text fails with the same message.
    if (c.Text != nullptr)
    {
        // A fresh loader, so no registration or error is left from the load of the file. The same
        // spelling is passed as before, and therefore the complete messages can be compared, not
        // just parts of them.
        SLoaderUnderTest provided;
        provided.Loader.ProvideText(windowsPath, c.Text);
        CFakeLoadSink other;
        EXPECT_EQ(provided.Loader.Load(windowsPath.c_str(), &other), 0);
        ASSERT_EQ(provided.Reported.size(), 1u);
        EXPECT_EQ(provided.Reported[0], message);
    }
}

// Every opening tag has a line of its own and all closing tags share the last one. Nested(3) gives
// three lines of "<N>" and then "</N></N></N>", so the k-th element starts on line k, and tests
// can derive a line from a depth.
std::string Nested(int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "<N>\n";
    for (int i = 0; i < levels; ++i)
        text += "</N>";
    return text;
}

std::string FailureName(const testing::TestParamInfo<SFailureCase>& failure)
{
    return failure.param.Name;
}

// The root counts as depth 0. SCRIPT_MAX_DEPTH + 1 elements inside one another therefore just
// reach the limit, and one more goes over it. Both are objects of the whole file because a failure
// case keeps just a pointer to its text, which has to stay valid until the tests have run.
const std::string TOO_DEEP = Nested(SCRIPT_MAX_DEPTH + 2);
const std::string DEEPEST = Nested(SCRIPT_MAX_DEPTH + 1);

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlScriptLoaderFailures,
    testing::Values(
        SFailureCase{"MissingFile", nullptr, {"cannot open"}},
        SFailureCase{"EmptyFile", "", {":1:", "malformed XML"}},
        SFailureCase{"UnclosedElement",
                     "<Lockout>\n  <TypeGroup ID=\"1\">\n    <SubGroup ID=\"2\">\n  </TypeGroup>\n",
                     {":4:", "malformed XML", "mismatch"}},
        SFailureCase{"BrokenAttribute",
                     "<Lockout>\n\n<TypeGroup ID=1/>\n</Lockout>",
                     {":3:", "malformed XML"}},
        SFailureCase{"SecondRoot", "<Lockout/>\n\n<Lockout/>\n", {":3:", "second root"}},
        SFailureCase{"DuplicateAttribute",
                     "<Lockout>\n<Affect ID=\"1\" Lockout=\"5\" Lockout=\"6\"/>\n</Lockout>",
                     {":2:", "Lockout", "more than once"}},
        SFailureCase{"IdNotANumber",
                     "<Lockout>\n<TypeGroup ID=\"1a\"/>\n</Lockout>",
                     {":2:", "1a", "not a whole number"}},
        SFailureCase{"Utf16File", "\xFF\xFE<\0L\0/\0>\0", {":1:", "UTF-16"}},
        SFailureCase{"NestedTooDeep",
                     TOO_DEEP.c_str(),
                     {":" + std::to_string(SCRIPT_MAX_DEPTH + 2) + ":", "deeper"}}),
    FailureName);

// --- Faults in larger documents ------------------------------------------------

// Top-level elements of different shapes and sizes, with comments, text and
// both kinds of line end between them.
std::string ManyTopLevelElements()
{
    // This line mixes both kinds of line end from the start: "\r\n" after the declaration and "\n"
    // after the root's tag.
    std::string text = "<?xml version=\"1.0\"?>\r\n<Lockout ID=\"9\" Name=\"root\">\n";
    for (int i = 1; i <= 12; ++i)
    {
        const std::string id = std::to_string(i * 100);
        // Every third group is preceded by a comment that contains a TypeGroup tag. Taken for
        // markup, it would shift the search for the first fault.
        text += i % 3 == 0 ? "  <!-- <TypeGroup ID=\"1\"/> is only a comment -->\r\n" : "  text\n";
        text += "  <TypeGroup ID=\"" + id + "\" Type=\"" + std::to_string(i) +
                "\" Name=\"Group &amp; " + id + " with a long name\">\n";
        // i % 4 gives none to three SubGroups: group 100 has one, 300 has three, 400 has none. The
        // "0x1" and "9999999999" in them are no numbers GetInt would accept, yet they are not
        // faults, since faults in later groups are the ones reported. Parsing checks the number in
        // ID, other attributes are judged when they are read.
        for (int sub = 0; sub < i % 4; ++sub)
            text += "    <SubGroup ID=\"" + id + std::to_string(sub) + "\"><Operation ID=\"-" + id +
                    "\" Value=\"0x1\"\r\n"
                    "      Lockout=\" 12 \"><Affect ID=\"1\" Lockout=\"9999999999\"/>"
                    "</Operation></SubGroup>\n";
        text += "  </TypeGroup>\n";
    }
    return text + "</Lockout>\n";
}

// 1-based line of `offset` in `text`, "\r\n" being one line end.
int32_t LineOfOffset(const std::string& text, size_t offset)
{
    int32_t line = 1;
    // A '\r' directly before a '\n' is skipped, so "\r\n" counts once, at its '\n'. The look ahead
    // at i + 1 may reach text[size()], which std::string defines as a zero character.
    for (size_t i = 0; i < offset; ++i)
        line += text[i] == '\n' || (text[i] == '\r' && text[i + 1] != '\n') ? 1 : 0;
    return line;
}

TEST(XmlScriptLoader, TheFirstFaultInDocumentOrderIsTheOneReported)
{
    const std::string text = ManyTopLevelElements();
    // The fault texts contain no line end, so inserting them does not change the line of anything
    // behind them.
    const std::string repeated = "<SubGroup ID=\"1\" ID=\"2\"/>";
    const std::string noNumber = "<SubGroup ID=\"x\"/>";
    // Where the faults go: in the root, in the first top-level element, in
    // a middle one, in the last, and in several at once; the message is of
    // the first, `Lines` below the line the first is inserted on.
    const struct
    {
        const char* Name;
        std::vector<std::pair<std::string, std::string>> Faults; // after, inserted
        // Not zero in one case. The last TypeGroup is at depth 1, so the n-th inserted element is
        // at depth n + 1, and the one numbered SCRIPT_MAX_DEPTH is the first beyond the limit. The
        // first of them stands on the group's own line, which puts that one SCRIPT_MAX_DEPTH - 1
        // lines lower.
        int32_t Lines;
        std::string Message;
    } cases[] = {
        {"root",
         {{"<Lockout ID=\"9\"", " ID=\"8\""}},
         0,
         "<Lockout> has attribute \"ID\" more than once"},
        {"first",
         {{"<TypeGroup ID=\"100\"", " Type=\"2\""}},
         0,
         "<TypeGroup> has attribute \"Type\" more than once"},
        {"middle",
         {{"<TypeGroup ID=\"700\" Type=\"7\" Name=\"Group &amp; 700 with a long name\">",
           noNumber}},
         0,
         "<SubGroup> has ID \"x\", which is not a whole number in the signed 32-bit range"},
        {"last",
         {{"<TypeGroup ID=\"1200\" Type=\"12\" Name=\"Group &amp; 1200 with a long name\">",
           Nested(SCRIPT_MAX_DEPTH)}},
         SCRIPT_MAX_DEPTH - 1,
         "elements nested deeper than " + std::to_string(SCRIPT_MAX_DEPTH) + " levels"},
        {"middle and last",
         {{"<TypeGroup ID=\"500\" Type=\"5\" Name=\"Group &amp; 500 with a long name\">", repeated},
          {"<TypeGroup ID=\"1100\" Type=\"11\" Name=\"Group &amp; 1100 with a long name\">",
           noNumber}},
         0,
         "<SubGroup> has attribute \"ID\" more than once"},
    };
    for (const auto& c : cases)
    {
        std::string faulty = text;
        size_t first = std::string::npos;
        for (const auto& fault : c.Faults)
        {
            // The text searched for includes the closing quote of the ID, so looking for group 100
            // cannot stop at 1000.
            const size_t at = faulty.find(fault.first);
            ASSERT_NE(at, std::string::npos) << c.Name;
            faulty.insert(at + fault.first.size(), fault.second);
            // The faults of a case are listed in document order, so a later insertion does not
            // move the offset already noted. The offset is where the searched text begins; as that
            // text has no line end in it, the fault goes in on the same line.
            first = std::min(first, at);
        }
        std::string error;
        EXPECT_EQ(ParseScriptText("faults.res", faulty, &error), nullptr) << c.Name;
        EXPECT_EQ(error, "faults.res:" + std::to_string(LineOfOffset(faulty, first) + c.Lines) +
                             ": " + c.Message)
            << c.Name;
    }
}

// Lines counted over runs of line ends far longer than any block a count
// could be kept in, of each kind: every element still names its own line.
TEST(XmlScriptLoader, LinesAreCountedRightAfterAnyNumberOfLineEnds)
{
    // The outer loop takes the three kinds of line end, the inner one the lengths of the runs.
    for (const char* eol : {"\n", "\r\n", "\r"})
    {
        // 254 to 256 surround what one byte can count and 70000 is more than two bytes can, so a
        // counter that wraps at either size gives a wrong line.
        for (int blanks : {254, 255, 256, 300, 1000, 70000})
        {
            SCOPED_TRACE(std::to_string(blanks) + " x " + LineEndName({eol, 0}));
            std::string text = std::string("<?xml version=\"1.0\"?>") + eol + "<Lockout>" + eol;
            for (int i = 0; i < blanks; ++i)
                text += eol;
            text += "<TypeGroup ID=\"1\" Type=\"1\">";
            // The spaces make a long stretch without any line end after the long run of them. The
            // SubGroup then starts one line below its group.
            text += std::string(blanks, ' ') + eol + "<SubGroup ID=\"x\"/></TypeGroup></Lockout>";
            const int32_t group = 3 + blanks;
            std::string error;
            EXPECT_EQ(ParseScriptText("blank.res", text, &error), nullptr);
            // rfind with position 0 can match nowhere but at the start, so the result 0 means that
            // the message begins with this text. The rest of the message is left open.
            EXPECT_EQ(
                error.rfind("blank.res:" + std::to_string(group + 1) + ": <SubGroup> has ID", 0),
                0u)
                << error;
            // The faulty ID showed the line in a message; with a valid one the nodes can be asked
            // directly. Both spellings are three characters long, and no line moves.
            const std::string fixed = text.replace(text.find("\"x\""), 3, "\"2\"");
            std::unique_ptr<CScriptTree> tree = ParseScriptText("blank.res", fixed, &error);
            ASSERT_NE(tree, nullptr) << error;
            EXPECT_EQ(tree->GetRoot()->GetLine(), 2);
            EXPECT_EQ(tree->GetRoot()->GetChild(0)->GetLine(), group);
            EXPECT_EQ(tree->GetRoot()->GetChild(0)->GetChild(0)->GetLine(), group + 1);
        }
    }
}

// An element of many attributes is an element like any other: it loads
// with every attribute, and a repeated key among them is found at once.
TEST(XmlScriptLoader, ElementOfManyAttributesLoadsAndItsRepeatedKeyIsFound)
{
    for (int count : {8, 9, 300, 100000})
    {
        SCOPED_TRACE(std::to_string(count) + " attributes");
        std::string element = "<Affect ID=\"7\"";
        // Starts at 1 because ID is the first attribute, so the element has exactly `count` of
        // them. Each value repeats the number in its key, which lets the last one be checked as
        // count - 1.
        for (int i = 1; i < count; ++i)
            element += " A" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
        std::string error;
        std::unique_ptr<CScriptTree> tree =
            ParseScriptText("many.res", "<Lockout>\n" + element + "/></Lockout>", &error);
        ASSERT_NE(tree, nullptr) << error;
        IScriptNode* affect = tree->GetRoot()->GetChild(0);
        EXPECT_EQ(affect->GetID(), 7);
        // Counting them as well shows that none in the middle was dropped, which looking up the
        // last one alone would not.
        EXPECT_EQ(tree->Root()->Children()[0]->Attributes().size(), static_cast<size_t>(count));
        int32_t value = 0;
        const std::string last = "A" + std::to_string(count - 1);
        EXPECT_EQ(affect->GetInt(last.c_str(), &value, -1), 1);
        EXPECT_EQ(value, count - 1);

        // The check compares keys a number of times that grows with the
        // attributes, not with their pairs.
        size_t comparisons = 0;
        // Called directly on the element, because the number of comparisons is not visible through
        // the tree.
        const SAttributeScan scan =
            ScanAttributes(tree->Root()->Children()[0]->Element(), &comparisons);
        EXPECT_EQ(scan.RepeatedKey, nullptr);
        EXPECT_STREQ(scan.ID.value(), "7");
        // For 100000 attributes this allows 400512 comparisons, while comparing every pair would
        // take 4999950000. The fixed 512 leaves room for small elements: with 8 attributes the
        // limit is 544.
        EXPECT_LE(comparisons, static_cast<size_t>(count) * 4 + 512);

        // Repeats a key from the middle of the list at its end, such as A150 among 300, so the two
        // are far apart. The values differ, as the key alone makes a repetition.
        const std::string repeated = element + " A" + std::to_string(count / 2) + "=\"0\"";
        EXPECT_EQ(ParseScriptText("many.res", "<Lockout>\n" + repeated + "/></Lockout>", &error),
                  nullptr);
        EXPECT_EQ(error, "many.res:2: <Affect> has attribute \"A" + std::to_string(count / 2) +
                             "\" more than once");
    }
}

TEST(XmlScriptLoader, NestingUpToTheLimitIsAccepted)
{
    std::string error;
    std::unique_ptr<CScriptTree> tree = ParseScriptText("deep.res", DEEPEST, &error);
    ASSERT_NE(tree, nullptr) << error;
    IScriptNode* node = tree->GetRoot();
    int depth = 0;
    // Follows the only child down to the innermost element. The number of steps is that element's
    // depth, with the root at 0.
    while (node->GetChildCount() > 0)
    {
        node = node->GetChild(0);
        ++depth;
    }
    EXPECT_EQ(depth, SCRIPT_MAX_DEPTH);
    EXPECT_EQ(node->GetLine(), SCRIPT_MAX_DEPTH + 1);
}

// Comments and texts with many '<' and '=' of their own, far more than the
// elements and attributes: the tree and the faults are those without them.
TEST(XmlScriptLoader, MarkupCharactersInCommentsAndTextsChangeNothing)
{
    const std::string noise = "<!-- " + std::string(20000, '=') + " <<<< -->\n";
    std::string error;
    std::unique_ptr<CScriptTree> tree = ParseScriptText(
        "noisy.res",
        "<Lockout ID=\"1\">" + noise + "<TypeGroup ID=\"2\" Type=\"3\">== a = b ==</TypeGroup>" +
            noise + "<TypeGroup ID=\"4\"/></Lockout>",
        &error);
    ASSERT_NE(tree, nullptr) << error;
    IScriptNode* root = tree->GetRoot();
    EXPECT_EQ(root->GetID(), 1);
    ASSERT_EQ(root->GetChildCount(), 2);
    EXPECT_EQ(root->GetChild(0)->GetID(), 2);
    EXPECT_EQ(root->GetChild(0)->GetLine(), 2);
    int32_t type = 0;
    EXPECT_EQ(root->GetChild(0)->GetInt("Type", &type, -1), 1);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(root->GetChild(1)->GetID(), 4);
    EXPECT_EQ(root->GetChild(1)->GetLine(), 3);
    // One attribute, the ID. The thousands of '=' in the comment right before this element must
    // not be counted as attributes of it.
    EXPECT_EQ(tree->Root()->Children()[1]->Attributes().size(), 1u);

    // Put before the root, the comment moves the first element over the limit from line
    // SCRIPT_MAX_DEPTH + 2 to the next one.
    EXPECT_EQ(ParseScriptText("noisy.res", noise + TOO_DEEP, &error), nullptr);
    EXPECT_EQ(
        error.rfind("noisy.res:" + std::to_string(SCRIPT_MAX_DEPTH + 3) + ": elements nested", 0),
        0u)
        << error;
}

TEST(XmlScriptLoader, UnreadablePathFailsWithoutCallingTheSink)
{
    CScratch scratch;
    // A directory with a script's name: the path exists, so the failure is one of reading and not
    // of a missing file.
    fs::create_directories(scratch.Path("a-directory.res"));
    SLoaderUnderTest subject;
    CFakeLoadSink sink;
    EXPECT_EQ(subject.Loader.Load(scratch.Path("a-directory.res").c_str(), &sink), 0);
    EXPECT_TRUE(sink.Calls.empty());
    ASSERT_EQ(subject.Reported.size(), 1u);
    EXPECT_NE(subject.Reported[0].find("a-directory.res: cannot"), std::string::npos)
        << subject.Reported[0];
}

TEST(XmlScriptLoader, NullArgumentsFailWithoutTouchingAnything)
{
    SLoaderUnderTest subject;
    CFakeLoadSink sink;
    EXPECT_EQ(subject.Loader.Load(nullptr, &sink), 0);
    EXPECT_EQ(subject.Loader.Load("x.res", nullptr), 0);
    EXPECT_EQ(subject.Loader.Reload(nullptr), 0);
    EXPECT_EQ(subject.Loader.Unload(nullptr, &sink), 0);
    EXPECT_EQ(subject.Loader.Unload("x.res", nullptr), 0);
    EXPECT_TRUE(sink.Calls.empty());
    EXPECT_FALSE(subject.Loader.IsRegistered("x.res", nullptr));
    EXPECT_FALSE(subject.Loader.LastError().empty());
}

// --- Load, Reload, Unload -------------------------------------------------------

class XmlScriptLoaderSinks : public testing::Test
{
protected:
    // The order of these members matters, since they are initialised from top to bottom: the two
    // paths write their files into m_Scratch, and m_Loader refers into m_Subject. Each test starts
    // with both files present and nothing loaded.
    CScratch m_Scratch;
    std::string m_Path = m_Scratch.Write("Lockout.res", Script(1));
    std::string m_Other = m_Scratch.Write("Other.res", Script(9));
    SLoaderUnderTest m_Subject;
    CXmlScriptLoader& m_Loader = m_Subject.Loader;
};

TEST_F(XmlScriptLoaderSinks, LoadHandsTheTreeToTheSinkAndFollowsItsAnswer)
{
    CFakeLoadSink sink;
    IScript* seenDuringCall = nullptr;
    // Looks the script up from inside the callback. The loader has to store the new tree before it
    // calls the sinks, or this would find nothing.
    sink.During = [&] { seenDuringCall = m_Loader.FindScript(m_Path); };
    ASSERT_EQ(m_Loader.Load(m_Path.c_str(), &sink), 1) << m_Loader.LastError();
    ASSERT_EQ(sink.Calls.size(), 1u);
    const CFakeLoadSink::SCall& call = sink.Calls[0];
    EXPECT_FALSE(call.Reload);
    EXPECT_EQ(call.Context, 0u);
    EXPECT_EQ(call.Name, m_Path);
    EXPECT_EQ(call.RootName, "Lockout");
    EXPECT_EQ(call.FirstTypeGroupType, 1);
    EXPECT_EQ(seenDuringCall, call.Script) << "the tree being handed over is the kept one";
    EXPECT_TRUE(m_Loader.LastError().empty());
    EXPECT_TRUE(m_Subject.Reported.empty());

    // A sink that refuses makes Load fail although the file was read; the
    // tree is still kept for tools.
    CFakeLoadSink refusing;
    refusing.Answer = 0;
    // The answer 0 is passed on as the result of Load, and the refusal is reported like a fault in
    // the file.
    EXPECT_EQ(m_Loader.Load(m_Other.c_str(), &refusing), 0);
    EXPECT_EQ(refusing.Calls.size(), 1u);
    EXPECT_NE(m_Loader.FindScript(m_Other), nullptr);
    ASSERT_EQ(m_Subject.Reported.size(), 1u);
    EXPECT_NE(m_Subject.Reported[0].find(m_Other), std::string::npos);
    EXPECT_NE(m_Subject.Reported[0].find("refused"), std::string::npos);
}

TEST_F(XmlScriptLoaderSinks, ReloadReachesEverySinkOfThePathAndNoOther)
{
    CFakeLoadSink first;
    CFakeLoadSink second;
    CFakeLoadSink elsewhere;
    ASSERT_EQ(m_Loader.Load(m_Path.c_str(), &first), 1);
    ASSERT_EQ(m_Loader.Load(m_Path.c_str(), &first), 1) << "registers once however often";
    ASSERT_EQ(m_Loader.Load(m_Path.c_str(), &second), 1);
    ASSERT_EQ(m_Loader.Load(m_Other.c_str(), &elsewhere), 1);

    m_Scratch.Write("Lockout.res", Script(2));
    EXPECT_EQ(m_Loader.Reload(m_Path.c_str()), 1);
    // Two loads and one reload. Loading twice calls the sink twice, but it is registered once, so
    // the reload adds a single call; a second registration would make this 4.
    ASSERT_EQ(first.Calls.size(), 3u);
    ASSERT_EQ(second.Calls.size(), 2u);
    EXPECT_EQ(elsewhere.Calls.size(), 1u);
    for (const CFakeLoadSink* sink : {&first, &second})
    {
        const CFakeLoadSink::SCall& call = sink->Calls.back();
        EXPECT_TRUE(call.Reload);
        EXPECT_EQ(call.Context, 0u);
        EXPECT_EQ(call.Name, m_Path);
        EXPECT_EQ(call.FirstTypeGroupType, 2) << "the file is read again";
        // Both sinks are handed one and the same tree, the one the loader now keeps, and not one
        // parsed for each of them.
        EXPECT_EQ(call.Script, m_Loader.FindScript(m_Path));
    }

    // One refusal fails the reload, but every sink is still told.
    first.Answer = 0;
    EXPECT_EQ(m_Loader.Reload(m_Path.c_str()), 0);
    EXPECT_EQ(first.Calls.size(), 4u);
    // `first` was registered earlier and refuses, so this third call shows that the loader does
    // not stop at a refusal.
    EXPECT_EQ(second.Calls.size(), 3u);
}

TEST_F(XmlScriptLoaderSinks, FailedReloadCallsNoSinkAndKeepsTheLastGoodTree)
{
    CFakeLoadSink sink;
    ASSERT_EQ(m_Loader.Load(m_Path.c_str(), &sink), 1);
    // Kept as an address: the checks below compare it to show that the very same tree stays, and
    // not an equal one read again.
    CScriptTree* good = m_Loader.FindScript(m_Path);
    ASSERT_NE(good, nullptr);

    m_Scratch.Write("Lockout.res", "<Lockout>\n<TypeGroup>\n</Lockout>\n");
    EXPECT_EQ(m_Loader.Reload(m_Path.c_str()), 0);
    EXPECT_EQ(sink.Calls.size(), 1u);
    EXPECT_EQ(m_Loader.FindScript(m_Path), good);
    EXPECT_NE(m_Loader.LastError().find(m_Path + ":3:"), std::string::npos) << m_Loader.LastError();

    // The second way to fail: the file is not faulty but absent. The registration and the tree
    // must survive this too.
    fs::remove(m_Path);
    EXPECT_EQ(m_Loader.Reload(m_Path.c_str()), 0);
    EXPECT_EQ(sink.Calls.size(), 1u);
    EXPECT_EQ(m_Loader.FindScript(m_Path), good);

    // Once the file is good again, the next reload succeeds and clears the
    // last error.
    m_Scratch.Write("Lockout.res", Script(3));
    EXPECT_EQ(m_Loader.Reload(m_Path.c_str()), 1);
    EXPECT_EQ(sink.Calls.back().FirstTypeGroupType, 3);
    EXPECT_TRUE(m_Loader.LastError().empty());
}

TEST_F(XmlScriptLoaderSinks, UnloadWithdrawsOnlyTheMatchingRegistration)
{
    CFakeLoadSink sink;
    CFakeLoadSink other;
    ASSERT_EQ(m_Loader.Load(m_Path.c_str(), &sink), 1);
    ASSERT_EQ(m_Loader.Load(m_Path.c_str(), &other), 1);

    // A registration is the pair of path and sink. This call and the next get one half right each,
    // and both must answer 0 and leave the pair in place.
    EXPECT_EQ(m_Loader.Unload(m_Other.c_str(), &sink), 0) << "wrong path";
    CFakeLoadSink stranger;
    EXPECT_EQ(m_Loader.Unload(m_Path.c_str(), &stranger), 0) << "wrong sink";
    EXPECT_TRUE(m_Loader.IsRegistered(m_Path, &sink));

    // Withdrawn by the other spelling of the path, which names the same registration.
    EXPECT_EQ(m_Loader.Unload(WindowsStyle(m_Path).c_str(), &sink), 1);
    EXPECT_FALSE(m_Loader.IsRegistered(m_Path, &sink));
    EXPECT_EQ(m_Loader.Unload(m_Path.c_str(), &sink), 0) << "already withdrawn";

    EXPECT_EQ(m_Loader.Reload(m_Path.c_str()), 1);
    EXPECT_EQ(sink.Calls.size(), 1u);
    // One load and one reload: withdrawing the first sink did not touch the other one on the same
    // path.
    EXPECT_EQ(other.Calls.size(), 2u);
}

TEST_F(XmlScriptLoaderSinks, RegistrationStaysAfterAFailedLoad)
{
    fs::remove(m_Path);
    CFakeLoadSink sink;
    EXPECT_EQ(m_Loader.Load(m_Path.c_str(), &sink), 0);
    // Load registers the sink even when it returns 0. Whoever owns the sink must therefore call
    // Unload after a failed Load as well, before the sink goes away.
    EXPECT_TRUE(m_Loader.IsRegistered(m_Path, &sink));

    m_Scratch.Write("Lockout.res", Script(4));
    EXPECT_EQ(m_Loader.Reload(m_Path.c_str()), 1);
    ASSERT_EQ(sink.Calls.size(), 1u);
    // The first tree this sink ever gets comes through OnScriptReloaded. A sink may not rely on
    // having seen OnScriptLoaded before.
    EXPECT_TRUE(sink.Calls[0].Reload);
    EXPECT_EQ(m_Loader.Unload(m_Path.c_str(), &sink), 1);
}

TEST_F(XmlScriptLoaderSinks, SinkWithdrawnDuringAReloadIsNotCalledAgain)
{
    // The first sink withdraws itself and the second while being told: the
    // second must not be called (its owner may be gone), the third still is.
    CFakeLoadSink first;
    CFakeLoadSink second;
    CFakeLoadSink third;
    ASSERT_EQ(m_Loader.Load(m_Path.c_str(), &first), 1);
    ASSERT_EQ(m_Loader.Load(m_Path.c_str(), &second), 1);
    ASSERT_EQ(m_Loader.Load(m_Path.c_str(), &third), 1);
    // Set after the three loads, because During runs in each callback and would otherwise withdraw
    // the sinks while they are still being registered.
    first.During = [&]
    {
        m_Loader.Unload(m_Path.c_str(), &first);
        m_Loader.Unload(m_Path.c_str(), &second);
    };
    // A sink that was withdrawn during the reload does not count as a refusal, so the result is
    // still 1.
    EXPECT_EQ(m_Loader.Reload(m_Path.c_str()), 1);
    EXPECT_EQ(first.Calls.size(), 2u);
    EXPECT_EQ(second.Calls.size(), 1u);
    EXPECT_EQ(third.Calls.size(), 2u);
}

// --- Provided texts ----------------------------------------------------------------

TEST(XmlScriptLoaderProvided, TextIsParsedOnceForEveryLoadAndReloadOfItsPath)
{
    SLoaderUnderTest subject;
    CXmlScriptLoader& loader = subject.Loader;
    // No file of this name is written; the loader finds the text by its path alone.
    loader.ProvideText("given.res", Script(4));
    CFakeLoadSink client;
    CFakeLoadSink server;
    ASSERT_EQ(loader.Load("given.res", &client), 1) << loader.LastError();
    ASSERT_EQ(loader.Load("given.res", &server), 1) << loader.LastError();
    ASSERT_EQ(loader.Reload("given.res"), 1) << loader.LastError();
    ASSERT_EQ(client.Calls.size(), 2u);
    ASSERT_EQ(server.Calls.size(), 2u);
    // All four calls must carry this address. The loader keeps the tree throughout, so a second
    // parse could not have produced a tree at the same place.
    IScript* tree = client.Calls[0].Script;
    EXPECT_EQ(server.Calls[0].Script, tree);
    EXPECT_EQ(client.Calls[1].Script, tree);
    EXPECT_EQ(server.Calls[1].Script, tree);
    EXPECT_EQ(loader.FindScript("given.res"), tree);
    EXPECT_EQ(server.Calls[1].FirstTypeGroupType, 4);

    // A new text for the path is parsed, once, for the next read.
    loader.ProvideText("given.res", Script(6));
    ASSERT_EQ(loader.Reload("given.res"), 1) << loader.LastError();
    ASSERT_EQ(client.Calls.size(), 3u);
    ASSERT_EQ(server.Calls.size(), 3u);
    // Told apart by its content and not by its address, as a new tree may be allocated where the
    // old one stood.
    EXPECT_EQ(client.Calls[2].FirstTypeGroupType, 6);
    EXPECT_EQ(server.Calls[2].Script, client.Calls[2].Script);
    EXPECT_EQ(loader.FindScript("given.res"), client.Calls[2].Script);
    EXPECT_TRUE(subject.Reported.empty());
}

TEST(XmlScriptLoaderProvided, EachSpellingOfThePathNamesItsOwnTree)
{
    SLoaderUnderTest subject;
    CXmlScriptLoader& loader = subject.Loader;
    loader.ProvideText("dir/given.res", Script(2));
    CFakeLoadSink plain;
    ASSERT_EQ(loader.Load("dir/given.res", &plain), 1) << loader.LastError();
    // A tree carries the path it was loaded by as its name. One tree can therefore not serve both
    // spellings, although one text does.
    EXPECT_STREQ(plain.Calls[0].Script->GetName(), "dir/given.res");

    CFakeLoadSink windows;
    ASSERT_EQ(loader.Load("dir\\given.res", &windows), 1) << loader.LastError();
    EXPECT_STREQ(windows.Calls[0].Script->GetName(), "dir\\given.res");
    EXPECT_EQ(windows.Calls[0].FirstTypeGroupType, 2);
    // Trees are kept per path and not per spelling: looked up with '/', the loader gives the tree
    // of the latest load, which was made with a backslash.
    EXPECT_EQ(loader.FindScript("dir/given.res"), windows.Calls[0].Script);
}

TEST(XmlScriptLoaderProvided, TextThatDoesNotParseFailsAlikeOnEveryRead)
{
    SLoaderUnderTest subject;
    CXmlScriptLoader& loader = subject.Loader;
    loader.ProvideText("bad.res", "<Lockout>\n<TypeGroup ID=\"x\"/>\n</Lockout>\n");
    CFakeLoadSink sink;
    EXPECT_EQ(loader.Load("bad.res", &sink), 0);
    // Answers 0 without calling the registered sink, and reports again: two reads that failed
    // leave two equal messages.
    EXPECT_EQ(loader.Reload("bad.res"), 0);
    EXPECT_TRUE(sink.Calls.empty());
    EXPECT_EQ(loader.FindScript("bad.res"), nullptr);
    ASSERT_EQ(subject.Reported.size(), 2u);
    EXPECT_EQ(subject.Reported[1], subject.Reported[0]);
    EXPECT_EQ(subject.Reported[0].rfind("bad.res:2: <TypeGroup> has ID \"x\"", 0), 0u)
        << subject.Reported[0];
    EXPECT_EQ(loader.LastError(), subject.Reported[1]);

    // Given a text that parses, the path loads.
    loader.ProvideText("bad.res", Script(3));
    // Reload is enough here, since the failed Load has already registered the sink.
    EXPECT_EQ(loader.Reload("bad.res"), 1) << loader.LastError();
    ASSERT_EQ(sink.Calls.size(), 1u);
    EXPECT_EQ(sink.Calls[0].FirstTypeGroupType, 3);
}

// The tree a caller looks at before the sinks are told is the one they are
// handed; a text that does not parse gives none and is reported only by the
// read that hands it over.
TEST(XmlScriptLoaderProvided, ProvidedTreeIsTheTreeEveryReadHandsOver)
{
    SLoaderUnderTest subject;
    CXmlScriptLoader& loader = subject.Loader;
    // Without a text for the path there is nothing to parse, and null is the answer; no file is
    // looked for in its place.
    EXPECT_EQ(loader.ProvidedTree("given.res"), nullptr);

    loader.ProvideText("given.res", Script(5));
    // The shared pointer keeps this tree alive, so the comparison of addresses below cannot be met
    // by a new tree in the same place.
    std::shared_ptr<CScriptTree> early = loader.ProvidedTree("given.res");
    ASSERT_NE(early, nullptr);
    CFakeLoadSink sink;
    ASSERT_EQ(loader.Load("given.res", &sink), 1) << loader.LastError();
    ASSERT_EQ(sink.Calls.size(), 1u);
    EXPECT_EQ(sink.Calls[0].Script, early.get());
    EXPECT_EQ(sink.Calls[0].FirstTypeGroupType, 5);

    loader.ProvideText("bad.res", "<Lockout>\n<TypeGroup ID=\"x\"/>\n</Lockout>\n");
    EXPECT_EQ(loader.ProvidedTree("bad.res"), nullptr);
    // Asking for the tree stays silent about the fault. The message appears once, with the Load
    // further down.
    EXPECT_TRUE(subject.Reported.empty());
    CFakeLoadSink refused;
    EXPECT_EQ(loader.Load("bad.res", &refused), 0);
    ASSERT_EQ(subject.Reported.size(), 1u);
    EXPECT_EQ(subject.Reported[0].rfind("bad.res:2: <TypeGroup> has ID \"x\"", 0), 0u)
        << subject.Reported[0];
}

// --- Reading a file -------------------------------------------------------------------

TEST(XmlScriptLoader, ReadScriptFileGivesTheFileByteForByte)
{
    CScratch scratch;
    // Holds what a text mode or a parser would alter: "\r\n", a zero byte, a byte order mark in
    // the middle and a lone '\r'. The length has to be passed along, as a string made from the
    // plain pointer would end after 11 characters, at the zero.
    const char raw[] = "<Lockout>\r\n\0\xEF\xBB\xBF\r</Lockout>";
    std::string large;
    // Each line contains its own offset, so a block that is lost, repeated or out of place in a
    // read done in pieces changes the text.
    while (large.size() < 100000)
        large += "<Affect ID=\"" + std::to_string(large.size()) + "\"/>\n";
    for (const std::string& bytes : {std::string(), std::string(raw, sizeof(raw) - 1), large})
    {
        SCOPED_TRACE(std::to_string(bytes.size()) + " bytes");
        const std::string path = scratch.Write("bytes.res", bytes);
        // Old content shows whether the function replaces the text or appends to it; with the
        // empty file the result must be empty too.
        std::string text = "what was there before";
        std::string error;
        ASSERT_TRUE(ReadScriptFile(WindowsStyle(path), &text, &error)) << error;
        // Compared with == so that a failure does not print up to 100 KB of file content.
        EXPECT_TRUE(text == bytes);
    }
}

TEST(XmlScriptLoader, ReadScriptFileFailsWithTheMessageOfALoad)
{
    CScratch scratch;
    fs::create_directories(scratch.Path("a-directory.res"));
    for (const std::string& path :
         {WindowsStyle(scratch.Path("missing.res")), scratch.Path("a-directory.res")})
    {
        SCOPED_TRACE(path);
        std::string text;
        std::string error;
        EXPECT_FALSE(ReadScriptFile(path, &text, &error));
        SLoaderUnderTest subject;
        CFakeLoadSink sink;
        EXPECT_EQ(subject.Loader.Load(path.c_str(), &sink), 0);
        ASSERT_EQ(subject.Reported.size(), 1u);
        // Reading a file directly and loading it give the same words, whichever of the two the
        // user went through.
        EXPECT_EQ(error, subject.Reported[0]);
    }
    std::string error;
    std::string text;
    const std::string missing = WindowsStyle(scratch.Path("missing.res"));
    ASSERT_FALSE(ReadScriptFile(missing, &text, &error));
    // When the path had to be translated, the message names both the given spelling and the one
    // that was opened. What follows the last colon is the system's own reason and is left out of
    // the comparison.
    EXPECT_EQ(error.rfind(missing + " (read as " + scratch.Path("missing.res") +
                              "): cannot open the script file: ",
                          0),
              0u)
        << error;
}

// What a path may name besides a file: a device that never ends, a FIFO
// that nobody writes to (whose open alone would wait), a directory. Each is
// refused at once with what it is, through Load as through the tool's read.
TEST(XmlScriptLoader, OnlyRegularFilesAreRead)
{
    CScratch scratch;
    fs::create_directories(scratch.Path("a-directory.res"));
    std::vector<std::pair<std::string, std::string>> cases = {
        {scratch.Path("a-directory.res"), "it is a directory"},
    };
#ifdef _WIN32
    cases.push_back({"NUL", "it is not a regular file"});
#else
    cases.push_back({"/dev/zero", "it is not a regular file"});
    const std::string fifo = scratch.Path("fifo.res");
    // The owner may read and write it, so the refusal comes from the kind of file and not from
    // missing rights. The call must succeed, or the case would test a missing file.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << strerror(errno);
    cases.push_back({fifo, "it is not a regular file"});
#endif
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first);
        std::string text;
        std::string error;
        EXPECT_FALSE(ReadScriptFile(c.first, &text, &error));
        // The explanation in brackets is added for everything that is not a directory; a directory
        // is named by its own word already.
        EXPECT_EQ(error,
                  c.first + ": cannot read the script file: " + c.second +
                      (c.second == "it is a directory" ? "" : " (a device, a FIFO or a socket)"));
        SLoaderUnderTest subject;
        CFakeLoadSink sink;
        EXPECT_EQ(subject.Loader.Load(c.first.c_str(), &sink), 0);
        EXPECT_TRUE(sink.Calls.empty());
        ASSERT_EQ(subject.Reported.size(), 1u);
        EXPECT_EQ(subject.Reported[0], error);
    }
}

// A file over the limit is refused with its size before any of it is read
// (a sparse file: nothing of it is on the disk).
TEST(XmlScriptLoader, FileOverTheLimitIsRefusedWithItsSize)
{
    CScratch scratch;
    // The file begins as a script that would load, so its size is the only thing wrong with it.
    const std::string path = scratch.Write("huge.res", "<Lockout/>");
    std::error_code failed;
    // Extends the file to one byte over the limit: 1024 * 1024 * 1024 = 1073741824, plus 1. The
    // overload with an error code lets the test be skipped where the file system refuses such a
    // size.
    fs::resize_file(path, SCRIPT_MAX_BYTES + 1, failed);
    if (failed)
        GTEST_SKIP() << "no sparse file of 1 GiB here: " << failed.message();
    std::string text;
    std::string error;
    EXPECT_FALSE(ReadScriptFile(path, &text, &error));
    EXPECT_EQ(error, path + ": the script has 1073741825 bytes, more than the 1073741824 (1 GiB) "
                            "a script may have");
    EXPECT_TRUE(text.empty()) << "nothing of it was read";

    SLoaderUnderTest subject;
    CFakeLoadSink sink;
    EXPECT_EQ(subject.Loader.Load(path.c_str(), &sink), 0);
    EXPECT_TRUE(sink.Calls.empty());
    EXPECT_EQ(subject.Loader.LastError(), error);
}

// --- Through the library ----------------------------------------------------------

// The library keeps the first trace sink for the whole process.
CRecordingTraceSink& Trace()
{
    return ModuleTraceSink();
}

// Passes every call on to the loader under test and notes the sinks the
// library registers and withdraws.
class CWatchedLoader final : public IScriptLoader
{
public:
    // Keeps a reference and owns nothing, so the loader passed in has to outlive this object.
    explicit CWatchedLoader(CXmlScriptLoader& loader) : m_Loader(loader) {}

    int32_t LOCKOUT_THISCALL Load(const char* path, IScriptLoadSink* sink) override
    {
        // Noted before the call is passed on, so the sink is on record even when the load fails.
        Loaded.push_back(sink);
        return m_Loader.Load(path, sink);
    }
    int32_t LOCKOUT_THISCALL Reload(const char* path) override { return m_Loader.Reload(path); }
    int32_t LOCKOUT_THISCALL Unload(const char* path, IScriptLoadSink* sink) override
    {
        Unloaded.push_back(sink);
        return m_Loader.Unload(path, sink);
    }

    std::vector<IScriptLoadSink*> Loaded;
    std::vector<IScriptLoadSink*> Unloaded;

private:
    CXmlScriptLoader& m_Loader;
};

class XmlScriptLoaderLibrary : public testing::Test
{
protected:
    // The recorder is shared by the whole process, so messages of earlier tests would otherwise be
    // counted in this one.
    void SetUp() override { Trace().Clear(); }

    ILockoutSys* Create(const std::string& path, int32_t isClient)
    {
        ILockoutSys* sys = nullptr;
        // The object comes back through the first argument. A function that returns a value cannot
        // use ASSERT, so a failure is noted here and null may be returned; each caller checks for
        // it, and has to call Release on what it gets.
        EXPECT_EQ(CreateLockoutSysObject(&sys, &Trace(), &m_Watched, path.c_str(), isClient), 1)
            << m_Subject.Loader.LastError();
        return sys;
    }

    SLoaderUnderTest m_Subject;
    // Must follow m_Subject, since it is initialised with a reference to that object's loader.
    CWatchedLoader m_Watched{m_Subject.Loader};
};

TEST_F(XmlScriptLoaderLibrary, ExampleConfigurationLoadsAsServerAndAsClient)
{
    const std::string path = LOCKOUT_EXAMPLE_SCRIPT;
    // Made one after the other: each initialisation sets the module-wide
    // client flag, and each table keeps what the flag was when it loaded.
    ILockoutSys* server = Create(path, 0);
    ILockoutSys* client = Create(path, 1);
    ASSERT_NE(server, nullptr);
    ASSERT_NE(client, nullptr);
    // The streamed part is evaluated only when the check fails, so the first text is not asked for
    // while the list is empty.
    EXPECT_TRUE(Trace().Messages().empty()) << Trace().Utf8Texts()[0];

    struct SCase
    {
        const char* Operation;
        int32_t Type;
        int32_t Value;
        int32_t Configured;
    };
    // The values lie on both sides of 200: 1500 becomes 1300 on the server, while 150 may not turn
    // negative and becomes 0. The last two cases ask for an unknown type and for an unknown value
    // under a known type; both sides answer 0.
    const SCase cases[] = {
        {"Slash", 1, 1, 1500},
        {"Blink", 1, 12, 15000},
        {"Small healing potion", 2, 1001, 30000},
        {"Say (200 ms or less)", 3, 1, 150},
        {"Hearthstone", 4, 3, 1800000},
        {"not configured", 9, 9, 0},
        {"Type known, Value not", 1, 99, 0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.Operation);
        EXPECT_EQ(client->GetSelfLockoutTime(c.Type, c.Value), c.Configured);
        // The server takes 200 off the configured time and stops at 0; the client above gives the
        // time unchanged.
        EXPECT_EQ(server->GetSelfLockoutTime(c.Type, c.Value),
                  c.Configured > 200 ? c.Configured - 200 : 0);
    }

    server->Release();
    client->Release();
}

TEST_F(XmlScriptLoaderLibrary, ReleaseWithdrawsTheSystemObjectFromTheLoader)
{
    CScratch scratch;
    std::string path = WindowsStyle(scratch.Write("Lockout.res", Script(1)));
    ILockoutSys* sys = Create(path, 1);
    ASSERT_NE(sys, nullptr);
    // Another user of the same file, to see that reloads still go out.
    CFakeLoadSink watcher;
    // Goes straight to the inner loader and past m_Watched, so the list of loaded sinks holds
    // nothing but the library's own.
    ASSERT_EQ(m_Subject.Loader.Load(path.c_str(), &watcher), 1);
    ASSERT_EQ(m_Watched.Loaded.size(), 1u);
    IScriptLoadSink* library = m_Watched.Loaded[0];
    EXPECT_TRUE(m_Subject.Loader.IsRegistered(path, library));

    sys->Release();
    // Equal lists mean that the library withdrew the very sink it had registered, and did so once.
    EXPECT_EQ(m_Watched.Unloaded, m_Watched.Loaded);
    EXPECT_FALSE(m_Subject.Loader.IsRegistered(path, library));
    EXPECT_TRUE(m_Subject.Loader.IsRegistered(path, &watcher));
    EXPECT_EQ(m_Subject.Loader.Reload(path.c_str()), 1);
    // One call from its own load and one from the reload: the release took away the library's
    // registration and left this one.
    EXPECT_EQ(watcher.Calls.size(), 2u);
}

TEST_F(XmlScriptLoaderLibrary, LibraryKeepsItsTableWhenAReloadCannotBeRead)
{
    CScratch scratch;
    std::string path = WindowsStyle(scratch.Write("Lockout.res", Script(1)));
    ILockoutSys* sys = Create(path, 1);
    ASSERT_NE(sys, nullptr);
    ASSERT_EQ(sys->GetSelfLockoutTime(1, 1), 1000);

    // The elements are left open, so the text fails in the loader's parser and is not handed to
    // any sink.
    scratch.Write("Lockout.res", "<Lockout>\n  <TypeGroup ID=\"100\" Type=\"7\">\n");
    EXPECT_EQ(m_Subject.Loader.Reload(path.c_str()), 0);
    EXPECT_EQ(sys->GetSelfLockoutTime(1, 1), 1000);
    EXPECT_TRUE(Trace().Messages().empty()) << "the library never saw the broken file";

    scratch.Write("Lockout.res", Script(7));
    EXPECT_EQ(m_Subject.Loader.Reload(path.c_str()), 1);
    // Type 1 is gone: a reload replaces the table and does not add to it.
    EXPECT_EQ(sys->GetSelfLockoutTime(1, 1), 0);
    EXPECT_EQ(sys->GetSelfLockoutTime(7, 1), 1000);

    // A file the library refuses: its message arrives, the loader reports
    // the refusal, and the table stays.
    scratch.Write("Lockout.res",
                  "<Lockout><TypeGroup ID=\"1\" Type=\"8\"><SubGroup ID=\"2\">"
                  "<Operation ID=\"3\" Value=\"1\"><Affect ID=\"999\" Lockout=\"5\"/>"
                  "</Operation></SubGroup></TypeGroup></Lockout>");
    // This text is well formed, so it does reach the library. Its Affect names ID 999, which no
    // element of the document has, and the library's refusal becomes the result of the reload.
    EXPECT_EQ(m_Subject.Loader.Reload(path.c_str()), 0);
    // Still the entry from the script with type 7, so the refused text has not replaced any of it.
    EXPECT_EQ(sys->GetSelfLockoutTime(7, 1), 1000);
    EXPECT_FALSE(Trace().Messages().empty());
    EXPECT_NE(m_Subject.Loader.LastError().find("refused"), std::string::npos);
    sys->Release();
}

} // namespace
