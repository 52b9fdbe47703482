// Fuzz target: reading playlist files. The first byte chooses the format
// (M3U, PLS or NML), the rest is the file's content.
// KS_FUZZ_LINK: ks_library

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "library/files/playlist_io.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const char* extensions[] = {".m3u", ".pls", ".nml"};
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("ks_fuzz_playlist_" + std::to_string(::getpid()) + extensions[data[0] % 3]);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    const auto lists = ks_library::playlist_io::read_playlists(file);
    if (!lists) (void)lists.error().display();
    std::filesystem::remove(file);
    return 0;
}
