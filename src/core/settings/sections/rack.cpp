// The `rack` section: the rack panel and its clock, the drum machine, the
// looper and the three note machines (the machine views are look records).
#include "core/settings/sections/rack_records.hpp"

namespace ks_core::settings {

namespace {

// The preset slots holding their factory sound stand in the file only when
// there are some.
FieldDesc<NoteMachineSettings> unless_empty(FieldDesc<NoteMachineSettings> f) {
    // The field's own writer is moved into the new lambda, which then takes its place. The capture
    // is made before the assignment, so f.write still holds the old writer when it is read. The
    // lambda must own that writer, because f is a parameter and ends with this call.
    f.write = [write = std::move(f.write)](TomlDocument& doc, TableId table,
                                           const NoteMachineSettings& rec) -> WriteResult {
        // Returns success with nothing written, so the table gets no such key. The test looks at
        // factory_presets itself and not at the field passed in: any other field wrapped this way
        // would also vanish whenever factory_presets is empty.
        if (rec.factory_presets.empty()) return {};
        // With at least one entry the original writer does the work, and its result goes back to
        // the caller as it is.
        return write(doc, table, rec);
    };
    // Only write has been replaced. The key, the reader and the comparison are still those that
    // field() set up.
    return f;
}

// The sound's knobs under one key: a list of every value (as earlier
// versions wrote them, and as a sound the rack has not named is written),
// or a table of values by name.
FieldDesc<NoteMachineSettings> knobs_field() {
    using N = NoteMachineSettings;
    // Put together by hand, because field() ties one key to one member, while this key serves two:
    // knobs and knobs_by_name. The reader, the writer and the comparison below must therefore each
    // take both members into account.
    FieldDesc<N> f;
    // The writer below repeats this text in both of its calls. The three must stay equal, or the
    // value would be written under one key and looked up under another.
    f.key = "knobs";
    // The kind of value picks the member: a table fills knobs_by_name, and everything else goes to
    // the list codec, which so also decides about a value that is neither, such as a string. For
    // example [0.2, 0.7] goes to knobs and { a = 0.2 } to knobs_by_name. The member not picked
    // keeps what rec held before.
    f.read = [](const toml::Value& v, Route r, N& rec) -> ReadResult {
        if (v.table()) return Codec<std::map<std::string, float>>::read(v, r, rec.knobs_by_name);
        return Codec<std::vector<float>>::read(v, r, rec.knobs);
    };
    // The list takes precedence. With two values in knobs and one in knobs_by_name, the list is
    // written and the named value is not; the table is written only when knobs is empty and there
    // is at least one named value.
    f.write = [](TomlDocument& doc, TableId table, const N& rec) -> WriteResult {
        if (rec.knobs.empty() && !rec.knobs_by_name.empty())
            return write_value(doc, table, "knobs", rec.knobs_by_name);
        // Also reached when both members are empty, in which case an empty list is handed on and
        // not an empty table.
        return write_value(doc, table, "knobs", rec.knobs);
    };
    // Either member can carry the sound, so a change in one of them is enough to make two records
    // differ. The same values held once as a list and once by name count as different, and floats
    // are compared exactly, without a tolerance.
    f.same = [](const N& a, const N& b) {
        return a.knobs == b.knobs && a.knobs_by_name == b.knobs_by_name;
    };
    return f;
}

}  // namespace

// ------------------------------------------------------------ drum machine

template <>
const RecordDesc<DrumChannelSettings>& record_desc<DrumChannelSettings>() {
    using C = DrumChannelSettings;
    // The sample and synth keys are independent: each has its own member, and no rule here makes
    // one exclude the other.
    static const RecordDesc<C> d{"DrumChannelSettings",
                                 {
                                     field<Opt<PathCodec>>("sample", &C::sample),
                                     field("synth", &C::synth),
                                     field("level", &C::level),
                                     field("pan", &C::pan),
                                     field("pitch", &C::pitch),
                                     field("decay", &C::decay),
                                     field("mute", &C::mute),
                                     field("solo", &C::solo),
                                 }};
    return d;
}

template <>
const RecordDesc<PatternSettings>& record_desc<PatternSettings>() {
    using P = PatternSettings;
    // Shares steps, per_beat, shuffle, then and repeats with NotePatternSettings, but the two
    // lists are separate, so a key added to one does not appear in the other. Only this one has
    // rows.
    static const RecordDesc<P> d{"PatternSettings",
                                 {
                                     field("steps", &P::steps),
                                     field("per_beat", &P::per_beat),
                                     field("shuffle", &P::shuffle),
                                     field("rows", &P::rows),
                                     field("then", &P::then),
                                     field("repeats", &P::repeats),
                                 }};
    return d;
}

template <>
const RecordDesc<DrumPreset>& record_desc<DrumPreset>() {
    using P = DrumPreset;
    // Holds the kit, level and channels keys that DrumSettings also has, plus a name. Patterns,
    // chain and input have no key here, so a preset does not carry them.
    static const RecordDesc<P> d{"DrumPreset",
                                 {
                                     field("name", &P::name),
                                     field<UsizeCodec>("kit", &P::kit),
                                     field("level", &P::level),
                                     field("channels", &P::channels),
                                 }};
    return d;
}

template <>
const RecordDesc<DrumSettings>& record_desc<DrumSettings>() {
    using D = DrumSettings;
    // The pattern and kit numbers name UsizeCodec explicitly, as the kit of a DrumPreset does, so
    // both places read and write a kit number the same way.
    static const RecordDesc<D> d{"DrumSettings",
                                 {
                                     field("on", &D::on),
                                     field("level", &D::level),
                                     field<UsizeCodec>("pattern", &D::pattern),
                                     field<UsizeCodec>("kit", &D::kit),
                                     field("channels", &D::channels),
                                     field("patterns", &D::patterns),
                                     field("chain", &D::chain),
                                     field("presets", &D::presets),
                                     field("input", &D::input),
                                 }};
    return d;
}

// ------------------------------------------------------------------ looper

template <>
const RecordDesc<LoopSlotSettings>& record_desc<LoopSlotSettings>() {
    using S = LoopSlotSettings;
    // Opt wraps the path codec for a member that may hold no path; the looper's folders wrap the
    // same codec in List.
    static const RecordDesc<S> d{"LoopSlotSettings",
                                 {
                                     field<Opt<PathCodec>>("path", &S::path),
                                     field("beats", &S::beats),
                                     field("gain", &S::gain),
                                     field("offset", &S::offset),
                                     field("reverse", &S::reverse),
                                     field("one_shot", &S::one_shot),
                                 }};
    return d;
}

template <>
const RecordDesc<LoopPreset>& record_desc<LoopPreset>() {
    using P = LoopPreset;
    // These four keys stand under the same names in LooperSettings. The rest of the looper, such
    // as col_solo, legato, cols and folders, has no key here and so is not part of a preset.
    static const RecordDesc<P> d{"LoopPreset",
                                 {
                                     field("slots", &P::slots),
                                     field("col_level", &P::col_level),
                                     field("col_mute", &P::col_mute),
                                     field("quantize", &P::quantize),
                                 }};
    return d;
}

template <>
const RecordDesc<LooperSettings>& record_desc<LooperSettings>() {
    using L = LooperSettings;
    // The current slots and column values stand beside the stored presets, each under its own key,
    // so reading a preset's table does not touch the looper's own slots.
    static const RecordDesc<L> d{"LooperSettings",
                                 {
                                     field("level", &L::level),
                                     field("quantize", &L::quantize),
                                     field<List<PathCodec>>("folders", &L::folders),
                                     field("slots", &L::slots),
                                     field("col_level", &L::col_level),
                                     field("col_mute", &L::col_mute),
                                     field("col_solo", &L::col_solo),
                                     field("legato", &L::legato),
                                     field<UsizeCodec>("cols", &L::cols),
                                     field("chain", &L::chain),
                                     field("presets", &L::presets),
                                 }};
    return d;
}

// ----------------------------------------------------------- note machines

template <>
const RecordDesc<NoteStepSettings>& record_desc<NoteStepSettings>() {
    using S = NoteStepSettings;
    // No key tells the position of the step, so a step can be placed only by where it stands in
    // whatever holds it.
    static const RecordDesc<S> d{"NoteStepSettings",
                                 {
                                     field("note", &S::note),
                                     field("on", &S::on),
                                     field("accent", &S::accent),
                                     field("slide", &S::slide),
                                     field("chord", &S::chord),
                                     field("len", &S::len),
                                     field("vel", &S::vel),
                                 }};
    return d;
}

template <>
const RecordDesc<PolyNoteSettings>& record_desc<PolyNoteSettings>() {
    using P = PolyNoteSettings;
    // Unlike NoteStepSettings, this record carries its own step key, so its place does not depend
    // on its order among the others. It has no on, accent, slide or chord.
    static const RecordDesc<P> d{"PolyNoteSettings",
                                 {
                                     field("step", &P::step),
                                     field("note", &P::note),
                                     field("len", &P::len),
                                     field("vel", &P::vel),
                                 }};
    return d;
}

template <>
const RecordDesc<NotePatternSettings>& record_desc<NotePatternSettings>() {
    using P = NotePatternSettings;
    // The notes and poly keys are read into separate members, and neither replaces the other here.
    static const RecordDesc<P> d{"NotePatternSettings",
                                 {
                                     field("steps", &P::steps),
                                     field("per_beat", &P::per_beat),
                                     field("shuffle", &P::shuffle),
                                     field("notes", &P::notes),
                                     field("poly", &P::poly),
                                     field("then", &P::then),
                                     field("repeats", &P::repeats),
                                 }};
    return d;
}

template <>
const RecordDesc<SoundMeta>& record_desc<SoundMeta>() {
    using M = SoundMeta;
    // The sample key names no codec, so its form follows from the member's type, whereas the
    // sample of a drum channel asks for the optional path codec.
    static const RecordDesc<M> d{"SoundMeta",
                                 {
                                     field("name", &M::name),
                                     field("category", &M::category),
                                     field("macros", &M::macros),
                                     field("tables", &M::tables),
                                     field("sample", &M::sample),
                                 }};
    return d;
}

template <>
const RecordDesc<NoteMachineSettings>& record_desc<NoteMachineSettings>() {
    using N = NoteMachineSettings;
    // Two entries differ from the plain ones: knobs_field() takes no arguments because it sets its
    // key and both members itself, and unless_empty() changes only how factory_presets is written.
    // Both run once, when the descriptor is first built.
    static const RecordDesc<N> d{"NoteMachineSettings",
                                 {
                                     field("on", &N::on),
                                     field("level", &N::level),
                                     field<UsizeCodec>("pattern", &N::pattern),
                                     field("patterns", &N::patterns),
                                     knobs_field(),
                                     field("chain", &N::chain),
                                     field("presets", &N::presets),
                                     field("input", &N::input),
                                     field("sound", &N::sound),
                                     field("meta", &N::meta),
                                     field("preset_meta", &N::preset_meta),
                                     field("scale_root", &N::scale_root),
                                     field("scale", &N::scale),
                                     unless_empty(field("factory_presets", &N::factory_presets)),
                                 }};
    return d;
}

// ---------------------------------------------------------------- the rack

template <>
const RecordDesc<RackSettings>& record_desc<RackSettings>() {
    using R = RackSettings;
    // The drum and looper keys lead to nested records with descriptors of their own above, so a
    // new setting of one machine belongs in that machine's list. This list holds what the rack
    // keeps for itself and the keys its machines stand under.
    static const RecordDesc<R> d{"RackSettings",
                                 {
                                     field("open", &R::open),
                                     field("drum_view", &R::drum_view),
                                     field("looper_view", &R::looper_view),
                                     field("bass_view", &R::bass_view),
                                     field("synth_view", &R::synth_view),
                                     field("chain", &R::chain),
                                     field("chain_open", &R::chain_open),
                                     field("chain_below", &R::chain_below),
                                     field("internal", &R::internal),
                                     field("external", &R::external),
                                     field("bpm", &R::bpm),
                                     field("drum", &R::drum),
                                     field("looper", &R::looper),
                                     field("bass", &R::bass),
                                     field("synth", &R::synth),
                                     field("seq", &R::seq),
                                     field("seq_view", &R::seq_view),
                                     field("all_steps", &R::all_steps),
                                 }};
    return d;
}

}  // namespace ks_core::settings
