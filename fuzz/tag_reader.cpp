// Fuzz target: the tag reader on any file. The first byte picks the file's
// extension (which chooses TagLib's reader), the rest is the file; its tags,
// its marks, its tempo and key, its cover picture and its audio's
// fingerprint are read. Reading never crashes, whatever the bytes.
// KS_FUZZ_LINK: ks_library

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "library/tags/marks.hpp"
#include "library/tags/meta.hpp"
#include "library/tags/tags.hpp"
#include "run_folder.hpp"

namespace {

constexpr std::array<const char*, 12> EXTENSIONS{".mp3", ".flac", ".m4a", ".ogg", ".opus", ".wav",
                                                 ".aiff", ".wv", ".ape", ".mpc", ".aac", ".mp4"};

const std::filesystem::path& folder() {
    static const ks_fuzz::RunFolder dir("ks-tag-fuzz-");
    return dir.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::filesystem::path file = folder() / (std::string("track") + EXTENSIONS[data[0] % EXTENSIONS.size()]);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    (void)ks_library::meta::read_tags(file);
    (void)ks_library::marks::read_file_marks(file);
    (void)ks_library::tags::read_bpm_key(file);
    (void)ks_library::tags::read_cover(file);
    (void)ks_library::tags::audio_fingerprint(file);
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return 0;
}
