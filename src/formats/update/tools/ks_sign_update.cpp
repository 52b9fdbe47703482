// ks-sign-update --key KEY.pem MANIFEST.json: prints update.json, the
// manifest's exact text signed with the ECDSA P-256 private key in KEY.pem.
// The manifest is checked to read as one before it is signed.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "core/tool_text.hpp"
#include "formats/update/signature.hpp"

namespace {

// Binary mode keeps the bytes as they are, line ends included, because the signature covers
// exactly what is read here. An empty file gives an empty text, which the later steps refuse.
bool read_file(const char* path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return static_cast<bool>(in) || in.eof();
}

constexpr ks_core::tool_text::ToolText TOOL{
    "ks-sign-update",
    "Signs an update manifest for the program's updates: prints update.json, the manifest's "
    "exact text signed with the ECDSA P-256 private key in KEY.pem.",
    "usage: ks-sign-update --key KEY.pem MANIFEST.json > update.json",
    "  --key KEY.pem  the publisher's private key (PEM); keep it out of the repository\n"
    "The manifest is checked to read as one before it is signed.\n"
    "Exit status: 0 when update.json was written, 1 when a file could not be read or signed, "
    "2 for a wrong command line.",
};

}  // namespace

// Standard output receives nothing but the finished envelope, after each step has succeeded;
// messages about files and signing go to standard error, so they can't end up in a redirected
// update.json.
int main(int argc, char** argv) {
    const char* key_path = nullptr;
    const char* manifest_path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (ks_core::tool_text::is_help(arg)) return ks_core::tool_text::help(TOOL);
        if (arg == "--key") {
            if (i + 1 >= argc)
                return ks_core::tool_text::refuse(TOOL, ks_core::tool_text::missing_value(arg));
            // Stepping over the value keeps it from being taken for the manifest. It is used as it
            // stands, even with a leading "-", and a later --key replaces an earlier one.
            key_path = argv[++i];
        } else if (arg.starts_with("-") && arg.size() > 1) {
            // The size test lets a lone "-" through, which then counts as a file name.
            return ks_core::tool_text::refuse(TOOL, ks_core::tool_text::unknown_option(arg));
        } else if (manifest_path) {
            return ks_core::tool_text::refuse(TOOL, "only one manifest can be signed at a time");
        } else {
            manifest_path = argv[i];
        }
    }
    if (!key_path) return ks_core::tool_text::refuse(TOOL, "--key KEY.pem is needed");
    if (!manifest_path) return ks_core::tool_text::refuse(TOOL, "MANIFEST.json is needed");
    std::string key;
    std::string manifest;
    if (!read_file(key_path, key)) {
        std::cerr << "ks-sign-update: can't read the key file " << key_path << "\n";
        return 1;
    }
    if (!read_file(manifest_path, manifest)) {
        std::cerr << "ks-sign-update: can't read the manifest " << manifest_path << "\n";
        return 1;
    }
    // The parsed manifest is thrown away: this is a check, and what gets signed is the file's own
    // text, not a rewritten one. It stops a manifest that read_manifest would reject after a good
    // signature.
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
