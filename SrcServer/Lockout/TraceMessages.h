// The library's message formats, as GBK (code page 936) bytes.
//
// They are defined in TraceMessages.cpp as escaped bytes, so the host
// receives the same bytes from every target and compiler.
#ifndef LOCKOUT_TRACEMESSAGES_H
#define LOCKOUT_TRACEMESSAGES_H

// "读取脚本%s失败": script name.
extern const char TRACE_SCRIPT_LOAD_FAILED[];
// "InsertToIDMap 失败，有ID=%d重复。": node ID.
extern const char TRACE_DUPLICATE_ID[];
// "InsertToIDMap 失败，有Value重复。Type=%d    Value=%d".
extern const char TRACE_DUPLICATE_VALUE[];
// "冷却时间配置有误，不能小于0.  ID=%d     AffectID=%d".
extern const char TRACE_NEGATIVE_LOCKOUT[];
// "影响ID配置有误，对应操作不存在. Type=%d   lValue=%d   AffectID=%d".
extern const char TRACE_UNKNOWN_AFFECT[];
// "影响展开数量超过上限. Type=%d   lValue=%d   Count=%u   Limit=%u": the
// operation whose expansion took the table past its limit, that
// expansion's leaf visits (at most 4294967295 shown) and the limit.
extern const char TRACE_EXPANSION_TOO_LARGE[];
// "订阅状态消息失败".
extern const char TRACE_SUBSCRIBE_FAILED[];
// Alarm text of an archive write that does not fit its buffer.
extern const char ALARM_TEXT_ARCHIVE_OVERFLOW[];

#endif
