// Cover art: the embedded picture first, then the best-named picture file of
// the folder; pictures reduced to the cover size; oversized pictures refused
// from their header.
#include "library/cover/cover_art.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>

#include "common/fixture_cache.hpp"
#include "common/shell.hpp"
#include "common/test_env.hpp"
#include "core/read_journal.hpp"
#include "library/alloc_watch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ks_library::cover;

std::vector<std::uint8_t> bytes_of(const fs::path& file) {
    const std::string s = ks_test::read_file(file);
    return {s.begin(), s.end()};
}

// A picture made by ffmpeg: one frame of a colour at a size, as PNG or JPEG by the name's extension.
fs::path make_picture(const fs::path& dest, const std::string& colour, int w, int h) {
    const auto made = ks_test::fixture_copy("ffmpeg -nostdin -y -loglevel error -f lavfi -i color=c=" + colour +
                                                ":s=" + std::to_string(w) + "x" + std::to_string(h) +
                                                " -frames:v 1 {out}",
                                            dest);
    EXPECT_TRUE(made) << made.error();
    return dest;
}

// The middle pixel's colour as "r,g,b,a".
std::string middle(const Picture& p) {
    const std::size_t at = (static_cast<std::size_t>(p.height / 2) * p.width + p.width / 2) * 4;
    return fmt::format("{},{},{},{}", p.rgba[at] / 16, p.rgba[at + 1] / 16, p.rgba[at + 2] / 16, p.rgba[at + 3]);
}

// The signature and header of a PNG that says it is `w` × `h`, followed by a
// tiny data chunk and the end chunk.
std::vector<std::uint8_t> png_header(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
    const std::uint8_t rest[] = {8, 6, 0, 0, 0, 0, 0, 0, 0,                           // RGBA 8 bit, a CRC
                                 0, 0, 0, 2, 'I', 'D', 'A', 'T', 0x78, 0x9C, 0, 0, 0, 0,  // a data chunk
                                 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    out.insert(out.end(), std::begin(rest), std::end(rest));
    return out;
}

// A progressive JPEG of `w` × `h` made with libjpeg's own scan script (ten
// scans for colour): a gradient, or one colour (whose scans past the first
// are a few bytes each).
std::vector<std::uint8_t> progressive_jpeg(int w, int h, bool gradient = true) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 80, TRUE);
    jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(w) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < w; ++x) {
            row[x * 3] = gradient ? static_cast<unsigned char>(x * 255 / w) : 200;
            row[x * 3 + 1] =
                gradient ? static_cast<unsigned char>(cinfo.next_scanline * 255 / h) : 60;
            row[x * 3 + 2] = 128;
        }
        JSAMPROW line = row.data();
        jpeg_write_scanlines(&cinfo, &line, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

// The same JPEG with its smallest scan (its marker, header and data)
// written `times` more times before the end: each repeat is a pass over
// every block of the picture, while the file grows by only the scan's few
// bytes.
std::vector<std::uint8_t> repeat_smallest_scan(const std::vector<std::uint8_t>& jpeg, int times) {
    std::size_t at = 2;  // after SOI
    std::size_t scan_start = 0;
    std::size_t scan_end = 0;
    while (at + 4 <= jpeg.size()) {
        EXPECT_EQ(jpeg[at], 0xFF);
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xD9) break;  // EOI
        const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        std::size_t next = at + 2 + length;
        if (marker == 0xDA) {
            // The entropy-coded data runs to the next marker that is neither
            // a stuffed zero nor a restart.
            while (next + 1 < jpeg.size() &&
                   !(jpeg[next] == 0xFF && jpeg[next + 1] != 0 &&
                     (jpeg[next + 1] < 0xD0 || jpeg[next + 1] > 0xD7)))
                ++next;
            if (scan_end == 0 || next - at < scan_end - scan_start) {
                scan_start = at;
                scan_end = next;
            }
        }
        at = next;
    }
    EXPECT_GT(scan_end, scan_start);
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.end() - 2);  // all but EOI
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), jpeg.begin() + static_cast<long>(scan_start),
                   jpeg.begin() + static_cast<long>(scan_end));
    out.insert(out.end(), jpeg.end() - 2, jpeg.end());
    return out;
}

TEST(CoverArt, FileNameRanks) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> rank;
    };
    const Case cases[] = {
        {"cover.jpg", 0},       {"Cover (2).PNG", 0},  {"Folder.JPG", 1},     {"front side.jpeg", 2},
        {"album art.png", 3},   {"albumart.jpg", 4},   {"ARTWORK.png", 5},    {"covers.jpg", std::nullopt},
        {"albumartwork.jpg", std::nullopt},           {"cover.gif", std::nullopt},
        {"cover.jpg.bak", std::nullopt},              {".jpg", std::nullopt},
        {"cover", std::nullopt},                      {"back.jpg", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(cover_file_rank(c.name), c.rank) << c.name;
}

TEST(CoverArt, EmbeddedPictureFirstThenTheBestNamedFile) {
    ks_test::TempDir dir;
    // A track with a 64 × 32 blue picture inside, and a red cover.jpg beside it.
    const fs::path tagged = dir / "tagged.mp3";
    const auto made = ks_test::fixture_copy(
        "ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=frequency=440:duration=1 -f lavfi "
        "-i color=c=blue:s=64x32:d=0.04 -frames:v 1 -map 0:a -map 1:v -c:a libmp3lame -c:v png "
        "-disposition:v attached_pic -id3v2_version 3 {out}",
        tagged);
    ASSERT_TRUE(made) << made.error();
    make_picture(dir / "cover.jpg", "red", 100, 50);
    const auto embedded = find_cover_art(tagged);
    ASSERT_TRUE(embedded);
    const auto picture = decode_cover_image(*embedded, COVER_SIDE);
    ASSERT_TRUE(picture);
    EXPECT_EQ(std::pair(picture->width, picture->height), std::pair(64u, 32u));
    EXPECT_EQ(middle(*picture), "0,0,15,255");

    // A file the read journal leaves out is not read: its folder's picture
    // stands in for its own.
    {
        ks_test::TempDir data;
        ks_test::write_file(data / "reading-left-out", tagged.native() + std::string(1, '\0'));
        ASSERT_TRUE(ks_core::read_journal::open(data.path()));
        const auto left_out = find_cover_art(tagged);
        ks_core::read_journal::close();
        EXPECT_EQ(left_out, bytes_of(dir / "cover.jpg"));
    }

    // Without an embedded picture the folder's files count, by rank, whatever the listing order.
    ks_test::TempDir folder;
    ks_test::write_file(folder / "song.mp3", "not audio");
    EXPECT_FALSE(find_cover_art(folder / "song.mp3"));
    const fs::path white = make_picture(dir / "white.png", "white", 8, 8);
    for (const char* other : {"covers.jpg", "cover.gif", "cover.jpg.bak", ".jpg", "back.png", "cover"})
        fs::copy_file(white, folder / other);
    EXPECT_FALSE(find_cover_art(folder / "song.mp3"));
    make_picture(folder / "front.png", "green", 10, 10);
    make_picture(folder / "Folder.JPG", "red", 12, 12);
    EXPECT_EQ(find_cover_art(folder / "song.mp3"), bytes_of(folder / "Folder.JPG"));
    make_picture(folder / "album art.png", "blue", 10, 10);
    make_picture(folder / "albumart.jpg", "blue", 10, 10);
    fs::remove(folder / "Folder.JPG");
    fs::remove(folder / "front.png");
    EXPECT_EQ(find_cover_art(folder / "song.mp3"), bytes_of(folder / "album art.png"));

    EXPECT_FALSE(find_cover_art(folder / "missing" / "song.mp3"));
}

TEST(CoverArt, PicturesAreReducedToTheCoverSizeNeverEnlarged) {
    ks_test::TempDir dir;
    struct Case {
        const char* name;
        int w, h;
        std::uint32_t out_w, out_h;
    };
    const Case cases[] = {
        {"wide.png", 1000, 500, 192, 96},
        {"small.jpg", 150, 150, 150, 150},
        {"tall.jpg", 300, 1000, 58, 192},
        {"line.png", 2000, 2, 192, 1},
        {"exact.png", 192, 192, 192, 192},
    };
    for (const Case& c : cases) {
        const auto picture = decode_cover_image(bytes_of(make_picture(dir / c.name, "red", c.w, c.h)), COVER_SIDE);
        ASSERT_TRUE(picture) << c.name;
        EXPECT_EQ(std::pair(picture->width, picture->height), std::pair(c.out_w, c.out_h)) << c.name;
        EXPECT_EQ(picture->rgba.size(), std::size_t{c.out_w} * c.out_h * 4) << c.name;
        EXPECT_EQ(middle(*picture), "15,0,0,255") << c.name;
    }
}

TEST(CoverArt, OtherContentAndBrokenPicturesGiveNothing) {
    ks_test::TempDir dir;
    const auto png = bytes_of(make_picture(dir / "a.png", "red", 40, 40));
    const auto gif = bytes_of(make_picture(dir / "a.gif", "red", 40, 40));
    const std::vector<std::uint8_t> cut(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
    EXPECT_TRUE(decode_cover_image(png, 192));
    EXPECT_FALSE(decode_cover_image(gif, 192));
    EXPECT_FALSE(decode_cover_image(cut, 192));
    EXPECT_FALSE(decode_cover_image({}, 192));
    EXPECT_FALSE(decode_cover_image(png_header(0, 10), 192));
}

TEST(CoverArt, OversizedPictureHeadersAreRefusedBeforeAnyPixelIsAllocated) {
    struct Case {
        std::uint32_t w, h;
    };
    for (const Case c : {Case{40000, 40000}, Case{8193, 10}, Case{10, 8193}, Case{6000, 6000}}) {
        const std::vector<std::uint8_t> bytes = png_header(c.w, c.h);
        std::optional<Picture> picture;
        std::size_t largest = 0;
        {
            ks_test::alloc_watch::Watch watch;
            picture = decode_cover_image(bytes, COVER_SIDE);
            largest = watch.largest();
        }
        EXPECT_FALSE(picture) << c.w << "x" << c.h;
        EXPECT_LT(largest, std::size_t{1} << 20) << c.w << "x" << c.h;
    }
    // Within the limits the same header reaches the decoder, which asks for
    // the pixels (and then finds the data broken).
    {
        ks_test::alloc_watch::Watch watch;
        EXPECT_FALSE(decode_cover_image(png_header(5000, 5000), COVER_SIDE));
        EXPECT_GE(watch.largest(), std::size_t{5000} * 5000);
    }
}

TEST(CoverArt, TheSearchSendsItsAnswerAndAsksForARepaint) {
    ks_test::TempDir dir;
    ks_test::write_file(dir / "song.mp3", "not audio");
    make_picture(dir / "cover.png", "red", 1000, 500);
    auto [sender, receiver] = ks_core::make_channel<CoverResult>();
    int repaints = 0;
    cover_search(std::move(sender), dir / "song.mp3", 42, [&] { ++repaints; });
    std::optional<CoverResult> result;
    ASSERT_EQ(receiver.try_recv(result), ks_core::RecvStatus::Message);
    EXPECT_EQ(result->track, 42);
    ASSERT_TRUE(result->picture);
    EXPECT_EQ(std::pair(result->picture->width, result->picture->height), std::pair(192u, 96u));
    EXPECT_EQ(repaints, 1);
    EXPECT_EQ(receiver.try_recv(result), ks_core::RecvStatus::Closed);
}

TEST(CoverArt, ProgressiveJpegIsDecodedReducedByTheDecoder) {
    const auto jpeg = progressive_jpeg(1600, 800);
    const auto picture = decode_cover_image(jpeg, COVER_SIDE);
    ASSERT_TRUE(picture);
    EXPECT_EQ(std::pair(picture->width, picture->height), std::pair(192u, 96u));
    // The gradient survives: dark on the left, bright on the right.
    EXPECT_LT(picture->rgba[(48 * 192 + 5) * 4], 40);
    EXPECT_GT(picture->rgba[(48 * 192 + 186) * 4], 215);
    EXPECT_EQ(picture->rgba[(48 * 192 + 96) * 4 + 3], 255);
}

// A "JPEG bomb": one scan repeated 20,000 times. Each repeat is a pass over
// every block, so the old decoder ground through it for minutes; the scan
// cap refuses it after MAX_JPEG_SCANS passes, which the count of the
// decoder's questions between rows of blocks shows without any clock.
TEST(CoverArt, JpegBombIsRefusedAfterTheScanCap) {
    constexpr int SIDE = 1024;
    const auto plain = progressive_jpeg(SIDE, SIDE, false);
    const auto bomb = repeat_smallest_scan(plain, 20'000);
    EXPECT_LT(bomb.size(), std::size_t{1} << 20) << "a small file";

    int asked_plain = 0;
    EXPECT_TRUE(decode_cover_image(plain, COVER_SIDE, [&] {
        ++asked_plain;
        return false;
    }));
    ASSERT_GT(asked_plain, 0) << "the decoder asks between rows of blocks";

    int asked = 0;
    std::size_t largest = 0;
    std::optional<Picture> picture;
    {
        ks_test::alloc_watch::Watch watch;
        picture = decode_cover_image(bomb, COVER_SIDE, [&] {
            ++asked;
            return false;
        });
        largest = watch.largest();
    }
    EXPECT_FALSE(picture);
    // Ten scans asked `asked_plain` times: the bomb stops within the cap.
    EXPECT_LE(asked, asked_plain / 10 * (MAX_JPEG_SCANS + 2));
    EXPECT_LT(largest, MAX_DECODE_MEMORY);
}

TEST(CoverArt, ADecodeThatNoLongerMattersStops) {
    const auto jpeg = progressive_jpeg(1024, 1024);
    int asked = 0;
    EXPECT_FALSE(decode_cover_image(jpeg, COVER_SIDE, [&] { return ++asked >= 3; }));
    EXPECT_EQ(asked, 3) << "it stopped at the first answer that said so";
    // A PNG is decoded whole, but its answer is not given once it no longer
    // matters.
    ks_test::TempDir dir;
    const auto png = bytes_of(make_picture(dir / "a.png", "red", 400, 400));
    EXPECT_FALSE(decode_cover_image(png, COVER_SIDE, [] { return true; }));
    EXPECT_TRUE(decode_cover_image(png, COVER_SIDE, [] { return false; }));
}

TEST(CoverArt, ACancelledSearchSendsNothing) {
    ks_test::TempDir dir;
    ks_test::write_file(dir / "song.mp3", "not audio");
    make_picture(dir / "cover.png", "red", 100, 100);
    auto [sender, receiver] = ks_core::make_channel<CoverResult>();
    int repaints = 0;
    cover_search(std::move(sender), dir / "song.mp3", 42, [&] { ++repaints; }, {}, [] { return true; });
    std::optional<CoverResult> result;
    EXPECT_EQ(receiver.try_recv(result), ks_core::RecvStatus::Closed);
    EXPECT_EQ(repaints, 0);
}

}  // namespace
