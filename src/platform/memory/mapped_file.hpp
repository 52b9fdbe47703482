#pragma once
// A file's bytes mapped read-only. Its pages come from the system's file
// cache as they are first read, and can be handed back to it once read
// (the next read brings them in again), so that a file read now and then,
// as a font file is for its glyphs, does not stay in the program's memory.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace ks_platform::memory {

class MappedFile {
public:
    // Null when the file cannot be opened or mapped, or is empty.
    static std::shared_ptr<const MappedFile> open(const std::filesystem::path& path);

    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }

    // Hands the pages read so far back to the file cache: the bytes stay
    // readable, and what is read again is brought in again.
    void forget_pages() const noexcept;

private:
    MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    const std::uint8_t* data_;
    std::size_t size_;
};

}  // namespace ks_platform::memory
