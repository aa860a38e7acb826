#include <cstdio>
#include <cstring>

#include "util/util.h"

// The escape of byte, or the byte itself, at out; returns its length.
static std::size_t escape(unsigned char byte, char *out)
{
    if (byte == '\r' || byte == '\t' || byte == '\n') {
        out[0] = '\\';
        out[1] = byte == '\r' ? 'r' : byte == '\t' ? 't' : 'n';
        return 2;
    }
    if (byte < 0x20 || byte == 0x7f) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "\\x%02x", byte);
        std::memcpy(out, digits, 4);
        return 4;
    }
    // Bytes from 0x80 on pass: they are the letters of UTF-8 names.
    out[0] = static_cast<char>(byte);
    return 1;
}

ShownText shown(const char *text)
{
    return shown(text, std::strlen(text));
}

ShownText shown(const char *text, std::size_t size)
{
    ShownText out;
    constexpr std::size_t capacity = sizeof out.text;
    char piece[4];
    std::size_t whole = 0;
    for (std::size_t i = 0; i < size && whole < capacity; i++)
        whole += escape(static_cast<unsigned char>(text[i]), piece);
    // A cut text keeps room for "..." and the terminator.
    const std::size_t room = whole < capacity ? capacity - 1 : capacity - 4;

    std::size_t at = 0;
    for (const char *p = text; p < text + size; p++) {
        const std::size_t length = escape(static_cast<unsigned char>(*p), piece);
        if (at + length > room)
            break;
        std::memcpy(out.text + at, piece, length);
        at += length;
    }
    if (whole >= capacity) {
        std::memcpy(out.text + at, "...", 3);
        at += 3;
    }
    out.text[at] = '\0';
    return out;
}
