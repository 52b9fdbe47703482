#include "library/cover/jpeg_decode.hpp"

// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <jpeglib.h>

#include <csetjmp>
#include <new>

namespace ks_library::cover::jpeg {

namespace {

// libjpeg reports errors through a function that must not return: it jumps
// back to where the decode began. Only the plain records below and
// libjpeg's own frames lie between that point and the jump.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

struct Progress {
    jpeg_progress_mgr pub;
    const std::function<bool()>* cancelled = nullptr;
    int max_scans = 0;
};

extern "C" void on_error(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings (a damaged but readable picture, a repeated scan) are not
// printed; what the decoder can read is used.
extern "C" void on_message(j_common_ptr, int) {}
extern "C" void on_output_message(j_common_ptr) {}

// Called between rows of blocks of every scan: past the scan cap, or once
// the answer no longer matters, the decode stops.
extern "C" void on_progress(j_common_ptr cinfo) {
    auto* progress = reinterpret_cast<Progress*>(cinfo->progress);
    const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    bool stop = d->input_scan_number > progress->max_scans;
    if (!stop && progress->cancelled && *progress->cancelled) stop = (*progress->cancelled)();
    if (stop) std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void set_up(jpeg_decompress_struct& cinfo, ErrorManager& errors) {
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = on_error;
    errors.pub.emit_message = on_message;
    errors.pub.output_message = on_output_message;
}

// The largest reduction (1/8, 1/4, 1/2) that keeps at least the size
// asked for.
unsigned reduction(std::uint32_t width, std::uint32_t height, std::uint32_t want_width,
                   std::uint32_t want_height) {
    for (unsigned denom : {8u, 4u, 2u}) {
        const std::uint32_t w = (width + denom - 1) / denom;
        const std::uint32_t h = (height + denom - 1) / denom;
        if (w >= want_width && h >= want_height) return denom;
    }
    return 1;
}

// Makes room for the pixels; false when there is no memory.
bool make_room(std::vector<std::uint8_t>& pixels, std::size_t bytes) noexcept {
    try {
        pixels.assign(bytes, 0);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

struct Outcome {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool cmyk = false;
    bool inverted = false;  // Adobe's CMYK, stored inverted
};

// The decode itself, between the jump's set-up and its target: `pixels`
// belongs to the caller, so no object of this frame is skipped by a jump.
bool run(jpeg_decompress_struct& cinfo, ErrorManager& errors, Progress& progress,
         std::span<const std::uint8_t> bytes, std::uint32_t want_width, std::uint32_t want_height,
         const Limits& limits, std::vector<std::uint8_t>& pixels, Outcome& out) {
    if (setjmp(errors.jump) != 0) return false;
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = static_cast<long>(limits.max_memory);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return false;
    const std::uint32_t width = cinfo.image_width;
    const std::uint32_t height = cinfo.image_height;
    // The size from the header first: a picture too large is refused before
    // anything is allocated for it.
    if (width == 0 || height == 0 || width > limits.max_side || height > limits.max_side ||
        static_cast<std::uint64_t>(width) * height > limits.max_pixels)
        return false;
    cinfo.progress = &progress.pub;
    out.cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    out.inverted = cinfo.saw_Adobe_marker != 0;
    cinfo.out_color_space = out.cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    cinfo.scale_num = 1;
    cinfo.scale_denom = reduction(width, height, want_width, want_height);
    cinfo.dct_method = JDCT_ISLOW;
    if (!jpeg_start_decompress(&cinfo)) return false;
    if (cinfo.output_components != 4) return false;
    out.width = cinfo.output_width;
    out.height = cinfo.output_height;
    const std::size_t row = static_cast<std::size_t>(out.width) * 4;
    if (!make_room(pixels, row * out.height)) return false;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW line = pixels.data() + row * cinfo.output_scanline;
        if (jpeg_read_scanlines(&cinfo, &line, 1) != 1) return false;
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

}  // namespace

std::optional<Decoded> decode(std::span<const std::uint8_t> bytes, std::uint32_t want_width,
                              std::uint32_t want_height, const Limits& limits,
                              const std::function<bool()>& cancelled) {
    if (bytes.empty()) return std::nullopt;
    jpeg_decompress_struct cinfo{};
    ErrorManager errors{};
    Progress progress{};
    progress.pub.progress_monitor = on_progress;
    progress.cancelled = &cancelled;
    progress.max_scans = limits.max_scans;
    set_up(cinfo, errors);
    std::vector<std::uint8_t> pixels;
    Outcome out;
    const bool ok =
        run(cinfo, errors, progress, bytes, want_width, want_height, limits, pixels, out);
    jpeg_destroy_decompress(&cinfo);
    if (!ok) return std::nullopt;
    if (out.cmyk) {
        for (std::size_t at = 0; at + 3 < pixels.size(); at += 4) {
            unsigned c = pixels[at], m = pixels[at + 1], y = pixels[at + 2], k = pixels[at + 3];
            if (!out.inverted) {
                c = 255 - c;
                m = 255 - m;
                y = 255 - y;
                k = 255 - k;
            }
            pixels[at] = static_cast<std::uint8_t>(c * k / 255);
            pixels[at + 1] = static_cast<std::uint8_t>(m * k / 255);
            pixels[at + 2] = static_cast<std::uint8_t>(y * k / 255);
            pixels[at + 3] = 255;
        }
    }
    return Decoded{out.width, out.height, std::move(pixels)};
}

}  // namespace ks_library::cover::jpeg
