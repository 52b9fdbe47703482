// A pipe or a device in the place of one of the program's own files (the
// settings, a translation, lyrics, a theme, a MIDI template, a sound, a stem
// set, a template to export) is refused at once, and the refusal says it is
// not a regular file rather than the system's "Invalid argument".

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>

#include "app/i18n/i18n.hpp"
#include "app/midi_templates/template_export.hpp"
#include "app/ui/theme/theme_file.hpp"
#include "common/captured_log.hpp"
#include "common/test_env.hpp"
#include "core/file_read.hpp"
#include "core/settings/storage/storage.hpp"
#include "formats/midi_templates/template_file.hpp"
#include "formats/sounds/sound_file.hpp"
#include "library/lyrics/lyrics.hpp"
#include "library/stems/stem_set.hpp"

namespace {

namespace fs = std::filesystem;

struct Reader {
    const char* name;
    const char* file;  // its name in its folder
    // What the reader says of the file at `path` in `folder`.
    std::function<std::string(const fs::path& folder, const fs::path& path)> says;
};

TEST(NotRegularFiles, EveryReaderOfTheProgramsOwnFilesSaysSo) {
    const Reader readers[] = {
        {"settings", "settings.toml",
         [](const fs::path&, const fs::path& p) { return ks_core::settings::load(p).message.value_or(""); }},
        {"translation", "xx.toml",
         [](const fs::path& folder, const fs::path&) {
             ks_test::CapturedLog log;
             (void)kestruneplayer::i18n::load_languages(std::optional<fs::path>(folder));
             return log.text();
         }},
        {"lyrics", "song.lrc",
         [](const fs::path&, const fs::path& p) {
             auto r = ks_library::lyrics::read_lyrics_file(p);
             return r ? std::string("read") : r.error();
         }},
        {"theme", "Mine.toml",
         [](const fs::path&, const fs::path& p) {
             auto r = kestruneplayer::ui::theme::read_theme_file(p);
             return r ? std::string("read") : r.error().display();
         }},
        {"MIDI template", "pads.ksmidi",
         [](const fs::path&, const fs::path& p) {
             auto r = ks_formats::midi_templates::parse_template(p);
             return r ? std::string("read") : r.error().import_refusal();
         }},
        {"sound", "lead.kssound",
         [](const fs::path&, const fs::path& p) {
             auto r = ks_formats::sounds::read_sound_file(p);
             return r ? std::string("read") : r.error().sentence();
         }},
        {"stem set", "stems.json",
         [](const fs::path& folder, const fs::path&) {
             auto r = ks_library::stems::load_stem_set(folder);
             return r ? std::string("read") : r.error().why;
         }},
        {"template to export", "pads.ksmidi",
         [](const fs::path& folder, const fs::path& p) {
             auto r = kestruneplayer::midi_templates::copy_replacing(p, folder / "copy.ksmidi");
             return r ? std::string("copied") : ks_core::file_io::refusal_text(r.error(), std::string_view{});
         }},
    };
    for (const char* kind : {"pipe", "device"}) {
        for (const Reader& reader : readers) {
            SCOPED_TRACE(std::string(kind) + " as the " + reader.name);
            ks_test::TempDir dir;
            const fs::path path = dir.path() / reader.file;
            if (std::string_view(kind) == "pipe")
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            else
                fs::create_symlink("/dev/null", path);
            const std::string said = reader.says(dir.path(), path);
            EXPECT_NE(said.find("it is not a regular file"), std::string::npos) << said;
            EXPECT_EQ(said.find("Invalid argument"), std::string::npos) << said;
        }
    }
}

}  // namespace
