// Containers and coded streams told by their first bytes. Raw frames have no
// signature, so each test asks for more than a magic number where pixels
// could plausibly begin with it (a flat grey frame, a black one).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decode/decode.h"

static bool starts_with(const unsigned char *first, std::size_t count, std::size_t at, const char *magic,
                        std::size_t length)
{
    return count >= at + length && std::memcmp(first + at, magic, length) == 0;
}

// An ISO base media file (MP4, MOV, 3GP) starts with a box: a 32-bit size (0
// up to the end, 1 for a 64-bit size after the type, at least 8 otherwise)
// and a type of four letters, ftyp in MP4, any of the others in older
// QuickTime files.
static bool iso_media(const unsigned char *first, std::size_t count)
{
    if (count < 8)
        return false;
    const std::uint32_t size = static_cast<std::uint32_t>(first[0]) << 24 |
                               static_cast<std::uint32_t>(first[1]) << 16 |
                               static_cast<std::uint32_t>(first[2]) << 8 | first[3];
    if (size > 1 && size < 8)
        return false;
    for (const char *type : {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot"})
        if (std::memcmp(first + 4, type, 4) == 0)
            return true;
    return false;
}

// MPEG-TS: packets of 188 bytes (192 in M2TS, a 4-byte time before each)
// that start with the sync byte 0x47. A flat frame of grey level 0x47 has the
// sync bytes too, but its packet headers would give the reserved adaptation
// field control 0, which no packet has.
static bool transport_stream(const unsigned char *first, std::size_t count, std::size_t start,
                             std::size_t packet)
{
    std::size_t packets = 0;
    for (std::size_t at = start; at + 4 <= count && packets < 3; at += packet, packets++) {
        if (first[at] != 0x47 || (first[at + 3] & 0x30) == 0)
            return false;
    }
    return packets == 3;
}

// The length of the start code (00 00 01 or 00 00 00 01) the bytes begin
// with, 0 for none.
static std::size_t start_code(const unsigned char *first, std::size_t count)
{
    if (count >= 4 && first[0] == 0 && first[1] == 0 && first[2] == 0 && first[3] == 1)
        return 4;
    if (count >= 3 && first[0] == 0 && first[1] == 0 && first[2] == 1)
        return 3;
    return 0;
}

// An H.265 stream starts with a parameter set, a delimiter, an SEI or a
// random access picture, with a two-byte header of layer 0 and a temporal
// layer above 0.
static bool h265_header(const unsigned char *header, std::size_t count)
{
    if (count < 2 || (header[0] & 0x80) != 0 || (header[0] & 1) != 0 || (header[1] & 0xF8) != 0 ||
        (header[1] & 7) == 0)
        return false;
    const int type = header[0] >> 1 & 0x3F;
    return (type >= 16 && type <= 21) || (type >= 32 && type <= 35) || type == 39;
}

// An H.264 stream starts with a delimiter or an SEI (not referenced), a
// parameter set or an IDR picture (referenced).
static bool h264_header(const unsigned char *header, std::size_t count)
{
    if (count < 1 || (header[0] & 0x80) != 0)
        return false;
    const int reference = header[0] >> 5 & 3;
    switch (header[0] & 0x1F) {
    case 6:  // SEI
    case 9:  // access unit delimiter
        return reference == 0;
    case 5:  // IDR picture
    case 7:  // sequence parameter set
    case 8:  // picture parameter set
        return reference != 0;
    default:
        return false;
    }
}

const char *compressed_format(const unsigned char *first, std::size_t count)
{
    if (iso_media(first, count))
        return "MP4/MOV";
    if (starts_with(first, count, 0, "\x1A\x45\xDF\xA3", 4))
        return "Matroska/WebM";
    if (starts_with(first, count, 0, "RIFF", 4) && starts_with(first, count, 8, "AVI ", 4))
        return "AVI";
    if (transport_stream(first, count, 0, 188) || transport_stream(first, count, 4, 192))
        return "MPEG-TS";
    if (starts_with(first, count, 0, "FLV\x01", 4))
        return "FLV";
    if (starts_with(first, count, 0, "OggS\x00", 5))
        return "Ogg";
    if (starts_with(first, count, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16))
        return "ASF/WMV";
    if (starts_with(first, count, 0, "DKIF", 4))
        return "IVF";
    const std::size_t code = start_code(first, count);
    if (code == 0)
        return nullptr;
    if (code == 3 && count >= 4) {
        // MPEG program streams and MPEG-1, MPEG-2 and MPEG-4 video.
        if (first[3] == 0xBA)
            return "MPEG-PS";
        if (first[3] == 0xB3)
            return "MPEG video";
        if (first[3] == 0xB0)
            return "MPEG-4 video";
    }
    if (h265_header(first + code, count - code))
        return "H.265";
    if (h264_header(first + code, count - code))
        return "H.264";
    return nullptr;
}
