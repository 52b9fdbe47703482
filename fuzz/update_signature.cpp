// Fuzz target: update.json as the update check reads it: the signature over
// the signed text checked under a fixed public key before anything inside is
// read, then the manifest; and the other readers of outside text on the way
// (a key text, hexadecimal digits, the source's address). Reading never
// crashes, and a manifest is only ever given when the envelope's signature
// holds under the key. The seeds hold update.json files signed with the
// private half of this key, which was made for them and thrown away.
// KS_FUZZ_LINK: ks_formats

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/update/manifest.hpp"
#include "formats/update/signature.hpp"

namespace up = ks_formats::update;

namespace {

constexpr const char* KEY_TEXT =
    "# a key made for the seeds of this target\n"
    "046e4c2dc2944913868afab940b3b251586989306f12b2ac9ab4cd5b8cf4d22ab79eab6846052bd3f9ed8559384"
    "0daabfd4489d38a898f836950d4763c02a94230\n";

const up::UpdateKey& key() {
    static const up::UpdateKey k = *up::read_update_key(KEY_TEXT);
    return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (auto manifest = up::read_manifest(text, key())) {
        // Trusted only with a signature that holds over the exact text.
        const auto envelope = up::Envelope::from_json(text);
        if (!envelope || !envelope->signed_text || !envelope->signature) __builtin_trap();
        const auto signature = up::hex_decode(*envelope->signature);
        if (!signature || !up::signature_holds(*envelope->signed_text, *signature, key()))
            __builtin_trap();
        const auto again = up::Manifest::from_json(*envelope->signed_text);
        if (!again || *again != *manifest) __builtin_trap();
    } else if (manifest.error().empty()) {
        __builtin_trap();  // every refusal has its sentence
    }
    (void)up::read_update_key(text);
    (void)up::hex_decode(text);
    (void)up::manifest_address(text);
    return 0;
}
