/*
 * Builds RGBA pixels in memory, encodes them as JPEG or PNG and feeds the bytes to the picture
 * code, so no picture files are needed. What prepare makes is decoded again under
 * PEER_PICTURE_LIMITS, which shows that a receiver would accept it. The later tests follow one
 * ChatPicture through its states: waiting, pixels or failed, then a texture that is freed with it.
 * No state is shared between the tests, so they can run in any order.
 */
#include "app/chat/pictures.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

namespace pictures = kestruneplayer::chat::pictures;
using pictures::Rgba;

// The fixed seed gives the same bytes on every run, so the compressed size doesn't vary between
// runs. Unless alpha is asked for, every fourth byte is 255 and the picture is opaque.
Rgba noise(std::uint32_t w, std::uint32_t h, bool alpha = false) {
    Rgba p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    std::mt19937 random(7);
    for (std::size_t i = 0; i < p.pixels.size(); ++i)
        p.pixels[i] = (i % 4 == 3 && !alpha) ? 255 : static_cast<std::uint8_t>(random());
    return p;
}

// Every byte is 200, alpha included, so the picture is one even grey that compresses to very
// little even at 4000 × 3000.
Rgba flat(std::uint32_t w, std::uint32_t h) {
    Rgba p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 200)};
    return p;
}

// A PNG header (signature and IHDR) claiming the given size, with no data.
std::vector<std::uint8_t> png_header(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // PNG stores numbers with the high byte first: 65,535 becomes 00 00 FF FF.
    for (std::uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
    // The rest of IHDR: 8 bits a channel, colour type 6 (RGBA), then compression, filter and
    // interlace methods, all 0. With the two sizes this makes the 13 bytes announced above.
    for (std::uint8_t v : {8, 6, 0, 0, 0}) b.push_back(v);
    for (int i = 0; i < 4; ++i) b.push_back(0);  // CRC (not checked by the header reader)
    return b;
}

TEST(ChatPictures, FittedSizesKeepProportionsAndAtLeastOnePixel) {
    EXPECT_EQ(pictures::fitted_size(4000, 3000, 1280), std::make_pair(1280u, 960u));
    // In proportion the width would be 1 × 1280 / 10000 = 0.128, which must not become 0. The next
    // case is already small enough and isn't enlarged.
    EXPECT_EQ(pictures::fitted_size(1, 10000, 1280), std::make_pair(1u, 1280u));
    EXPECT_EQ(pictures::fitted_size(800, 600, 1280), std::make_pair(800u, 600u));
    EXPECT_EQ(pictures::fitted_size(800, 600, 640), std::make_pair(640u, 480u));
}

TEST(ChatPictures, ANoisyPhotoIsScaledAndCompressedUnderTheLimit) {
    const auto jpeg = pictures::encode_jpeg(noise(4000, 3000), 95);
    ASSERT_TRUE(jpeg);
    const auto prepared = pictures::prepare(*jpeg);
    ASSERT_TRUE(prepared);
    EXPECT_LE(prepared->jpeg.size(), pictures::MAX_SENT_JPEG);
    const auto sent = pictures::decode(prepared->jpeg, pictures::PEER_PICTURE_LIMITS);
    ASSERT_TRUE(sent);
    // The first try that fits: noise doesn't compress, so at 1280 × 960 and
    // quality 82 it is too large and a later, smaller try is taken.
    bool some_try = false;
    // Which try fits depends on how well the encoder does, so the size of any entry in
    // PREPARE_TRIES is accepted.
    for (const auto& t : pictures::PREPARE_TRIES)
        some_try |= pictures::fitted_size(4000, 3000, t.side) == std::make_pair(sent->width, sent->height);
    EXPECT_TRUE(some_try);
    EXPECT_EQ(prepared->shown->state(), pictures::PictureState::Pixels);
    EXPECT_EQ(prepared->shown->size(), std::make_pair(sent->width, sent->height));
}

TEST(ChatPictures, APlainPhotoTakesTheFirstTry) {
    const auto png = pictures::encode_png(flat(4000, 3000));
    ASSERT_TRUE(png);
    const auto prepared = pictures::prepare(*png);
    ASSERT_TRUE(prepared);
    const auto sent = pictures::decode(prepared->jpeg, pictures::PEER_PICTURE_LIMITS);
    ASSERT_TRUE(sent);
    // Flat pixels fit at once, so the largest size is kept: 3000 × 1280 / 4000 = 960.
    EXPECT_EQ(std::make_pair(sent->width, sent->height), std::make_pair(1280u, 960u));
}

TEST(ChatPictures, ATallThinPictureStaysOnePixelWide) {
    const auto png = pictures::encode_png(flat(1, 10000));
    const auto prepared = pictures::prepare(*png);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->shown->size(), std::make_pair(1u, 1280u));
}

TEST(ChatPictures, OnlyJpegPngAndBmpWithinTheLimitsDecode) {
    const std::string gif = "GIF89a\x01\x00\x01\x00\x00\x00\x00;";
    EXPECT_FALSE(pictures::prepare(std::vector<std::uint8_t>(gif.begin(), gif.end())));
    EXPECT_FALSE(pictures::prepare(std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
    // One pixel wider than a received picture may be, yet within the limits for one's own, so the
    // same bytes tell the two sets of limits apart.
    const auto wide = pictures::encode_png(flat(4097, 2));
    EXPECT_TRUE(pictures::decode(*wide, pictures::OWN_PICTURE_LIMITS));
    EXPECT_FALSE(pictures::decode(*wide, pictures::PEER_PICTURE_LIMITS));  // a received 4097 px fails
    // A header claiming 65,535 × 65,535 is refused from the header alone.
    EXPECT_FALSE(pictures::decode(png_header(65535, 65535), pictures::OWN_PICTURE_LIMITS));
}

TEST(ChatPictures, TheDecodeWorkerFillsOrFailsTheSharedPicture) {
    auto good = std::make_shared<pictures::ChatPicture>(1600);
    // Before its pixels arrive the picture counts as a full square of its side, 10,240,000 bytes,
    // so the memory is accounted for while decoding is pending.
    EXPECT_EQ(good->memory_bytes(), 1600ull * 1600 * 4);
    int repaints = 0;
    // The worker is called directly on the test's thread, so the state can be checked as soon as
    // it returns. 3200 × 100 is halved to 1600 × 50, and the count drops to 320,000 bytes.
    pictures::decode_worker(*pictures::encode_png(flat(3200, 100)), 1600, good, [&] { ++repaints; });
    EXPECT_EQ(good->state(), pictures::PictureState::Pixels);
    EXPECT_EQ(good->size(), std::make_pair(1600u, 50u));
    EXPECT_EQ(good->memory_bytes(), 1600ull * 50 * 4);
    auto bad = std::make_shared<pictures::ChatPicture>(1600);
    pictures::decode_worker(*pictures::encode_png(flat(4097, 1)), 1600, bad, [&] { ++repaints; });
    EXPECT_EQ(bad->state(), pictures::PictureState::Failed);
    EXPECT_EQ(bad->memory_bytes(), 0u);
    // A failure asks for a repaint too; otherwise the waiting picture would stay on screen until
    // something else caused a frame.
    EXPECT_EQ(repaints, 2);
}

TEST(ChatPictures, PixelsBecomeATextureOnceAndAreFreedWithThePicture) {
    // The counters live outside the block because the free callback runs when the picture is
    // destroyed at its closing brace.
    int made = 0, freed = 0;
    {
        auto picture = pictures::ChatPicture::with_pixels(flat(4, 2));
        auto make = [&](std::uint32_t w, std::uint32_t h, const std::uint8_t*) -> void* {
            ++made;
            EXPECT_EQ(w * h, 8u);
            // The counter's address serves as a handle that is not null and that the free callback
            // can recognise.
            return &made;
        };
        auto free = [&](void* t) { freed += t == &made; };
        EXPECT_EQ(picture->texture(make, free), std::optional<void*>(&made));
        // The second call must return the kept handle without calling make again, or made would
        // end at 2.
        EXPECT_EQ(picture->texture(make, free), std::optional<void*>(&made));
        EXPECT_EQ(picture->size(), std::make_pair(4u, 2u));
    }
    EXPECT_EQ(made, 1);
    EXPECT_EQ(freed, 1);
}

}  // namespace
