/*
 * Builds short audio files and reads their tags back through Python, so a test can hold what the
 * tag code wrote against a second reader. make_audio gives the file; mutagen runs a script on it
 * and returns the printed text, which mutagen_read and dump parse into JSON. To check a write,
 * take dump before and after it and pass both to expect_kept with the names of the written fields;
 * written_item then decides which items may differ. The checks in here are non-fatal, so a test
 * runs on with a path or an empty object after a failure.
 */
#pragma once
// Audio fixtures made with the ffmpeg tool (through the fixture cache), and an independent tag reader and
// writer (Debian's python3-mutagen) for the tag tests.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "common/fixture_cache.hpp"
#include "common/shell.hpp"
#include "library/library_test_util.hpp"

namespace ks_test {

// Encoder options for a one-second tone by file extension.
inline std::string encoder_for(const std::string& ext) {
    // An extension that is not listed gives an empty string, which leaves the choice of encoder to
    // ffmpeg, going by the output name.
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
    // The command holds the placeholder {out} and neither the folder nor the name, so two calls
    // with the same extension and extra options give the same command text.
    const auto made = fixture_copy(
        "ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=frequency=440:duration=1 -ac 2 " +
            encoder_for(ext) + " " + extra + " {out}",
        out);
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. The message, and
    // with it error(), is evaluated only when there is no value.
    EXPECT_TRUE(made.has_value()) << made.error();
    return out;
}

// Runs Python code with mutagen imported and `p` the path.
inline std::string mutagen(const fs::path& file, const std::string& code) {
    // The code is joined on at the left margin, so its top-level lines must start in column one. A
    // raw literal that opens with a newline only adds a blank line.
    const std::string script = "import sys, json, mutagen\np = sys.argv[1]\n" + code;
    // Script and path are quoted separately, as both pass through the shell. Only the output comes
    // back and the exit status is dropped, so a caller has to check the text to notice a script
    // that failed.
    return run_command("/usr/bin/python3 -c " + sh_quote(script) + " " + sh_quote(file.string())).output;
}

// The values of interest as mutagen reads them, as JSON.
inline nlohmann::json mutagen_read(const fs::path& file) {
    // The literal is raw, so an escape such as \xa9 reaches Python as typed and is decoded there.
    // Fields the tag lacks are dropped before printing, and a file without tags gives an empty
    // object. The APEv2 branch fills in only title, artist, year and label.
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
    // With exceptions turned off, text that is not JSON gives a discarded value. It is reported
    // with the text and replaced by an empty object, so lookups by key still work on the result.
    auto j = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << text;
    return j.is_discarded() ? nlohmann::json::object() : j;
}

// The key is looked up first because operator[] on a const object needs it to exist. The value
// must be a string; get throws on another type.
inline std::string json_text(const nlohmann::json& j, const char* key) {
    return j.contains(key) ? j[key].get<std::string>() : std::string("<absent>");
}

// Every value of every tag mutagen finds, pictures and binary values by
// their hash, keyed by tag kind and item.
inline const char* const DUMP = R"PY(
import hashlib, mutagen, mutagen.id3, mutagen.apev2
def h(b): return 'sha1:' + hashlib.sha1(bytes(b)).hexdigest()
out = {}
def add(kind, key, val): out.setdefault(kind, {})[key] = val
def id3(t):
    out['id3 version'] = {'v': '%d.%d' % t.version[:2]}
    for fr in t.values():
        v = fr._pprint()
        if hasattr(fr, 'data'): v += ' ' + h(fr.data)
        add('id3', fr.HashKey, v)
def norm(v):
    if isinstance(v, (bytes, bytearray)): return h(v)
    if isinstance(v, list): return [norm(x) for x in v]
    if isinstance(v, tuple): return [norm(x) for x in v]
    if hasattr(v, 'value') and hasattr(v, 'kind'):
        return h(v.value) if isinstance(v.value, (bytes, bytearray)) else str(v)
    return repr(v)
f = mutagen.File(p)
try: id3(mutagen.id3.ID3(p, load_v1=False))
except Exception: pass
try:
    with open(p, 'rb') as o:
        o.seek(-128, 2)
        for k, fr in (mutagen.id3.ParseID3v1(o.read(128)) or {}).items(): add('id3v1', k, fr._pprint())
except Exception: pass
t = f.tags if f is not None else None
if t is not None:
    if isinstance(t, mutagen.id3.ID3):
        if type(f).__name__ in ('WAVE', 'AIFF'): id3(t)  # the ID3 chunk
    elif type(t).__name__ == 'APEv2':
        for k, v in t.items(): add('ape', k.lower(), norm(v))
    elif hasattr(t, 'as_dict'):
        for k, v in t.as_dict().items(): add('xiph', k.lower(), norm(v))
    else:
        for k, v in t.items(): add('mp4', k, norm(v))
if not isinstance(t, mutagen.apev2.APEv2):
    try:
        for k, v in mutagen.apev2.APEv2(p).items(): add('ape', k.lower(), norm(v))
    except Exception: pass
for i, pic in enumerate(getattr(f, 'pictures', []) or []): add('pictures', str(i), h(pic.data))
print(json.dumps(out))
)PY";

// The result maps tag kind to item to value, with the ID3v2 version as a kind of its own holding
// the single item "v". expect_kept relies on this shape.
inline nlohmann::json dump(const fs::path& file) {
    const std::string text = mutagen(file, DUMP);
    auto j = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << text;
    return j.is_discarded() ? nlohmann::json::object() : j;
}

// Whether an item is one the program writes (BPM, key, marks, the fields
// the tests edit), in whatever kind of tag.
inline bool written_item(std::string key, const std::set<std::string>& fields) {
    // The cast keeps bytes above 0x7f from reaching tolower as negative numbers, which is
    // undefined.
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The key of a POPM frame goes on with the frame's email, so only its start is compared.
    if (key.starts_with("popm")) return fields.contains("rating");
    for (std::string_view prefix : {"txxx:", "----:com.apple.itunes:"})
        if (key.starts_with(prefix)) key = key.substr(prefix.size());
    // The literals are split after \xa9 because a hex escape takes in the hex digits that follow:
    // the "a" of "alb" would become part of it.
    static const std::map<std::string, std::string> SAME = {
        {"\xc2\xa9" "alb", "album"}, {"\xc2\xa9" "art", "artist"}, {"\xc2\xa9" "nam", "title"}, {"tbpm", "bpm"},
        {"tkey", "initialkey"}, {"talb", "album"}, {"tpe1", "artist"}, {"tit2", "title"}, {"tmpo", "bpm"},
        {"rate", "rating"}};
    if (auto it = SAME.find(key); it != SAME.end()) key = it->second;
    // Fields folded together are asked for under one name, so the set must hold "bpm" for the key
    // and "rating" for the intensity. For example "TXXX:INTENSITY" becomes "txxx:intensity", then
    // "intensity", then "rating".
    if (key == "initialkey" || key == "key") key = "bpm";  // written together
    if (key == "intensity") key = "rating";
    return fields.contains(key);
}

// Every item read before is there after with its value, besides the items written.
inline void expect_kept(const nlohmann::json& before, const nlohmann::json& after, const std::set<std::string>& fields) {
    // The comparison goes one way: items found only in the later dump are not reported.
    for (const auto& [kind, items] : before.items()) {
        if (kind == "id3 version") {
            // 2.2 and ID3v1 become 2.3 once written; 2.3 and 2.4 stay.
            if (items.value("v", "") != "2.3" && items.value("v", "") != "2.4") continue;
            // A version missing afterwards reads as an empty object, so a lost ID3v2 tag fails
            // here too.
            EXPECT_EQ(after.value(kind, nlohmann::json::object()), items) << "the ID3v2 version";
            continue;
        }
        for (const auto& [key, value] : items.items()) {
            if (written_item(key, fields)) continue;
            // Both levels are checked before indexing, since `after` is const. The null pointer
            // stands for an item that is gone, which the message shows as absent.
            const auto* now = after.contains(kind) && after[kind].contains(key) ? &after[kind][key] : nullptr;
            EXPECT_TRUE(now && *now == value) << kind << " " << key << ": " << value << " became "
                                              << (now ? now->dump() : "<absent>");
        }
    }
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    // Hidden names are listed as well, so a copy left beside a music file shows up. Sorting is
    // needed because the order of directory entries is unspecified.
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace ks_test
