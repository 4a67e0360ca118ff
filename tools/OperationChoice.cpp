/*
 * Turns the words of a command line into one operation of a model, or into an error that says why
 * there is none. Two words are looked up directly as a pair; a single word is compared with the
 * operations' names and the matches go into three lists, of which the first that is not empty
 * decides. The chosen operation is a pointer to a node reached through the model, so the model
 * must outlive the answer.
 */
#include "OperationChoice.h"

#include "FileChecks.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>

namespace
{

bool WholeNumber(const std::string& text, int32_t* value)
{
    // strtoll reads nothing from an empty text and leaves end on its terminator, so the test below
    // would take it for 0.
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtoll never clears errno, so an ERANGE left by an earlier call would refuse a good number.
    errno = 0;
    const long long number = strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE || number < INT32_MIN || number > INT32_MAX)
        return false;
    *value = static_cast<int32_t>(number);
    return true;
}

// Whether `text` begins with `prefix`, ASCII letter case aside (other
// bytes, such as a UTF-8 name's, compare as they are).
bool BeginsNoCase(const std::string& text, const std::string& prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
    {
        if (tolower(static_cast<unsigned char>(text[i])) !=
            tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// Describes at most five operations and counts the rest: seven end in "; and 2 more".
std::string Listed(const std::vector<const SConfigNode*>& ops)
{
    const size_t shown = 5;
    std::string text;
    for (size_t i = 0; i < ops.size() && i < shown; ++i)
        text += std::string(i > 0 ? "; " : "") + CConfigModel::Describe(*ops[i]);
    if (ops.size() > shown)
        text += "; and " + std::to_string(ops.size() - shown) + " more";
    return text;
}

// Expects at least one entry: one is the choice, several are an ambiguity, with `how` as the verb
// of its message.
SOperationChoice Chosen(const std::vector<const SConfigNode*>& ops, const std::string& name,
                        const char* how)
{
    SOperationChoice choice;
    if (ops.size() == 1)
        choice.Operation = ops.front();
    else
        choice.Error = std::to_string(ops.size()) + " operations " + how + " \"" + name +
                       "\": " + Listed(ops) + "; name one by TYPE VALUE, or by more of its name";
    return choice;
}

} // namespace

SOperationChoice ChooseOperation(const CConfigModel& model, const std::vector<std::string>& words)
{
    SOperationChoice choice;
    int32_t type = 0;
    int32_t value = 0;
    if (words.size() == 2)
    {
        if (!WholeNumber(words[0], &type) || !WholeNumber(words[1], &value))
        {
            choice.Usage = true;
            choice.Error = "TYPE and VALUE are whole numbers, not \"" + words[0] + "\" \"" +
                           words[1] + "\"; quote a name that has a space in it";
            return choice;
        }
        choice.Operation = model.FirstWithPair(type, value);
        if (choice.Operation == nullptr)
            choice.Error = model.File() + " has no operation with Type " + std::to_string(type) +
                           " and Value " + std::to_string(value);
        return choice;
    }
    if (words.size() != 1)
    {
        choice.Usage = true;
        choice.Error = "give the operation as TYPE VALUE or by its Name";
        return choice;
    }
    const std::string& name = words[0];
    std::vector<const SConfigNode*> exact;
    std::vector<const SConfigNode*> anyCase;
    std::vector<const SConfigNode*> prefix;
    std::vector<std::string> names;
    for (const SConfigNode* op : model.Operations())
    {
        // Namesakes that also share a pair count once here, so they do not make their name
        // ambiguous.
        if (op->Name.empty() || model.FirstWithPair(op->Type, op->Value) != op)
            continue;
        names.push_back(op->Name);
        // For the word "fire", "Fire" goes to anyCase and "Fireball" to prefix; the length tells
        // them apart.
        if (op->Name == name)
            exact.push_back(op);
        else if (BeginsNoCase(op->Name, name))
            (op->Name.size() == name.size() ? anyCase : prefix).push_back(op);
    }
    if (!exact.empty())
        return Chosen(exact, name, "are named");
    if (!anyCase.empty())
        return Chosen(anyCase, name, "are named");
    if (!prefix.empty())
        return Chosen(prefix, name, "have names beginning with");
    // Tried after the names, so an operation named "123" can still be chosen by that name.
    if (WholeNumber(name, &type))
    {
        choice.Usage = true;
        choice.Error = "no operation is named \"" + name +
                       "\": give the operation as TYPE VALUE (two numbers) or by its Name";
        return choice;
    }
    choice.Error = model.File() + " has no operation named \"" + name + "\"";
    const std::string closest = ClosestWord(name, names);
    if (!closest.empty())
        choice.Error += "; did you mean \"" + closest + "\"?";
    return choice;
}
