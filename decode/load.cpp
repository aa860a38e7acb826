// A build with FFmpeg's libraries: the decoder is found linked in (the tests,
// the Python module, the fuzz targets) or loaded with dlopen from its module
// at the first compressed input, so that a run that decodes nothing loads
// none of those libraries.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <string>

#include "decode/decode.h"

// The decoder's entry where it is linked into the program: weak, so that a
// program without it links, with a null address.
extern "C" const DecoderModule blockmotion_decoder_module __attribute__((weak));

namespace {

struct LoadedDecoder {
    const DecoderModule *entry = nullptr;
    std::string error;
};

// Returns the folder of the running program, with its final '/', or an empty
// string when /proc/self/exe cannot be read.
std::string program_folder()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "";
    const std::string program(path, static_cast<std::size_t>(length));
    return program.substr(0, program.rfind('/') + 1);
}

// Opens the module at path and checks its interface; returns its entry, or
// null with the reason in error.
const DecoderModule *open_module(const std::string &path, std::string &error)
{
    // Never closed: decoders made by the module may live to the program's end.
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        error = dlerror();
        return nullptr;
    }
    const auto *entry = static_cast<const DecoderModule *>(dlsym(module, decoder_module_symbol));
    if (entry == nullptr) {
        error = dlerror();
        return nullptr;
    }
    if (entry->interface != decoder_module_interface) {
        error = path + ": interface " + std::to_string(entry->interface) + ", where this program needs " +
                std::to_string(decoder_module_interface);
        return nullptr;
    }
    return entry;
}

LoadedDecoder load_decoder()
{
    LoadedDecoder loaded;
    if (&blockmotion_decoder_module != nullptr) {
        loaded.entry = &blockmotion_decoder_module;
        return loaded;
    }
    const std::string folder = program_folder();
    if (folder.empty()) {
        loaded.error = "the program's folder is unknown (/proc/self/exe cannot be read)";
        return loaded;
    }
    // Beside the program (its build folder) where it is there, else where it
    // is installed; the loader's message, where it fails, names the file.
    const std::string beside = folder + decoder_module_name;
    const std::string installed = folder + decoder_module_folder + "/" + decoder_module_name;
    loaded.entry = open_module(access(beside.c_str(), F_OK) == 0 ? beside : installed, loaded.error);
    return loaded;
}

const LoadedDecoder &decoder()
{
    static const LoadedDecoder loaded = load_decoder();
    return loaded;
}

}  // namespace

bool decoding_built()
{
    return true;
}

const std::string &decoder_load_error()
{
    return decoder().error;
}

std::unique_ptr<VideoDecoder> VideoDecoder::open(std::unique_ptr<ByteSource> bytes, const char *name,
                                                 int threads, std::string &error)
{
    if (decoder().entry == nullptr) {
        error = decoder().error;
        return nullptr;
    }
    return decoder().entry->open(std::move(bytes), name, threads, error);
}
