// The library's message formats as GBK (code page 936) bytes, spelled as
// escapes so every compiler produces the same bytes whatever its execution
// character set. Each is preceded by its text in UTF-8; keep the two in step
// when a message changes (the tests compare the bytes a sink receives).
#include "TraceMessages.h"

// "读取脚本%s失败"
const char TRACE_SCRIPT_LOAD_FAILED[] = "\xB6\xC1\xC8\xA1\xBD\xC5\xB1\xBE"
                                        "%s"
                                        "\xCA\xA7\xB0\xDC";

// "InsertToIDMap 失败，有ID=%d重复。"
const char TRACE_DUPLICATE_ID[] = "InsertToIDMap "
                                  "\xCA\xA7\xB0\xDC\xA3\xAC\xD3\xD0"
                                  "ID=%d"
                                  "\xD6\xD8\xB8\xB4\xA1\xA3";

// "InsertToIDMap 失败，有Value重复。Type=%d    Value=%d"
const char TRACE_DUPLICATE_VALUE[] = "InsertToIDMap "
                                     "\xCA\xA7\xB0\xDC\xA3\xAC\xD3\xD0"
                                     "Value"
                                     "\xD6\xD8\xB8\xB4\xA1\xA3"
                                     "Type=%d    Value=%d";

// "冷却时间配置有误，不能小于0.  ID=%d     AffectID=%d"
const char TRACE_NEGATIVE_LOCKOUT[] = "\xC0\xE4\xC8\xB4\xCA\xB1\xBC\xE4\xC5\xE4\xD6\xC3\xD3\xD0\xCE"
                                      "\xF3\xA3\xAC\xB2\xBB\xC4\xDC\xD0\xA1\xD3\xDA"
                                      "0.  ID=%d     AffectID=%d";

// "影响ID配置有误，对应操作不存在. Type=%d   lValue=%d   AffectID=%d"
const char TRACE_UNKNOWN_AFFECT[] = "\xD3\xB0\xCF\xEC"
                                    "ID"
                                    "\xC5\xE4\xD6\xC3\xD3\xD0\xCE\xF3\xA3\xAC\xB6\xD4\xD3\xA6\xB2"
                                    "\xD9\xD7\xF7\xB2\xBB\xB4\xE6\xD4\xDA"
                                    ". Type=%d   lValue=%d   AffectID=%d";

// "影响展开数量超过上限. Type=%d   lValue=%d   Count=%u   Limit=%u"
const char TRACE_EXPANSION_TOO_LARGE[] = "\xD3\xB0\xCF\xEC\xD5\xB9\xBF\xAA\xCA\xFD\xC1\xBF\xB3\xAC"
                                         "\xB9\xFD\xC9\xCF\xCF\xDE"
                                         ". Type=%d   lValue=%d   Count=%u   Limit=%u";
// "订阅状态消息失败"
const char TRACE_SUBSCRIBE_FAILED[] =
    "\xB6\xA9\xD4\xC4\xD7\xB4\xCC\xAC\xCF\xFB\xCF\xA2\xCA\xA7\xB0\xDC";

// "消息长度超过最大消息长度，可能造成数据丢失,生成dmp,请尽快分析"
const char ALARM_TEXT_ARCHIVE_OVERFLOW[] =
    "\xCF\xFB\xCF\xA2\xB3\xA4\xB6\xC8\xB3\xAC\xB9\xFD\xD7\xEE\xB4\xF3\xCF\xFB\xCF\xA2\xB3\xA4\xB6"
    "\xC8\xA3\xAC\xBF\xC9\xC4\xDC\xD4\xEC\xB3\xC9\xCA\xFD\xBE\xDD\xB6\xAA\xCA\xA7"
    ","
    "\xC9\xFA\xB3\xC9"
    "dmp,"
    "\xC7\xEB\xBE\xA1\xBF\xEC\xB7\xD6\xCE\xF6";
