/*
 * Warns of mistakes that show in a configuration's structure and text. CheckFileStructure runs a
 * CStructureChecker over the model's tree and then looks at the source's encoding. For each node
 * the checker compares the element name with the LEVELS row for its depth, and then checks its
 * attributes unless the name belongs to another level. ClosestWord supplies the "did you mean"
 * suggestions, and what is found goes as warnings into the caller's problem list.
 */
#include "FileChecks.h"

#include "Utf8Text.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <set>

namespace
{

// What the library reads at each depth below the root, and the element name
// the configuration gives it there.
struct SLevelRule
{
    const char* Element;
    std::vector<std::string> Attributes;
};

// The index is the depth below the root minus one, so TypeGroup is 0 and Affect is 3. The order
// matters: DefaultOf, Missing and CheckMissing test these numbers directly, and CheckName casts
// them to ENodeLevel.
const SLevelRule LEVELS[] = {
    {"TypeGroup", {"ID", "Type", "Name"}},
    {"SubGroup", {"ID", "Name"}},
    {"Operation", {"ID", "Value", "Name"}},
    {"Affect", {"ID", "Lockout", "Name"}},
};
// Must equal the number of rows in LEVELS, because LevelOfElement indexes the table up to it.
const int LEVEL_COUNT = 4;

// Used to recognise an attribute that is real but stands on the wrong level. The list is built on
// the first call, so the returned reference stays valid.
const std::vector<std::string>& AllAttributes()
{
    static const std::vector<std::string> all = {"ID", "Type", "Value", "Lockout", "Name"};
    return all;
}

const std::vector<std::string>& AllElements()
{
    static const std::vector<std::string> all = {"TypeGroup", "SubGroup", "Operation", "Affect"};
    return all;
}

std::string Lower(const std::string& text)
{
    std::string out = text;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // the bytes of non-ASCII text are where char is signed.
    for (char& c : out)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}

bool SameLetters(const std::string& a, const std::string& b)
{
    return Lower(a) == Lower(b);
}

// Edits (insert, delete, replace, swap two neighbours) from `a` to `b`.
size_t EditDistance(const std::string& a, const std::string& b)
{
    // d[i][j] is the number of edits from the first i letters of `a` to the first j of `b`. The
    // first column and row are pure deletions and pure insertions.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
    {
        for (size_t j = 1; j <= b.size(); ++j)
        {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] != b[j - 1] ? 1 : 0)});
            // Two swapped neighbours cost one edit instead of two replacements: "tpye" to "type"
            // is d[1][1] + 1 = 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// "an operation", "a sub-group", "an <Affect>".
std::string WithArticle(const std::string& text)
{
    // For a bracketed element name the letter after '<' decides, so "<Affect>" gets "an". Empty
    // text falls back to a consonant and so gets "a".
    const char first = text.size() > 1 && text[0] == '<' ? text[1] : text.empty() ? 'x' : text[0];
    const bool vowel = std::string("aeiouAEIOU").find(first) != std::string::npos;
    return (vowel ? "an " : "a ") + text;
}

// The level an element name belongs to (0-based), or -1.
int LevelOfElement(const std::string& name)
{
    for (int i = 0; i < LEVEL_COUNT; ++i)
    {
        if (SameLetters(name, LEVELS[i].Element))
            return i;
    }
    return -1;
}

// Compares letter case too, unlike element names. "id" is therefore unknown here, and ClosestWord
// then offers "ID" at distance 0.
bool Knows(const SLevelRule& rule, const std::string& attribute)
{
    return std::find(rule.Attributes.begin(), rule.Attributes.end(), attribute) !=
           rule.Attributes.end();
}

// The library's default for a numeric attribute at a level, and what a
// missing one means.
int32_t DefaultOf(int level, const std::string& attribute)
{
    // The defaults here and the sentences in Missing describe the same values, so a change to one
    // needs the other changed as well.
    if (attribute == "Lockout")
        return 0;
    if (attribute == "ID")
        return level == 3 ? -1 : 0;
    return -1;
}

std::string Quoted(const std::string& text)
{
    return "\"" + PrintableUtf8(text) + "\"";
}

std::string Element(const std::string& name)
{
    return "<" + name + ">";
}

// Accepts an optional minus followed by digits only, within the signed 32-bit range. Empty text, a
// lone "-", a leading plus and surrounding spaces are all refused.
bool IsPlainInteger(const std::string& text)
{
    size_t at = text.size() > 1 && text[0] == '-' ? 1 : 0;
    if (at >= text.size())
        return false;
    for (size_t i = at; i < text.size(); ++i)
    {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // reject a good number. The comparison with the 32-bit limits catches values such as
    // 2147483648 that still fit a long long.
    errno = 0;
    const long long value = strtoll(text.c_str(), nullptr, 10);
    return errno != ERANGE && value >= INT32_MIN && value <= INT32_MAX;
}

// A plain number the designer probably meant by `text`, or empty: "0x400"
// is 1024, "1,500" and "1 500" are 1500.
std::string MeantNumber(const std::string& text)
{
    // Only separators and plus signs are dropped; other characters stay, so "1.5" fails both
    // attempts below and gives an empty answer.
    std::string digits;
    for (char c : text)
    {
        if (c != ',' && c != '_' && c != ' ' && c != '\t' && c != '+')
            digits += c;
    }
    // Converting to a number and back also removes leading zeros: "+007" becomes "7".
    if (IsPlainInteger(digits))
        return std::to_string(strtoll(digits.c_str(), nullptr, 10));
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    {
        char* end = nullptr;
        errno = 0;
        const long long value = strtoll(digits.c_str(), &end, 16);
        // The whole text must have been consumed, so "0x4G" is not taken for 4. No lower limit is
        // needed, since text starting with '0' cannot be negative.
        if (*end == '\0' && errno != ERANGE && value <= INT32_MAX)
            return std::to_string(value);
    }
    return std::string();
}

// True for text that has the form of an integer but that IsPlainInteger refuses, which leaves only
// its size as the reason: "3000000000" is out of range, while "12abc" and "-" are not.
bool OutOfRange(const std::string& text)
{
    size_t at = !text.empty() && text[0] == '-' ? 1 : 0;
    if (at >= text.size())
        return false;
    for (size_t i = at; i < text.size(); ++i)
    {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return !IsPlainInteger(text);
}

// Walks the model depth first and adds a warning for each problem it meets. It keeps a reference
// to the model and a pointer to the list without owning either, so both must outlive it.
class CStructureChecker
{
public:
    CStructureChecker(const CConfigModel& model, CProblemList* problems)
        : m_Model(model), m_Problems(problems)
    {
    }

    void Run()
    {
        for (const SConfigNode* group : m_Model.TypeGroups())
            Visit(*group);
        // Judged from the model's operations, not from the element names, and added after any
        // warnings on the nodes themselves.
        if (m_Model.Operations().empty())
            Warn("no-operations", m_Model.RootLine(),
                 "the file configures no operation, so every operation is always free: the "
                 "library reads <TypeGroup> elements under the root, <SubGroup> elements in "
                 "them and <Operation> elements in those");
    }

private:
    void Warn(const char* kind, int32_t line, const std::string& text)
    {
        m_Problems->Add(CheckWarning(kind, m_Model.File(), line, text));
    }

    void Visit(const SConfigNode& node)
    {
        const int level = node.Depth - 1;
        // At a depth its name does not fit, its attributes are read as the
        // level's: the one warning says so.
        if (CheckName(node, level))
            CheckAttributes(node, level);
        // Children are visited even when this node's name does not fit, since each is judged by
        // its own depth.
        for (const SConfigNode* child : node.Children)
            Visit(*child);
        if (node.Level == ENodeLevel::AFFECT)
        {
            // Elements inside an affect entry are looked up in the parsed script instead of the
            // model's children. Only the direct ones are reported; what they contain is not looked
            // at.
            for (const auto& below : node.Element->Children())
            {
                if (below)
                    CheckBelowAffect(*below);
            }
        }
    }

    // False when the element is at a depth its name does not fit.
    bool CheckName(const SConfigNode& node, int level)
    {
        const std::string name(node.ElementName);
        const char* expected = LEVELS[level].Element;
        if (SameLetters(name, expected))
            return true;
        const std::string readAs = CConfigModel::LevelName(node.Level);
        const int belongs = LevelOfElement(name);
        // The name is known but belongs to another level, as the matching case has already
        // returned.
        if (belongs >= 0)
        {
            const std::string where =
                belongs == 0 ? "directly under the root"
                             : "inside " + WithArticle(Element(LEVELS[belongs - 1].Element));
            std::string text = Element(name) + " stands where the library reads " +
                               WithArticle(readAs) + " (" + Element(expected) +
                               ") and is read as one";
            std::string unread;
            size_t unreadCount = 0;
            // Collects the attributes that the level it is read as does not use. An <Operation> at
            // sub-group depth has its "Value" listed here, because that level knows only ID and
            // Name.
            for (const auto& attribute : node.Element->Attributes())
            {
                const std::string key(attribute.Key());
                if (!Knows(LEVELS[level], key))
                {
                    unread += (unread.empty() ? "" : ", ") + Quoted(key);
                    ++unreadCount;
                }
            }
            if (!unread.empty())
                text += ": its " + unread + (unreadCount == 1 ? " is" : " are") + " not read";
            // The last level has no level below it to name, so the bound also keeps the cast
            // within the table's levels.
            if (level + 1 < LEVEL_COUNT && !node.Children.empty())
                text += std::string(unread.empty() ? ": " : ", and ") +
                        "the elements inside it are read as " +
                        CConfigModel::LevelName(static_cast<ENodeLevel>(level + 1)) + "s";
            text += "; " + WithArticle(Element(name)) + " belongs " + where;
            Warn("wrong-level", node.Line, text);
            return false;
        }
        std::string text = Element(name) +
                           " is not an element of the configuration: here the library reads it "
                           "as " +
                           WithArticle(readAs) + " (" + Element(expected) + ")";
        // A misspelt name gets a suggestion when one is near enough: "Opration" is one edit from
        // "Operation", and two are allowed.
        const std::string closest = ClosestWord(name, AllElements());
        if (!closest.empty())
            text += "; did you mean " + Element(closest) + "?";
        Warn("unknown-element", node.Line, text);
        // True although a warning was given: the element is still read as this level's, so its
        // attributes deserve the usual checks.
        return true;
    }

    void CheckBelowAffect(const CScriptNode& element)
    {
        const std::string name = element.Name();
        const int belongs = LevelOfElement(name);
        // An <Affect> nested in another also lands here, and the message sends it to an
        // <Operation>.
        if (belongs >= 0)
            Warn("wrong-level", element.Line(),
                 Element(name) + " inside an affect entry is not read by the library: " +
                     WithArticle(Element(name)) + " belongs " +
                     (belongs == 0
                          ? std::string("directly under the root")
                          : "inside " + WithArticle(Element(LEVELS[belongs - 1].Element))));
        else
            Warn("unknown-element", element.Line(),
                 Element(name) + " inside an affect entry is not read by the library");
    }

    void CheckAttributes(const SConfigNode& node, int level)
    {
        const SLevelRule& rule = LEVELS[level];
        const CScriptNode& element = *node.Element;
        const std::string what = CConfigModel::LevelName(node.Level);
        // Attributes a slip leaves missing: the slip's warning says so.
        std::set<std::string> slipped;
        for (const auto& attribute : element.Attributes())
        {
            const std::string key(attribute.Key());
            if (Knows(rule, key))
            {
                // Name is free text; every other known attribute is a number.
                if (key != "Name")
                    CheckNumber(node, level, key, std::string(attribute.Value()));
                continue;
            }
            std::string text = Element(std::string(node.ElementName)) + " has attribute " +
                               Quoted(key) + ", which the configuration does not use";
            // This level's own attributes are tried before those of all levels, so a likely typo
            // wins over a misplaced attribute. "Value" on a sub-group is too far from "ID" and
            // "Name", so it gets no suggestion there but is found in the full list and reported as
            // belonging to an operation.
            const std::string closest = ClosestWord(key, rule.Attributes);
            const std::string elsewhere = ClosestWord(key, AllAttributes());
            if (!closest.empty())
            {
                text += ": did you mean " + Quoted(closest) + "?";
                // The default takes effect only if the correctly spelt attribute is absent as
                // well. The consequence is then told in this warning, and remembering the name
                // keeps CheckMissing from reporting it again.
                if (!element.FindAttribute(closest))
                {
                    text += " Without it, " + Missing(level, closest);
                    slipped.insert(closest);
                }
            }
            else if (!elsewhere.empty())
            {
                text += " on " + WithArticle(what) + ": the library reads " + Quoted(elsewhere) +
                        " only on " + WithArticle(LevelNameOf(elsewhere));
            }
            else
            {
                std::string known;
                for (const std::string& name : rule.Attributes)
                    known += (known.empty() ? "" : ", ") + name;
                text += " (" + WithArticle(what) + " has " + known + ")";
            }
            Warn("unknown-attribute", node.Line, text);
        }
        // Has to follow the loop, because `slipped` is complete only once every attribute has been
        // seen.
        CheckMissing(node, level, slipped);
    }

    // Type, Value and Lockout each belong to one level. ID and Name are on every level, so a word
    // close to them has already been matched against the level's own list.
    static std::string LevelNameOf(const std::string& attribute)
    {
        if (attribute == "Type")
            return "type group";
        if (attribute == "Value")
            return "operation";
        if (attribute == "Lockout")
            return "affect entry";
        return "node";
    }

    // Gives the end of a sentence that the caller has begun, such as "Without it, " or "has no
    // \"ID\": ".
    static std::string Missing(int level, const std::string& attribute)
    {
        if (attribute == "Lockout")
            return "the lockout is 0 ms.";
        if (attribute == "Value")
            return "the operation's Value is -1.";
        if (attribute == "Type")
            return "every operation under the type group has Type -1.";
        if (attribute == "ID")
            return level == 3 ? "the entry names ID -1." : "its ID is 0.";
        return "it is empty.";
    }

    void CheckMissing(const SConfigNode& node, int level, const std::set<std::string>& slipped)
    {
        const CScriptNode& element = *node.Element;
        const std::string who = CConfigModel::Describe(node);
        // Absent, and not already explained by a misspelling. A missing Name is not reported at
        // all.
        auto missing = [&](const char* key)
        { return !element.FindAttribute(key) && slipped.count(key) == 0; };
        if (missing("ID"))
            Warn("missing-id", node.Line,
                 Element(std::string(node.ElementName)) +
                     " has no \"ID\": " + Missing(level, "ID"));
        if (level == 0 && missing("Type"))
            Warn("missing-type", node.Line, who + " has no \"Type\": its operations take Type -1");
        if (level == 2 && missing("Value"))
            Warn("missing-value", node.Line, who + " has no \"Value\": it takes -1");
        if (level == 3 && missing("Lockout"))
            Warn("missing-lockout", node.Line,
                 "the affect entry on ID " + std::to_string(node.AffectID) +
                     " has no \"Lockout\": the library locks it out for 0 ms");
    }

    // Reports the value the library really takes, by asking GetInt, rather than predicting how it
    // parses the text.
    void CheckNumber(const SConfigNode& node, int level, const std::string& key,
                     const std::string& text)
    {
        if (IsPlainInteger(text))
            return;
        const int32_t fallback = DefaultOf(level, key);
        // Starts at the default, the same value handed to GetInt as its fallback. A result of 0 is
        // worded as the default having been taken.
        int32_t taken = fallback;
        const bool usable =
            const_cast<CScriptNode*>(node.Element)->GetInt(key.c_str(), &taken, fallback) != 0;
        std::string message =
            key + "=" + Quoted(text) + " is " +
            (OutOfRange(text) ? "beyond the signed 32-bit range" : "not a plain decimal number") +
            ": the library takes " + std::to_string(taken) + (usable ? "" : " (the default)");
        const std::string meant = MeantNumber(text);
        // The intended number is suggested only if it differs from what was taken: for "1,500" the
        // advice is to write "1500" unless the library already reads 1500. If the library got a
        // usable number and no other is suggested, only the plain spelling is advised. Otherwise
        // the message ends without advice.
        if (!meant.empty() && meant != std::to_string(taken))
            message += "; write " + Quoted(meant) + " if that is what you mean";
        else if (usable)
            message += "; write it as " + Quoted(std::to_string(taken));
        Warn("bad-number", node.Line, message);
    }

    const CConfigModel& m_Model;
    CProblemList* m_Problems;
};

} // namespace

// Distances are measured on lower-case copies, but the candidate is returned in its own spelling
// so that messages can quote it.
std::string ClosestWord(const std::string& word, const std::vector<std::string>& known)
{
    std::string best;
    size_t bestDistance = 0;
    const std::string lower = Lower(word);
    for (const std::string& candidate : known)
    {
        const size_t distance = EditDistance(lower, Lower(candidate));
        // The strict comparison keeps the earlier candidate on a tie, so the order of `known`
        // matters.
        if (best.empty() || distance < bestDistance)
        {
            best = candidate;
            bestDistance = distance;
        }
    }
    // A slip: a third of the letters at most, and at least two letters kept.
    const size_t allowed = std::max<size_t>(1, std::min(word.size(), best.size()) / 3);
    // "Lokcuot" is two swaps from "Lockout" and 7 / 3 allows 2, so it is accepted. "Lock" is three
    // edits away with only one allowed, so the answer is empty. An empty `known` also gives an
    // empty answer.
    return !best.empty() && bestDistance <= allowed ? best : std::string();
}

void CheckFileStructure(const CConfigModel& model, const CSourceText& source,
                        CProblemList* problems)
{
    CStructureChecker(model, problems).Run();
    // Line numbers above 0 mean such a line was found. Only the first is reported, so a file in
    // another encoding gives one warning instead of one per line.
    if (source.FirstNonUtf8Line() > 0)
    {
        problems->Add(CheckWarning(
            "not-utf8", model.File(), source.FirstNonUtf8Line(),
            "this line holds bytes that are not UTF-8" +
                (source.DeclaredEncoding().empty()
                     ? std::string(" and the file declares no encoding")
                     : " and the file declares encoding=\"" + source.DeclaredEncoding() + "\"") +
                ": save it as UTF-8, or declare encoding=\"GBK\" if it is GBK (names are shown "
                "with U+FFFD in place of those bytes)"));
    }
}
