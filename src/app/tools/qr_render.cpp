// qr_render TEXT OUT.png: the QR code the program draws for TEXT, as a PNG of
// 5-pixel modules with the white margin, for checking with a QR reader.

#include <stb_image_write.h>

#include <cstdio>
#include <vector>

#include "app/remote/qr.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qr_render TEXT OUT.png\n");
        return 2;
    }
    const auto code = kestruneplayer::remote::encode_qr(argv[1]);
    if (!code) {
        std::fprintf(stderr, "qr_render: the text is too long for a QR code\n");
        return 1;
    }
    constexpr int MODULE = 5;
    const int side = (code->size + 2 * kestruneplayer::remote::QR_MARGIN) * MODULE;
    std::vector<unsigned char> grey(std::size_t(side) * std::size_t(side), 255);
    for (int r = 0; r < code->size; ++r)
        for (int c = 0; c < code->size; ++c)
            if (code->at(r, c))
                for (int y = 0; y < MODULE; ++y)
                    for (int x = 0; x < MODULE; ++x) {
                        const int py = (r + kestruneplayer::remote::QR_MARGIN) * MODULE + y;
                        const int px = (c + kestruneplayer::remote::QR_MARGIN) * MODULE + x;
                        grey[std::size_t(py) * std::size_t(side) + std::size_t(px)] = 0;
                    }
    if (!stbi_write_png(argv[2], side, side, 1, grey.data(), side)) {
        std::fprintf(stderr, "qr_render: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
