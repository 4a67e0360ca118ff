/*
 * DecodeAt alone settles what counts as a sequence, and the public functions walk a text with it
 * or build on one another. FirstInvalidUtf8 finds where damage begins, ValidUtf8 copies up to
 * there and mends the rest, and PrintableUtf8 escapes controls in the mended text. DisplayWidth
 * decodes for itself, so it also takes unmended text. Nothing is kept between calls.
 */
#include "Utf8Text.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace
{

const char REPLACEMENT[] = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `at` with its code point, or 0 when
// the bytes there are not one.
size_t DecodeAt(const std::string& text, size_t at, uint32_t* codePoint)
{
    // `at` must lie inside the text. `*codePoint` is written only on success.
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
    {
        *codePoint = lead;
        return 1;
    }
    size_t length = 0;
    uint32_t value = 0;
    uint32_t least = 0;
    // The lead byte gives the length, the first bits of the value and the smallest code point that
    // needs that length. C0, C1 and F5 upward begin no well-formed sequence and 80 to BF are trail
    // bytes, so these give 0. E2 82 AC builds up as 0x2, 0x82, 0x20AC.
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        length = 2;
        value = lead & 0x1F;
        least = 0x80;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        value = lead & 0x0F;
        least = 0x800;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        value = lead & 0x07;
        least = 0x10000;
    }
    else
    {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i)
    {
        const unsigned char trail = static_cast<unsigned char>(text[at + i]);
        if ((trail & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (trail & 0x3F);
    }
    // The checks so far let these through: E0 80 80 comes to 0, below 0x800, and ED A0 80 to the
    // surrogate 0xD800.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *codePoint = value;
    return length;
}

bool InRange(uint32_t c, uint32_t first, uint32_t last)
{
    return c >= first && c <= last;
}

// The wide and full-width blocks of East Asian scripts and symbols.
bool IsWide(uint32_t c)
{
    return InRange(c, 0x1100, 0x115F) || InRange(c, 0x2E80, 0x303E) || InRange(c, 0x3041, 0x33FF) ||
           InRange(c, 0x3400, 0x4DBF) || InRange(c, 0x4E00, 0x9FFF) || InRange(c, 0xA000, 0xA4CF) ||
           InRange(c, 0xAC00, 0xD7A3) || InRange(c, 0xF900, 0xFAFF) || InRange(c, 0xFE30, 0xFE4F) ||
           InRange(c, 0xFF00, 0xFF60) || InRange(c, 0xFFE0, 0xFFE6) ||
           InRange(c, 0x1F300, 0x1F64F) || InRange(c, 0x1F900, 0x1F9FF) ||
           InRange(c, 0x20000, 0x3FFFD);
}

bool IsZeroWidth(uint32_t c)
{
    return InRange(c, 0x0300, 0x036F) || InRange(c, 0x200B, 0x200F) || InRange(c, 0xFE00, 0xFE0F) ||
           c == 0xFEFF;
}

} // namespace

size_t FirstInvalidUtf8(const std::string& text)
{
    // A configuration is mostly ASCII: eight bytes at a time are passed over
    // while none has its high bit set.
    const uint64_t HIGH_BITS = 0x8080808080808080ull;
    uint32_t codePoint = 0;
    for (size_t at = 0; at < text.size();)
    {
        uint64_t word = 0;
        if (at + sizeof(word) <= text.size())
        {
            // memcpy reads at any alignment, and byte order does not matter because the mask is
            // the same in every byte. When fewer than eight bytes are left, DecodeAt takes them.
            memcpy(&word, text.data() + at, sizeof(word));
            if ((word & HIGH_BITS) == 0)
            {
                at += sizeof(word);
                continue;
            }
        }
        const size_t length = DecodeAt(text, at, &codePoint);
        if (length == 0)
            return at;
        at += length;
    }
    return std::string::npos;
}

std::string ValidUtf8(const std::string& text)
{
    size_t bad = FirstInvalidUtf8(text);
    if (bad == std::string::npos)
        return text;
    std::string out = text.substr(0, bad);
    uint32_t codePoint = 0;
    for (size_t at = bad; at < text.size();)
    {
        const size_t length = DecodeAt(text, at, &codePoint);
        if (length == 0)
        {
            out += REPLACEMENT;
            // One byte only, so that a good sequence right after the damage is kept: E2 82 41
            // becomes two replacements and then A.
            ++at;
            continue;
        }
        out.append(text, at, length);
        at += length;
    }
    return out;
}

std::string PrintableUtf8(const std::string& text)
{
    // Mending first means that a C2 met below is a lead byte with its trail byte behind it.
    const std::string valid = ValidUtf8(text);
    std::string out;
    out.reserve(valid.size());
    char escape[8];
    for (size_t at = 0; at < valid.size(); ++at)
    {
        const unsigned char c = static_cast<unsigned char>(valid[at]);
        if (c < 0x20 || c == 0x7F)
        {
            snprintf(escape, sizeof(escape), "\\x%02x", c);
            out += escape;
        }
        else if (c == 0xC2 && at + 1 < valid.size() &&
                 static_cast<unsigned char>(valid[at + 1]) <= 0x9F)
        {
            // U+0080 to U+009F: C2 80 to C2 9F.
            snprintf(escape, sizeof(escape), "\\u%04x", static_cast<unsigned char>(valid[at + 1]));
            out += escape;
            ++at;
        }
        else
        {
            out += static_cast<char>(c);
        }
    }
    return out;
}

size_t DisplayWidth(const std::string& text)
{
    size_t width = 0;
    uint32_t codePoint = 0;
    for (size_t at = 0; at < text.size();)
    {
        size_t length = DecodeAt(text, at, &codePoint);
        if (length == 0)
        {
            // Shown as U+FFFD, one column.
            ++width;
            ++at;
            continue;
        }
        at += length;
        if (IsZeroWidth(codePoint))
            continue;
        width += IsWide(codePoint) ? 2 : 1;
    }
    return width;
}
