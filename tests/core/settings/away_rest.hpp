/*
 * Fills a Settings object that the caller owns, section by section, through a reference. Most
 * values are plain assignments, but the equaliser bands are changed relative to what they hold, so
 * the result depends on the state passed in. It is meant for a default-constructed object: a
 * second call on the same one would flip the band switches back and raise the frequencies again.
 * Members that are not assigned keep the caller's values.
 */
#pragma once
// Settings with every key of the sections audio, playback, tags, dynamics,
// eq, fx, stems, remote, updates, export, radio, dj, inputs and chat away from
// its built-in value (finite numbers within their ranges, so that loading
// keeps them), for the whole-file tests.

#include <string>

#include "core/settings/settings.hpp"

namespace ks_test {

// The caller picks own, so that both values of own_process occur among the slots, as in the fx
// chain with "Plate" and "Gate".
inline ks_core::settings::FxSlotSettings away_slot(const std::string& name, bool own) {
    ks_core::settings::FxSlotSettings slot;
    slot.path = "/usr/lib/vst3/" + name + ".vst3";
    slot.format = "vst3";
    slot.class_name = name + " Class";
    slot.name = name;
    slot.bypass = true;
    slot.state_file = name + ".state";
    slot.own_process = own;
    return slot;
}

inline void away_rest(ks_core::settings::Settings& s) {
    namespace ks = ks_core::settings;
    s.audio.backend = ks::AudioBackend::Jack;
    s.audio.wasapi_device = "Speakers (USB)";
    s.audio.asio_driver = "Interface \"8x8\"";
    s.audio.asio_sample_rate = 96000;
    s.audio.asio_buffer_frames = 128;
    s.audio.channel_offset = 2;
    s.audio.monitor_pair = 4;
    s.audio.player_pair = 6;
    s.audio.deck_pairs = {8, -1, 10, 12};

    ks::PlaybackSettings& p = s.playback;
    p.volume_db = -6.5f;
    p.radio_db = -3.0f;
    p.deck_db = 1.5f;
    p.monitor_db = -12.0f;
    p.cue_mix = 0.25f;
    p.stop_after_each = true;
    // This odd number is above 2^53, so it survives only as a 64-bit integer; passing it through a
    // double would round it. The key "12" is text, though it looks like a number.
    p.modes["12"] = ks::PlayModes{true, false, true, 1765000000123456789u};
    // The three flags are the opposite of those in the entry above, so each is seen both on and
    // off.
    p.modes["my list"] = ks::PlayModes{false, true, false, 0};
    p.filter_slope = ks::FilterSlope::Db12;
    p.filter_type = ks::FilterType::BandPass;
    p.normalize = false;
    p.target_lufs = -23.0f;
    p.tempo = -2.5f;
    p.tempo_range = 16.0f;
    p.sync = true;
    p.keylock = true;
    p.bpm_range = 2;
    p.time_sig = ks_core::TimeSig{7, 8};
    // These numbers differ from the 80 and 150 of the dj section's scratch settings, so mixing up
    // the two sections would show.
    p.scratch = ks::ScratchSettings{120.0f, 300.0f};
    p.jog = ks::JogSettings{512, 45.0f, ks::JogMode::Jog};

    s.tags.write = false;
    s.tags.notation = ks::KeyNotation::Camelot;
    ks::IntensityLevel level;
    level.code = 3;
    level.name = "warm";
    // Assigning replaces the whole list; levels that were there before are gone.
    s.tags.intensities = {level};

    s.dynamics = ks::Dynamics{true, -24.0f, 2.5f, 0.5f, 200.0f, 3.0f, 1.5f, false, -0.3f, 50.0f};

    s.eq.on = true;
    for (std::size_t i = 0; i < s.eq.bands.size(); ++i) {
        ks::EqBand& b = s.eq.bands[i];
        // Flipping works whatever the band's default is, without repeating it here. The frequency
        // below is likewise moved 10 up from its own default.
        b.on = !b.on;
        b.gain_db = -9.0f + static_cast<float>(i) * 2.25f;
        b.freq = b.freq + 10.0f;
        b.q = 0.71f + static_cast<float>(i);
    }
    // The loop does not touch kind, so the other bands keep theirs.
    s.eq.bands[2].kind = ks::BandKind::Notch;

    s.fx.chain = {away_slot("Plate", true), away_slot("Gate", false)};
    s.fx.folders = {"/usr/lib/vst3", "/home/u/.vst3"};
    s.fx.bridge_default = true;

    s.stems.model = ks::StemModel::SixStems;
    s.stems.quality = ks::StemQuality::High;
    s.stems.split = ks::StemSplit::VocalsInstrumental;
    s.stems.format = ks::StemFormat::Wav32;
    s.stems.folder = "/home/u/Stems";
    s.stems.midi = true;
    s.stems.lyrics = true;
    s.stems.lyrics_model = ks::LyricsModel::Small;
    s.stems.language = "de";

    s.remote = ks::RemoteSettings{true, 8080, ks::SecretString("phone-key-1"), true};
    s.updates = ks::UpdateSettings{false, false, "https://updates.example/ks/update.json"};
    // The member's name ends in an underscore because export is a C++ keyword.
    s.export_ = ks::ExportSettings{"/home/u/Exports", false, true};

    ks::RadioSettings& r = s.radio;
    r.server = "https://radio.example";
    r.code = "KS-1";
    r.secret = ks::SecretString("station secret");
    r.name = "Night \"Owl\"";
    r.show_name = "Late";
    r.show_description = "line 1\nline 2";
    r.show_cover = "/home/u/cover.png";
    r.is_public = false;
    r.profile_bio = "bio";
    r.profile_genres = "house, techno";
    r.profile_location = "Harbour";
    // One string holds two links, parted by a line break that has to be kept.
    r.profile_links = "site https://owl.example\nshop https://shop.example";
    r.shared = {"/music/a.flac", "/music/b c.flac"};
    r.chat_on = false;
    r.chat_slow = 30;
    r.chat_nick = "host";
    r.chat_avatar = 48;
    r.chat_age = ks::ChatAge::Adult;
    r.bitrate = 96000;
    r.recent = {"https://radio.example/s/1", "KS-9"};

    ks::DjSettings& d = s.dj;
    d.on = true;
    d.decks = 2;
    d.tempo_range = 0.16f;
    d.quantize = false;
    d.jump_beats = 8;
    // Must come before the indexing below: operator[] does not add units, and reaching past the
    // end is undefined.
    d.units.resize(2);
    d.units[0].plugin = away_slot("Echo", false);
    d.units[0].knobs = {{3, "Time"}, {7, "Feedback"}};
    d.units[0].insert = true;
    d.units[0].target = 4;
    d.units[0].mix = 0.75f;
    // Only mix is set on the second unit; its plugin, knobs and the rest stay as resize left them.
    d.units[1].mix = 0.5f;
    d.clock_main = true;
    d.clock_ext = true;
    d.clock_bpm = 124.5f;
    // The flags are filled by position and alternate, so a shift by one place would turn every one
    // of them over.
    d.show = ks::DjShow{false, true, false, true, false, true, false};
    d.scratch = ks::ScratchSettings{80.0f, 150.0f};
    // Default jogs stand between the filled ones to hold their places. 33.333332 is the float
    // nearest to 33 1/3; written with seven digits, as 33.33333, it would read back as a
    // neighbouring float.
    d.jogs = {ks::JogSettings{1024, 45.0f, ks::JogMode::Jog}, ks::JogSettings{},
              ks::JogSettings{64, 33.333332f, ks::JogMode::Jog}, ks::JogSettings{}};
    d.flux = {true, false, false, true};

    ks::InputsSettings& in = s.inputs;
    in.panel = true;
    in.panel_height = 520.0f;
    in.strips = false;
    // A reference into the array, so the lines below change slot 0 itself; the other slots are
    // left alone.
    ks::InputSettings& mic = in.slots[0];
    mic.used = true;
    mic.on = false;
    mic.name = "Vocal";
    mic.device = "hw:2";
    mic.channel = 2;
    mic.stereo = true;
    mic.trim_db = 6.0f;
    mic.low_cut = false;
    mic.eq = {3.0f, 0.5f, -4.5f};
    mic.pan = -0.25f;
    mic.fader = 0.9f;
    mic.mute = true;
    mic.cue = true;
    mic.radio_only = true;
    mic.chain = {away_slot("Comp", true)};
    // Index 3 is set without the voices before it, so a used voice has to keep its position.
    in.voices[3].used = true;
    in.voices[3].name = "Guest";

    ks::ChatSettings& c = s.chat;
    c.share_avatars = false;
    ks::BotSettings& b = c.bot;
    b.on = true;
    b.name = "Owlbot";
    b.avatar = 50;
    b.welcome = false;
    // The braces are part of the stored text; nothing is filled in here.
    b.welcome_lines = "Hi {nick}!\nWelcome to {station}.";
    b.now_playing = false;
    b.now_playing_line = "Now: {track}";
    b.ai = true;
    b.api = ks::BotApi::Custom;
    b.endpoint = "https://ai.example/v1/chat";
    b.model = "small-1";
    b.key = ks::SecretString("sk-test-123");
    b.headers = "Authorization: Bearer {key}";
    // The placeholders stand bare where JSON wants values, so this text is not valid JSON as it is
    // and has to be kept as a plain string.
    b.body = "{\"model\": {model}, \"messages\": {messages}}";
    b.reply_path = "choices.0.message.content";
    b.system_prompt = "You are the host.";
    b.temperature = 1.25f;
    b.max_tokens = 4096;
    b.context = 20;
    // Zero is a set value here, so it must not be taken for a missing key.
    b.cooldown = 0;
}

}  // namespace ks_test
