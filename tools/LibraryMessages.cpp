// The formats are the library's own texts, in UTF-8 as a host shows them
// after converting the GBK bytes it receives.
#include "LibraryMessages.h"

#include "Gbk.h"

#include <stdlib.h>

#include <algorithm>
#include <utility>

namespace
{

struct SFormat
{
    EMessageKind Kind;
    const char* Format;
};

const SFormat FORMATS[] = {
    {EMessageKind::SCRIPT_LOAD_FAILED, "读取脚本%s失败"},
    {EMessageKind::DUPLICATE_ID, "InsertToIDMap 失败，有ID=%d重复。"},
    {EMessageKind::DUPLICATE_VALUE, "InsertToIDMap 失败，有Value重复。Type=%d    Value=%d"},
    {EMessageKind::NEGATIVE_LOCKOUT, "冷却时间配置有误，不能小于0.  ID=%d     AffectID=%d"},
    {EMessageKind::UNKNOWN_AFFECT,
     "影响ID配置有误，对应操作不存在. Type=%d   lValue=%d   AffectID=%d"},
    {EMessageKind::SUBSCRIBE_FAILED, "订阅状态消息失败"},
};

// Matches `text` against a printf format made of literal text, %d and %s.
// %d takes an optional '-' and digits; %s takes as much as leaves the rest
// of the format matchable at the end of the text (the one %s is last but
// for a literal tail).
bool Match(const char* format, const std::string& text, SParsedMessage* out)
{
    size_t at = 0;
    for (const char* f = format; *f != '\0';)
    {
        if (f[0] == '%' && f[1] == 'd')
        {
            size_t start = at;
            if (at < text.size() && text[at] == '-')
                ++at;
            size_t digits = at;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9')
                ++at;
            if (at == digits)
                return false;
            out->Numbers.push_back(
                static_cast<int32_t>(strtoll(text.substr(start, at - start).c_str(), nullptr, 10)));
            f += 2;
        }
        else if (f[0] == '%' && f[1] == 's')
        {
            std::string tail(f + 2);
            if (tail.find('%') != std::string::npos || text.size() < at + tail.size() ||
                text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
                return false;
            out->Text = text.substr(at, text.size() - tail.size() - at);
            return true;
        }
        else
        {
            if (at >= text.size() || text[at] != *f)
                return false;
            ++at;
            ++f;
        }
    }
    return at == text.size();
}

} // namespace

std::string LibraryTextToUtf8(const std::string& gbk, const std::string& scriptPath)
{
    std::string utf8;
    size_t converted = 0;
    size_t at = 0;
    while (!scriptPath.empty() && at < gbk.size())
    {
        // Only at a character's start: the second byte of a GBK character
        // may be an ASCII letter.
        if (gbk.compare(at, scriptPath.size(), scriptPath) == 0)
        {
            utf8 += GbkToUtf8(gbk.substr(converted, at - converted)) + scriptPath;
            at += scriptPath.size();
            converted = at;
            continue;
        }
        at += static_cast<unsigned char>(gbk[at]) >= 0x81 ? 2 : 1;
    }
    return utf8 + GbkToUtf8(gbk.substr(std::min(converted, gbk.size())));
}

SParsedMessage ParseLibraryMessage(const std::string& utf8)
{
    for (const SFormat& format : FORMATS)
    {
        SParsedMessage parsed;
        parsed.Kind = format.Kind;
        if (Match(format.Format, utf8, &parsed))
            return parsed;
    }
    return SParsedMessage();
}

size_t CMessageLocator::Count(EMessageKind kind, const std::vector<int32_t>& key)
{
    std::vector<int32_t> full = key;
    full.insert(full.begin(), static_cast<int32_t>(kind));
    return m_Seen[full]++;
}

const SConfigNode* CMessageLocator::Locate(const SParsedMessage& message)
{
    const std::vector<int32_t>& n = message.Numbers;
    switch (message.Kind)
    {
    case EMessageKind::DUPLICATE_ID:
    {
        // The first node entered keeps the ID; the n-th message is about
        // the (n+1)-th node with it.
        SConfigNode* node = m_Model.NthWithID(n[0], Count(message.Kind, n) + 1);
        if (node != nullptr)
            m_Model.MarkRefused(node);
        return node;
    }
    case EMessageKind::DUPLICATE_VALUE:
        return m_Model.NthWithPair(n[0], n[1], Count(message.Kind, n) + 1);
    case EMessageKind::NEGATIVE_LOCKOUT:
    {
        // The n-th negative entry naming this affect ID under an operation
        // with this ID.
        const size_t index = static_cast<size_t>(Count(message.Kind, n));
        if (!m_NegativeIndexed)
        {
            for (const SConfigNode* affect : m_Model.Affects())
            {
                if (affect->Lockout < 0)
                    m_Negative[std::make_pair(affect->Parent->ID, affect->AffectID)].push_back(
                        affect);
            }
            m_NegativeIndexed = true;
        }
        auto found = m_Negative.find(std::make_pair(n[0], n[1]));
        return found != m_Negative.end() && index < found->second.size() ? found->second[index]
                                                                         : nullptr;
    }
    case EMessageKind::UNKNOWN_AFFECT:
    {
        // Validation stops at its first miss: the operation that holds the
        // pair, its first entry naming the missing ID.
        std::vector<const SConfigNode*> ops = m_Model.OperationsWithPair(n[0], n[1]);
        for (const SConfigNode* op : ops)
        {
            for (const SConfigNode* affect : op->Children)
            {
                if (affect->AffectID == n[2])
                    return affect;
            }
        }
        return ops.empty() ? nullptr : ops.front();
    }
    case EMessageKind::SCRIPT_LOAD_FAILED:
    case EMessageKind::SUBSCRIBE_FAILED:
    case EMessageKind::UNKNOWN:
        break;
    }
    return nullptr;
}
