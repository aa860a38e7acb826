// A build without FFmpeg's libraries: compressed video is told apart
// (sniff.cpp) but not decoded.
#include <memory>
#include <string>

#include "decode/decode.h"

bool decoding_built()
{
    return false;
}

const std::string &decoder_load_error()
{
    static const std::string none;
    return none;
}

std::unique_ptr<VideoDecoder> VideoDecoder::open(std::unique_ptr<ByteSource>, const char *, int,
                                                 std::string &error)
{
    error = "this build does not decode compressed video: FFmpeg's libraries were not found when it was "
            "configured";
    return nullptr;
}
