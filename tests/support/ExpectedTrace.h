// The trace formats as the host must receive them: GBK bytes written out by
// hand, kept apart from the library's own literals so a wrong byte there
// shows up as a difference here.
#ifndef LOCKOUT_TESTS_EXPECTEDTRACE_H
#define LOCKOUT_TESTS_EXPECTEDTRACE_H

#include <stdarg.h>
#include <stdio.h>

#include <string>

namespace ExpectedTrace
{

// "读取脚本%s失败"
const char SCRIPT_LOAD_FAILED[] = "\xB6\xC1\xC8\xA1\xBD\xC5\xB1\xBE%s\xCA\xA7\xB0\xDC";
// "InsertToIDMap 失败，有ID=%d重复。"
const char DUPLICATE_ID[] =
    "InsertToIDMap \xCA\xA7\xB0\xDC\xA3\xAC\xD3\xD0ID=%d\xD6\xD8\xB8\xB4\xA1\xA3";
// "InsertToIDMap 失败，有Value重复。Type=%d    Value=%d"
const char DUPLICATE_VALUE[] = "InsertToIDMap \xCA\xA7\xB0\xDC\xA3\xAC\xD3\xD0Value\xD6\xD8\xB8"
                               "\xB4\xA1\xA3Type=%d    Value=%d";
// "冷却时间配置有误，不能小于0.  ID=%d     AffectID=%d"
const char NEGATIVE_LOCKOUT[] = "\xC0\xE4\xC8\xB4\xCA\xB1\xBC\xE4\xC5\xE4\xD6\xC3\xD3\xD0\xCE\xF3"
                                "\xA3\xAC\xB2\xBB\xC4\xDC\xD0\xA1\xD3\xDA"
                                "0.  ID=%d     AffectID=%d";
// "影响ID配置有误，对应操作不存在. Type=%d   lValue=%d   AffectID=%d"
const char UNKNOWN_AFFECT[] = "\xD3\xB0\xCF\xECID\xC5\xE4\xD6\xC3\xD3\xD0\xCE\xF3\xA3\xAC\xB6\xD4"
                              "\xD3\xA6\xB2\xD9\xD7\xF7\xB2\xBB\xB4\xE6\xD4\xDA. Type=%d   "
                              "lValue=%d   AffectID=%d";
// "影响展开数量超过上限. Type=%d   lValue=%d   Count=%u   Limit=%u"
const char EXPANSION_TOO_LARGE[] = "\xD3\xB0\xCF\xEC\xD5\xB9\xBF\xAA\xCA\xFD\xC1\xBF\xB3\xAC\xB9"
                                   "\xFD\xC9\xCF\xCF\xDE. Type=%d   lValue=%d   Count=%u   "
                                   "Limit=%u";
// "订阅状态消息失败"
const char SUBSCRIBE_FAILED[] = "\xB6\xA9\xD4\xC4\xD7\xB4\xCC\xAC\xCF\xFB\xCF\xA2\xCA\xA7\xB0\xDC";

// The five values that follow every text.
const int COLOUR = 0xFF0000;
const int CHANNEL = 9;
const int FLAGS = 0;
const int TO_SCREEN = 1;
const int TO_FILE = 1;

// One of the formats above with its arguments filled in.
inline std::string Format(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

inline std::string Format(const char* format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return length > 0 ? std::string(text) : std::string();
}

} // namespace ExpectedTrace

#endif
