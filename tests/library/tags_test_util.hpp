#pragma once
// Audio fixtures made with the ffmpeg tool (through the fixture cache), and an independent tag reader and
// writer (Debian's python3-mutagen) for the tag tests.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "common/fixture_cache.hpp"
#include "common/shell.hpp"
#include "library/library_test_util.hpp"

namespace ks_test {

// Encoder options for a one-second tone by file extension.
inline std::string encoder_for(const std::string& ext) {
    if (ext == "mp3") return "-c:a libmp3lame -b:a 64k";
    if (ext == "flac") return "-c:a flac";
    if (ext == "ogg") return "-c:a libvorbis";
    if (ext == "opus") return "-c:a libopus";
    if (ext == "m4a") return "-c:a aac -b:a 64k";
    if (ext == "wav") return "-c:a pcm_s16le";
    if (ext == "aiff") return "-c:a pcm_s16be";
    if (ext == "wv") return "-c:a wavpack";
    return "";
}

// Makes `dir/name.ext` (a copy from the fixture cache); `extra` goes before
// the output (metadata, muxer options).
inline fs::path make_audio(const fs::path& dir, const std::string& name, const std::string& ext,
                           const std::string& extra = "") {
    const fs::path out = dir / (name + "." + ext);
    const auto made = fixture_copy(
        "ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=frequency=440:duration=1 -ac 2 " +
            encoder_for(ext) + " " + extra + " {out}",
        out);
    EXPECT_TRUE(made.has_value()) << made.error();
    return out;
}

// Runs Python code with mutagen imported and `p` the path.
inline std::string mutagen(const fs::path& file, const std::string& code) {
    const std::string script = "import sys, json, mutagen\np = sys.argv[1]\n" + code;
    return run_command("/usr/bin/python3 -c " + sh_quote(script) + " " + sh_quote(file.string())).output;
}

// The values of interest as mutagen reads them, as JSON.
inline nlohmann::json mutagen_read(const fs::path& file) {
    static const std::string code = R"PY(
from mutagen.id3 import ID3
f = mutagen.File(p)
out = {}
t = f.tags if f is not None else None
if t is None:
    pass
elif isinstance(t, ID3):
    out['id3'] = '%d.%d' % t.version[:2]
    def g(k):
        fr = t.get(k)
        return str(fr.text[0]) if fr else None
    out.update(title=g('TIT2'), artist=g('TPE1'), bpm=g('TBPM'), key=g('TKEY'), year=g('TDRC'), label=g('TPUB'))
    for fr in t.getall('POPM'):
        if fr.email == 'Windows Media Player 9 Series': out['rating'] = str(fr.rating)
    for fr in t.getall('TXXX'):
        if fr.desc.upper() == 'INTENSITY': out['intensity'] = fr.text[0]
elif type(t).__name__ == 'MP4Tags':
    def g(k):
        v = t.get(k)
        if not v: return None
        v = v[0]
        return v.decode() if isinstance(v, bytes) else str(v)
    out.update(title=g('\xa9nam'), artist=g('\xa9ART'), bpm=g('----:com.apple.iTunes:BPM'), tmpo=g('tmpo'),
               key=g('----:com.apple.iTunes:initialkey'), rating=g('rate'), intensity=g('----:com.apple.iTunes:INTENSITY'),
               year=g('\xa9day'), label=g('----:com.apple.iTunes:LABEL'))
elif type(t).__name__ == 'APEv2':
    def g(k):
        v = t.get(k)
        return str(v) if v is not None else None
    out.update(title=g('Title'), artist=g('Artist'), year=g('Year'), label=g('Label'))
else:
    def g(k):
        v = t.get(k)
        return v[0] if v else None
    out.update(title=g('title'), artist=g('artist'), bpm=g('bpm'), key=g('initialkey'), rating=g('rating'),
               intensity=g('intensity'), year=g('date'), label=g('label'))
print(json.dumps({k: v for k, v in out.items() if v is not None}))
)PY";
    const std::string text = mutagen(file, code);
    auto j = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << text;
    return j.is_discarded() ? nlohmann::json::object() : j;
}

inline std::string json_text(const nlohmann::json& j, const char* key) {
    return j.contains(key) ? j[key].get<std::string>() : std::string("<absent>");
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace ks_test
