// ks-sign-update --key KEY.pem MANIFEST.json: prints update.json, the
// manifest's exact text signed with the ECDSA P-256 private key in KEY.pem.
// The manifest is checked to read as one before it is signed.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "formats/update/signature.hpp"

namespace {

bool read_file(const char* path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return static_cast<bool>(in) || in.eof();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || std::string_view(argv[1]) != "--key") {
        std::cerr << "usage: ks-sign-update --key KEY.pem MANIFEST.json > update.json\n";
        return 2;
    }
    std::string key;
    std::string manifest;
    if (!read_file(argv[2], key)) {
        std::cerr << "ks-sign-update: can't read the key file " << argv[2] << "\n";
        return 1;
    }
    if (!read_file(argv[3], manifest)) {
        std::cerr << "ks-sign-update: can't read the manifest " << argv[3] << "\n";
        return 1;
    }
    if (auto m = ks_formats::update::Manifest::from_json(manifest); !m) {
        std::cerr << "ks-sign-update: the manifest can't be read: " << m.error().display() << "\n";
        return 1;
    }
    auto signature = ks_formats::update::sign_text(manifest, key);
    if (!signature) {
        std::cerr << "ks-sign-update: " << signature.error() << "\n";
        return 1;
    }
    std::cout << ks_formats::update::envelope_json(manifest, *signature);
    return std::cout.good() ? 0 : 1;
}
