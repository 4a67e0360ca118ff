// The library's trace messages as a host reads them: each known format
// (the texts the library documents, here in UTF-8), the numbers in a
// message, and the node of the configuration it names.
#ifndef LOCKOUT_TOOLS_LIBRARYMESSAGES_H
#define LOCKOUT_TOOLS_LIBRARYMESSAGES_H

#include "ConfigModel.h"

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

enum class EMessageKind
{
    UNKNOWN,
    // "读取脚本%s失败": a load was refused; names the script.
    SCRIPT_LOAD_FAILED,
    // "InsertToIDMap 失败，有ID=%d重复。": a node whose ID is taken.
    DUPLICATE_ID,
    // "InsertToIDMap 失败，有Value重复。Type=%d    Value=%d".
    DUPLICATE_VALUE,
    // "冷却时间配置有误，不能小于0.  ID=%d     AffectID=%d".
    NEGATIVE_LOCKOUT,
    // "影响ID配置有误，对应操作不存在. Type=%d   lValue=%d   AffectID=%d".
    UNKNOWN_AFFECT,
    // "订阅状态消息失败".
    SUBSCRIBE_FAILED,
};

struct SParsedMessage
{
    EMessageKind Kind = EMessageKind::UNKNOWN;
    // The %d values in the order of the format.
    std::vector<int32_t> Numbers;
    // The %s value.
    std::string Text;
};

// A library message, GBK bytes as the library traces it, in UTF-8.
// `scriptPath` is the path the tool passed to the library, which copies it
// into its messages byte for byte ("读取脚本%s失败"): those bytes are the
// name as the designer typed it (UTF-8) and are kept, the rest converted.
std::string LibraryTextToUtf8(const std::string& gbk, const std::string& scriptPath);

// Matches a UTF-8 message against the known formats.
SParsedMessage ParseLibraryMessage(const std::string& utf8);

// Finds the nodes that the messages of one load name, in the order the
// messages came. The n-th message about one ID (or pair, or affect) names
// the n-th node it can mean, in the order the library loads them: a taken
// ID is refused for every node after the first in entry order, a taken pair
// for every operation after the first in file order. Nodes refused for
// their ID are marked in `model`. A message that names no node gets null.
class CMessageLocator
{
public:
    explicit CMessageLocator(CConfigModel& model) : m_Model(model) {}

    const SConfigNode* Locate(const SParsedMessage& message);

private:
    // How many messages of each kind have named one key so far.
    std::map<std::vector<int32_t>, size_t> m_Seen;
    size_t Count(EMessageKind kind, const std::vector<int32_t>& key);
    // Negative affect entries by (operation ID, affect ID), in file order;
    // built at the first message that needs it.
    std::map<std::pair<int32_t, int32_t>, std::vector<const SConfigNode*>> m_Negative;
    bool m_NegativeIndexed = false;

    CConfigModel& m_Model;
};

#endif
