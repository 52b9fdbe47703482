// qr_render TEXT OUT.png: the QR code the program draws for TEXT, as a PNG of
// 5-pixel modules with the white margin, for checking with a QR reader.

#include <stb_image_write.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "app/remote/qr.hpp"
#include "core/tool_text.hpp"

namespace {

constexpr ks_core::tool_text::ToolText TOOL{
    "qr_render",
    "Writes the QR code the program draws for TEXT (the phone remote's address, say) as a PNG "
    "picture of 5-pixel modules with its white margin, for checking with a QR reader.",
    "usage: qr_render [--] TEXT OUT.png",
    "Exit status: 0 when the picture was written, 1 when the text is too long for a QR code or "
    "the picture could not be written, 2 for a wrong command line.",
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (ks_core::tool_text::is_help(a)) return ks_core::tool_text::help(TOOL);
        // After a bare "--" the rest is taken literally, help words included, so TEXT may itself
        // begin with two dashes. The inner loop advances the same i, which ends the outer loop
        // too.
        if (a == "--") {
            for (++i; i < argc; ++i) args.emplace_back(argv[i]);
        } else if (a.starts_with("--")) {
            return ks_core::tool_text::refuse(TOOL, ks_core::tool_text::unknown_option(a));
        } else {
            // An argument with a single leading dash lands here as plain text.
            args.push_back(a);
        }
    }
    if (args.size() != 2)
        return ks_core::tool_text::refuse(TOOL, "TEXT and OUT.png are needed, and nothing else");
    const auto code = kestruneplayer::remote::encode_qr(std::string(args[0]));
    if (!code) {
        std::fprintf(stderr, "qr_render: the text is too long for a QR code\n");
        return 1;
    }
    constexpr int MODULE = 5;
    // The margin counts on both sides: 21 modules give 105 pixels, plus 10 for each module of
    // margin width.
    const int side = (code->size + 2 * kestruneplayer::remote::QR_MARGIN) * MODULE;
    // Every pixel starts white, so only dark modules need painting and the margin stays untouched.
    // Widening before the multiplication keeps the product out of int.
    std::vector<unsigned char> grey(std::size_t(side) * std::size_t(side), 255);
    for (int r = 0; r < code->size; ++r)
        for (int c = 0; c < code->size; ++c)
            if (code->at(r, c))
                for (int y = 0; y < MODULE; ++y)
                    for (int x = 0; x < MODULE; ++x) {
                        // Module row 2 with y = 3 lands 13 pixels below the top margin.
                        const int py = (r + kestruneplayer::remote::QR_MARGIN) * MODULE + y;
                        const int px = (c + kestruneplayer::remote::QR_MARGIN) * MODULE + x;
                        grey[std::size_t(py) * std::size_t(side) + std::size_t(px)] = 0;
                    }
    // One channel means one byte per pixel, so the row stride in bytes equals side. A zero return
    // means failure.
    if (!stbi_write_png(std::string(args[1]).c_str(), side, side, 1, grey.data(), side)) {
        std::fprintf(stderr, "qr_render: cannot write %s\n", std::string(args[1]).c_str());
        return 1;
    }
    return 0;
}
