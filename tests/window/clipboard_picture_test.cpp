// Pictures read off the clipboard of a private X server, put there by xclip
// as a person's program would: PNG, BMP files and bare bitmaps, one large
// enough to come in pieces, and the clipboards that give none (text only,
// no owner, our own window, an owner that never answers). Also which kind
// is asked for and how a bare bitmap becomes a BMP file.

#include "platform/window/clipboard_picture.hpp"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/shell.hpp"
#include "common/test_env.hpp"
#include "common/xvfb.hpp"
#include "platform/window/window.hpp"

namespace win = ks_platform::window;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// A bare bitmap: an info header of `header` bytes, then `after_header`
// bytes of masks and palette, then `pixels` bytes.
Bytes dib(std::uint32_t header, std::uint16_t bits, std::uint32_t compression,
          std::uint32_t colours_used, std::size_t after_header, std::size_t pixels) {
    Bytes b(header + after_header + pixels, 0x5A);
    put_u32(b, 0, header);
    put_u32(b, 4, 2);   // width
    put_u32(b, 8, 2);   // height
    put_u16(b, 12, 1);  // planes
    put_u16(b, 14, bits);
    put_u32(b, 16, compression);
    put_u32(b, 32, colours_used);
    return b;
}

std::uint32_t u32_at(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST(ClipboardPictureRules, PngIsPreferredThenBmpAndNothingElse) {
    struct Case {
        std::vector<std::string> targets;
        std::optional<win::PictureTarget> want;
    };
    const Case cases[] = {
        {{"TARGETS", "image/bmp", "image/png"}, win::PictureTarget::png},
        {{"image/bmp", "UTF8_STRING"}, win::PictureTarget::bmp},
        {{"UTF8_STRING", "STRING", "image/jpeg", "text/html"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(win::pick_picture_target(c.targets), c.want);
}

TEST(ClipboardPictureRules, BareBitmapsGetTheirFileHeader) {
    struct Case {
        const char* what;
        Bytes in;
        std::optional<std::uint32_t> pixels_at;  // none: refused
    };
    const Case cases[] = {
        {"24-bit, no palette", dib(40, 24, 0, 0, 0, 16), 54},
        {"8-bit with a full palette", dib(40, 8, 0, 0, 1024, 4), 14 + 40 + 1024},
        {"8-bit with 16 colours used", dib(40, 8, 0, 16, 64, 4), 14 + 40 + 64},
        {"32-bit with colour masks after the header", dib(40, 32, 3, 0, 12, 16), 14 + 40 + 12},
        {"32-bit with a V5 header (masks inside)", dib(124, 32, 3, 0, 0, 16), 14 + 124},
        {"an unknown header size", dib(41, 24, 0, 0, 0, 16), std::nullopt},
        {"a palette larger than 256 colours", dib(40, 8, 0, 4000, 0, 16), std::nullopt},
        {"a palette beyond the end", dib(40, 8, 0, 0, 0, 4), std::nullopt},
        {"39 bytes", Bytes(39, 0), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = win::bmp_file(c.in);
        ASSERT_EQ(file.has_value(), c.pixels_at.has_value());
        if (!file) continue;
        ASSERT_EQ(file->size(), c.in.size() + 14);
        EXPECT_EQ((*file)[0], 'B');
        EXPECT_EQ((*file)[1], 'M');
        EXPECT_EQ(u32_at(*file, 2), file->size());
        EXPECT_EQ(u32_at(*file, 6), 0u);
        EXPECT_EQ(u32_at(*file, 10), *c.pixels_at);
        EXPECT_TRUE(std::equal(c.in.begin(), c.in.end(), file->begin() + 14));
    }
    // A whole BMP file stays as it is.
    Bytes file = bytes_of("BM");
    file.resize(80, 7);
    EXPECT_EQ(win::bmp_file(file), file);
}

class ClipboardPicture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(x_.ok()) << x_.error();
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    }
    void TearDown() override {
        if (display_) XCloseDisplay(display_);
    }

    ::Window owner() { return XGetSelectionOwner(display_, clipboard_); }

    // xclip offers the file's bytes under `target` and serves them until the
    // X server ends; this returns once it owns the clipboard.
    void offer(const Bytes& bytes, const std::string& target) {
        const ::Window before = owner();
        const fs::path file = dir_.path() / ("offered" + std::to_string(++offers_));
        ks_test::write_file(file, std::string(bytes.begin(), bytes.end()));
        const std::string type = target.empty() ? "" : " -t " + ks_test::sh_quote(target);
        const auto r = ks_test::run_command("xclip -selection clipboard" + type + " -i " +
                                            ks_test::sh_quote(file.string()) + " >/dev/null 2>&1");
        ASSERT_EQ(r.status, 0) << r.output;
        // xclip takes the clipboard from a process of its own after the
        // command returned.
        for (int i = 0; i < 2000 && (owner() == None || owner() == before); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_NE(owner(), static_cast<::Window>(None)) << "xclip did not take the clipboard";
        ASSERT_NE(owner(), before) << "xclip did not take the clipboard";
    }

    Bytes png(int width, int height, bool noise) {
        win::Image image;
        image.width = width;
        image.height = height;
        image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
        std::mt19937 random(7);
        for (std::size_t i = 0; i < image.rgba.size(); ++i)
            image.rgba[i] =
                noise ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>(i * 3);
        const fs::path path = dir_.path() / "picture.png";
        EXPECT_TRUE(win::write_png(image, path).has_value());
        return bytes_of(ks_test::read_file(path));
    }

    ks_test::Xvfb x_;
    Display* display_ = nullptr;
    Atom clipboard_ = None;
    ks_test::TempDir dir_{"ks-clipboard"};
    int offers_ = 0;
};

TEST_F(ClipboardPicture, APngComesBackAsItWasCopied) {
    const Bytes picture = png(40, 30, false);
    offer(picture, "image/png");
    EXPECT_EQ(win::clipboard_picture(), picture);
}

TEST_F(ClipboardPicture, ABmpFileAndABareBitmapBothComeBackAsABmpFile) {
    Bytes bare = dib(40, 24, 0, 0, 0, 2 * 2 * 4);
    const Bytes file = *win::bmp_file(bare);
    offer(file, "image/bmp");
    EXPECT_EQ(win::clipboard_picture(), file);
    offer(bare, "image/bmp");
    EXPECT_EQ(win::clipboard_picture(), file);
}

TEST_F(ClipboardPicture, ALargePictureComesWholeInPieces) {
    // Several megabytes of noise: more than one request carries, so the
    // owner sends it in pieces.
    const Bytes picture = png(1200, 1000, true);
    ASSERT_GT(picture.size(), 4u << 20);
    offer(picture, "image/png");
    EXPECT_EQ(win::clipboard_picture(), picture);
}

TEST_F(ClipboardPicture, TextOrNoOwnerOrOurOwnWindowGiveNoPicture) {
    EXPECT_EQ(win::clipboard_picture(), std::nullopt);  // nobody owns it
    offer(bytes_of("just some words"), "");
    EXPECT_EQ(win::clipboard_picture(), std::nullopt);
    offer(png(8, 8, false), "image/png");
    EXPECT_EQ(win::clipboard_picture(owner()), std::nullopt);
}

TEST_F(ClipboardPicture, AnOwnerThatNeverAnswersGivesNoPicture) {
    // This connection owns the clipboard and never reads its requests.
    const ::Window mute =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, clipboard_, mute, CurrentTime);
    XSync(display_, False);
    ASSERT_EQ(owner(), mute);
    EXPECT_EQ(win::clipboard_picture(0, std::chrono::milliseconds(200)), std::nullopt);
}

TEST_F(ClipboardPicture, NoDisplayGivesNoPicture) {
    for (const char* display : {static_cast<const char*>(nullptr), "", ":999"}) {
        ks_test::EnvVar unset("DISPLAY", display);
        EXPECT_EQ(win::clipboard_picture(), std::nullopt);
    }
}

}  // namespace
