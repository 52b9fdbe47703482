// Secret settings: the "dpapi:" + Base64 form, sealing under the per-user
// key, and that no secret reaches the file in clear.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "core/settings/sections/sections.hpp"
#include "core/settings/storage/kept_copy.hpp"
#include "core/settings/storage/secret.hpp"
#include "core/settings/storage/storage.hpp"

#include "common/test_paths.hpp"

namespace ks = ks_core::settings;
namespace sec = ks_core::settings::secret;
namespace fs = std::filesystem;

namespace {

// Gives a test its own folder and its own key file path, so sealing in one test can't use the key
// of another. The "keys" folder is named here but not made: the first seal has to create both it
// and the key.
class SecretTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The folder carries the test's name, and clearing it first removes a key or settings file
        // left by an earlier run, which would otherwise change what a test finds.
        dir_ = ks_test::binary_dir() / "settings_secret" / info->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        sec::set_key_file(dir_ / "keys" / "secret.key");
    }
    // The key path is set through a free function and so outlives the fixture object. Handing in
    // an empty path drops the one that points into this test's folder.
    void TearDown() override { sec::set_key_file({}); }

    // Reads in binary mode, so line ends and odd bytes compare as they lie on disk. A file that
    // can't be opened gives an empty string, not an error.
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path dir_;
};

// Takes the length from the view, so no terminating zero byte ends up in the data.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(SecretBase64, EncodeAndDecodeRules) {
    EXPECT_EQ(sec::encode(bytes("")), "");
    // One byte leaves two characters of padding: 0x66 is 01100110, split into 011001 (25, "Z") and
    // 10 filled up to 100000 (32, "g").
    EXPECT_EQ(sec::encode(bytes("f")), "Zg==");
    EXPECT_EQ(sec::encode(bytes("fo")), "Zm8=");
    EXPECT_EQ(sec::encode(bytes("foo")), "Zm9v");
    EXPECT_EQ(sec::encode(bytes("foob")), "Zm9vYg==");
    // Picked to reach the last two characters of the alphabet: 0xfb 0xff splits into 62 ("+"), 63
    // ("/") and 1111 filled up to 60 ("8").
    EXPECT_EQ(sec::encode(std::vector<std::uint8_t>{0xfb, 0xff}), "+/8=");
    EXPECT_EQ(sec::decode("Zm9vYg=="), bytes("foob"));
    // Padding is optional when reading. "Yg" carries 12 bits: the first 8 are "b", and the other 4
    // are dropped.
    EXPECT_EQ(sec::decode("Zm9vYg"), bytes("foob"));             // left-over bits dropped
    EXPECT_EQ(sec::decode("Zm8=anything"), bytes("fo"));         // the first "=" ends the data
    EXPECT_EQ(sec::decode("Zm 9v"), std::nullopt);                // white space
    EXPECT_EQ(sec::decode("Zm9v\nYg=="), std::nullopt);           // a line break
    EXPECT_EQ(sec::decode("Zm-_"), std::nullopt);                 // the URL alphabet
}

TEST_F(SecretTest, SealedValueOpensAgainAfterRestart) {
    auto sealed = sec::seal("hunter2");
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->rfind("dpapi:", 0), 0u);
    // 6 is the length of "dpapi:". A remainder that is a multiple of 4 means the Base64 is written
    // with its padding.
    EXPECT_EQ((sealed->size() - 6) % 4, 0u);
    EXPECT_EQ(sealed->find("hunter2"), std::string::npos);
    EXPECT_NE(*sealed, *sec::seal("hunter2"));  // a new nonce every time

    struct stat st {};
    ASSERT_EQ(::stat(sec::key_file().c_str(), &st), 0);
    // Masking with 0777 drops the file type bits. 0600 lets the owner read and write and gives
    // group and others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fs::file_size(sec::key_file()), 32u);

    sec::set_key_file(dir_ / "keys" / "secret.key");  // as a new start reads the key again
    EXPECT_EQ(sec::open(*sealed), std::optional<std::string>("hunter2"));
}

TEST_F(SecretTest, ForeignAndDamagedValuesAreKeptAsStored) {
    auto sealed = sec::seal("s3cret");
    ASSERT_TRUE(sealed);
    // Another user's key: the value does not open and is kept, unusable.
    sec::set_key_file(dir_ / "other" / "secret.key");
    // from_file has no failure result for a value that doesn't open. It returns the stored text
    // with unopened set, and usable() then gives an empty string, so the sealed text can't be
    // taken for the secret.
    ks::SecretString foreign = sec::from_file(*sealed);
    EXPECT_TRUE(foreign.unopened);
    EXPECT_EQ(foreign.text, *sealed);
    EXPECT_EQ(foreign.usable(), "");
    EXPECT_EQ(sec::to_file(foreign), *sealed);  // written back unchanged
    EXPECT_FALSE(fs::exists(dir_ / "other" / "secret.key"));  // opening never creates a key

    // Damaged Base64: kept as stored, prefix included.
    sec::set_key_file(dir_ / "keys" / "secret.key");
    // The space lands after the prefix and 14 Base64 characters. The prefix stays whole, so the
    // value still counts as sealed, but decoding stops at white space.
    const std::string broken = sealed->substr(0, 20) + " " + sealed->substr(20);
    ks::SecretString b = sec::from_file(broken);
    EXPECT_TRUE(b.unopened);
    EXPECT_EQ(b.text, broken);
    // A flipped bit fails the tag.
    std::string flipped = *sealed;
    // Index 10 is the fifth Base64 character, which holds the top six bits of the fourth byte.
    // Swapping to "A" or "B" is sure to change it and stays inside the alphabet, so the value
    // still decodes and has to be refused later, by the tag.
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    EXPECT_EQ(sec::open(flipped), std::nullopt);

    // Plain text typed by hand is read as it stands and sealed when written.
    ks::SecretString plain = sec::from_file("typed-by-hand");
    EXPECT_FALSE(plain.unopened);
    EXPECT_EQ(plain.text, "typed-by-hand");
    const std::string stored = sec::to_file(plain).value();
    EXPECT_EQ(stored.rfind("dpapi:", 0), 0u);
    EXPECT_EQ(sec::open(stored), std::optional<std::string>("typed-by-hand"));

    // A text that merely begins with "dpapi:" does not open: it is kept as it is and never
    // sealed, so it stays unusable at every load instead of becoming a credential.
    for (const char* stored : {"dpapi:hunter2", "dpapi:AAAA", "dpapi:"}) {
        SCOPED_TRACE(stored);
        // "AAAA" is valid Base64 for three bytes, and "dpapi:" alone has no data at all. The
        // prefix decides that a value counts as sealed, whether or not the rest could ever open.
        ks::SecretString fake = sec::from_file(stored);
        EXPECT_TRUE(fake.unopened);
        EXPECT_EQ(fake.usable(), "");
        EXPECT_EQ(sec::to_file(fake), std::string(stored));
    }
    // An empty secret is stored as an empty string, not as a sealed empty text, so an unset key
    // can be told from a set one in the file.
    EXPECT_EQ(sec::to_file(ks::SecretString{}), std::string());
    EXPECT_EQ(sec::from_file("").text, "");
}

TEST_F(SecretTest, NoSecretInClearInSettingsOrCopies) {
    const fs::path file = dir_ / "settings.toml";
    ks::Settings s;
    s.remote.key = "phone-key-123";
    s.remote.port = 41415;  // away from its default, so the file holds it
    ASSERT_TRUE(ks::save(s, file));
    const std::string text = slurp(file);
    EXPECT_EQ(text.find("phone-key-123"), std::string::npos);
    // The search text includes the opening quote, so it proves that the value of key itself begins
    // with the prefix.
    EXPECT_NE(text.find("key = \"dpapi:"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // After a restart the key opens again.
    sec::set_key_file(dir_ / "keys" / "secret.key");
    auto loaded = ks::load(file);
    EXPECT_FALSE(loaded.message);
    EXPECT_EQ(loaded.settings.remote.key.text, "phone-key-123");
    EXPECT_FALSE(loaded.settings.remote.key.unopened);

    // A damaged file keeps a copy; no copy holds the key in clear.
    {
        // Turns the port into a string of the wrong type. The file is still valid TOML, so the
        // load can complain about the port and yet read the key. The replaced length 12 is that of
        // "port = 41415". The stream is a temporary, so it is flushed and closed before the next
        // load.
        std::string damaged = slurp(file);
        const auto at = damaged.find("port = 41415");
        ASSERT_NE(at, std::string::npos);
        damaged.replace(at, 12, "port = \"x\"");
        std::ofstream(file, std::ios::trunc) << damaged;
    }
    auto again = ks::load(file);
    ASSERT_TRUE(again.message);
    EXPECT_EQ(again.settings.remote.key.text, "phone-key-123");
    ASSERT_TRUE(ks::save(again.settings, file));
    // Looks at settings.toml and at whatever copies lie beside it, without assuming their names.
    // The "keys" folder is skipped because it isn't a regular file.
    for (const auto& e : fs::directory_iterator(dir_)) {
        if (!e.is_regular_file()) continue;
        EXPECT_EQ(slurp(e.path()).find("phone-key-123"), std::string::npos) << e.path();
        ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << e.path();
    }

    // A plain key typed into the file is sealed at the next save.
    std::ofstream(file, std::ios::trunc) << "[remote]\nkey = \"typed\"\n";
    auto typed = ks::load(file);
    EXPECT_EQ(typed.settings.remote.key.text, "typed");
    ASSERT_TRUE(ks::save(typed.settings, file));
    EXPECT_EQ(slurp(file).find("typed"), std::string::npos);
}

TEST_F(SecretTest, AValueThatDoesNotOpenNeverBecomesACredential) {
    const fs::path file = dir_ / "settings.toml";
    // Both values carry the prefix but don't open, one at the top of a table in [remote] and one
    // in [radio], so two sections are checked through the same load and save.
    std::ofstream(file) << "[remote]\nkey = \"dpapi:AAAA\"\n[radio]\nsecret = \"dpapi:bm90IGEgYmxvYg==\"\n";
    // The second round loads what the first one saved. A value sealed by mistake in round 0 would
    // open in round 1 and turn up as a usable key.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto loaded = ks::load(file);
        // A secret that doesn't open is not reported as damage to the file; it shows in the
        // unopened flag.
        EXPECT_FALSE(loaded.message);
        EXPECT_TRUE(loaded.settings.remote.key.unopened);
        EXPECT_EQ(loaded.settings.remote.key.usable(), "");
        EXPECT_TRUE(loaded.settings.radio.secret.unopened);
        EXPECT_EQ(loaded.settings.radio.secret.usable(), "");
        ASSERT_TRUE(ks::save(loaded.settings, file));
        const std::string text = slurp(file);
        EXPECT_NE(text.find("key = \"dpapi:AAAA\"\n"), std::string::npos) << text;
        EXPECT_NE(text.find("secret = \"dpapi:bm90IGEgYmxvYg==\"\n"), std::string::npos) << text;
        sec::set_key_file(dir_ / "keys" / "secret.key");  // a new start
    }
}

TEST_F(SecretTest, AKeyFileThatCannotBeCreatedFailsTheSaveAndKeepsTheFile) {
    const fs::path file = dir_ / "settings.toml";
    ks::Settings s;
    s.remote.key = "old-key";
    ASSERT_TRUE(ks::save(s, file));
    const std::string before = slurp(file);

    // The key's folder cannot be made: its parent is a file.
    std::ofstream(dir_ / "blocked") << "x";
    // The parent "blocked" is a regular file, so making the folder fails with the system error
    // "Not a directory", which the message below repeats. The old key was sealed under
    // keys/secret.key and so can't be opened from here on.
    sec::set_key_file(dir_ / "blocked" / "secret.key");
    auto loaded = ks::load(file);
    EXPECT_TRUE(loaded.settings.remote.key.unopened);
    // Nothing to seal: the sealed value is written back as it was.
    ASSERT_TRUE(ks::save(loaded.settings, file));
    // Sealing takes a new nonce, so equal bytes prove that the old value was copied and not sealed
    // again.
    EXPECT_EQ(slurp(file), before);

    // A new secret can't be sealed: the save fails, says why, and writes nothing.
    loaded.settings.remote.key = "new-key";
    // A second change that has nothing to do with the secret. If the save wrote the other settings
    // and skipped the key, the comparison with the old text would show it.
    loaded.settings.export_.zip = !loaded.settings.export_.zip;
    auto saved = ks::save(loaded.settings, file);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), ks::SettingsError::Kind::Encode);
    EXPECT_EQ(saved.error().display(),
              "could not encode settings: the secret `key` could not be sealed: the key file " +
                  (dir_ / "blocked" / "secret.key").string() +
                  " for secret settings could not be created (Not a directory)");
    EXPECT_EQ(slurp(file), before);
    EXPECT_FALSE(fs::exists(dir_ / "settings.toml.tmp"));
}

namespace {

// The text with every sealed value that opens replaced by <its plain text>:
// a sealed value is "dpapi:" and base64 characters between double quotes.
std::string opened(const std::string& text) {
    // Holds the opening quote too, so a match starts at the quote, and the quotes vanish together
    // with a value that opens.
    constexpr std::string_view PREFIX = "\"dpapi:";
    const auto base64 = [](char c) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold for bytes above 0x7f.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=';
    };
    std::string out;
    std::size_t at = 0;
    for (std::size_t start = text.find(PREFIX); start != std::string::npos;
         start = text.find(PREFIX, start + 1)) {
        // The closing quote of a value just replaced could itself match as the start of the
        // prefix. It lies before at, so it is passed over.
        if (start < at) continue;
        std::size_t end = start + PREFIX.size();
        while (end < text.size() && base64(text[end])) ++end;
        // Refuses a value with no data, one that runs to the end of the text, or one stopped by
        // something other than a quote. Since at doesn't move, the next append copies it
        // unchanged.
        if (end == start + PREFIX.size() || end == text.size() || text[end] != '"') continue;
        out.append(text, at, start - at);
        // For key = "dpapi:XX" start is 6 and end is 15: the eight characters dpapi:XX are opened,
        // and at becomes 16, just past the closing quote.
        const auto plain = sec::open(text.substr(start + 1, end - start - 1));
        out += plain ? "<" + *plain + ">" : text.substr(start, end + 1 - start);
        at = end + 1;
    }
    out.append(text, at);
    return out;
}

}  // namespace

TEST_F(SecretTest, KeptCopiesSealTheSecretsTypedInClear) {
    const std::vector<ks::KeyPath> secrets = {{"remote", "key"}, {"radio", "secret"}, {"chat", "bot", "key"}};
    struct Case {
        const char* what;
        std::string text;
        std::string want;  // sealed values shown as <plain>
    };
    // The wanted texts pin some choices. Escapes are resolved before sealing, so a\"b becomes a"b.
    // A bare value is sealed up to the line end, with its "# x" but without the \r. A header
    // lacking its bracket, "[chat.bot", still sets the table, so the 5 below it is sealed. Text
    // that looks like a key inside a multi-line string or an array is left alone.
    const Case cases[] = {
        {"strings of every kind",
         "[remote]\nkey = \"a\\\"b\" # note\n[radio]\nsecret='lit'\n[chat.bot]\nkey = \"\"\"multi\nline\"\"\"\nname = \"key\"\n",
         "[remote]\nkey = <a\"b> # note\n[radio]\nsecret=<lit>\n[chat.bot]\nkey = <multi\nline>\nname = \"key\"\n"},
        {"dotted and quoted keys, inline tables",
         "remote.key = \"r\"\n[chat]\nbot = { on = true, \"key\" = 'b' }\n[\"radio\"]\n\"secret\" = \"s\"\n",
         "remote.key = <r>\n[chat]\nbot = { on = true, \"key\" = <b> }\n[\"radio\"]\n\"secret\" = <s>\n"},
        {"broken values and lines", "[remote]\nkey = typed bare # x\r\n[radio]\nsecret = \"open\n[chat.bot\nkey = 5\n",
         "[remote]\nkey = <typed bare # x>\r\n[radio]\nsecret = <open>\n[chat.bot\nkey = <5>\n"},
        {"sealed, empty and other keys stay", "[remote]\nkey = \"dpapi:AAAA\"\n[radio]\nsecret = \"\"\nkey = \"not secret\"\n"
         "[dj]\nsecret = \"x\"\n[[remote]]\nother = \"\"\"\nkey = 'inside a string'\n\"\"\"\n",
         "[remote]\nkey = \"dpapi:AAAA\"\n[radio]\nsecret = \"\"\nkey = \"not secret\"\n"
         "[dj]\nsecret = \"x\"\n[[remote]]\nother = \"\"\"\nkey = 'inside a string'\n\"\"\"\n"},
        {"arrays across lines", "[remote]\nlist = [\n  \"key = 1\",\n]\nkey = \"k\"\n", "[remote]\nlist = [\n  \"key = 1\",\n]\nkey = <k>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Sealed bytes differ from run to run, so the result is compared after opened() has put
        // the plain text back.
        EXPECT_EQ(opened(ks::seal_secrets_in(c.text, secrets)), c.want);
    }
}

TEST_F(SecretTest, NoKeptCopyOfADamagedFileHoldsASecretInClear) {
    const fs::path file = dir_ / "settings.toml";
    struct Case {
        const char* what;
        std::string text;
    };
    // Both clear-1 and clear-2 stand in each case, under secret keys, because the checks below
    // look for the two of them. The cases differ in how loading goes wrong, from one bad value to
    // a file that can't be parsed.
    const Case cases[] = {
        {"some settings unreadable", "[remote]\nkey = \"clear-1\"\nport = \"x\"\n[chat.bot]\nkey = 'clear-2'\n"},
        {"a syntax error", "[remote]\nkey = clear-1\n[radio]\nsecret = \"clear-2\"\n"},
        {"bytes that aren't text", "# caf\xe9\n[remote]\nkey = \"clear-1\"\n[radio]\nsecret = \"clear-2\"\n"},
        {"a newer version", "version = 9\n[remote]\nkey = \"clear-1\"\n[radio]\nsecret = \"clear-2\"\n"},
        {"nothing readable", "remote = 5\nradio = { secret = \"clear-2\", code = [] }\n[chat.bot]\nkey = \"clear-1\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the folder between cases so that the copies are counted per case. The key folder
        // stays.
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().filename() != "keys") fs::remove(e.path());
        std::ofstream(file, std::ios::trunc | std::ios::binary) << c.text;
        auto r = ks::load(file);
        ASSERT_TRUE(r.message);
        int copies = 0;
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::string name = e.path().filename().string();
            if (name == "keys" || name == "settings.toml") continue;
            ++copies;
            const std::string kept = slurp(e.path());
            EXPECT_EQ(kept.find("clear-"), std::string::npos) << name << ":\n" << kept;
            const std::string back = opened(kept);
            // Hiding the secrets is not enough: the copy must still hold them in a form that
            // opens, or the user's keys would be lost with the damaged file.
            EXPECT_NE(back.find("<clear-1>"), std::string::npos) << back;
            EXPECT_NE(back.find("<clear-2>"), std::string::npos) << back;
            struct stat st {};
            ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        // Without this count, a load that kept no copy would pass, as the loop above would have
        // nothing to check.
        EXPECT_EQ(copies, 1);
    }
}
