// Compiled with -fexec-charset=GBK: the literals below reach the host as GBK.
#include "TraceMessages.h"

const char TRACE_SCRIPT_LOAD_FAILED[] = "读取脚本%s失败";
const char TRACE_DUPLICATE_ID[] = "InsertToIDMap 失败，有ID=%d重复。";
const char TRACE_DUPLICATE_VALUE[] = "InsertToIDMap 失败，有Value重复。Type=%d    Value=%d";
const char TRACE_NEGATIVE_LOCKOUT[] = "冷却时间配置有误，不能小于0.  ID=%d     AffectID=%d";
const char TRACE_UNKNOWN_AFFECT[] =
    "影响ID配置有误，对应操作不存在. Type=%d   lValue=%d   AffectID=%d";
const char TRACE_SUBSCRIBE_FAILED[] = "订阅状态消息失败";
const char ALARM_TEXT_ARCHIVE_OVERFLOW[] =
    "消息长度超过最大消息长度，可能造成数据丢失,生成dmp,请尽快分析";
