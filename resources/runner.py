"""KestrunePlayer's stem tools runner.

KestrunePlayer writes this script into its tool folder before every job and
runs it with the tool folder's own Python. One run does one thing: separate a
track into stems (Demucs), turn one audio file into MIDI (Basic Pitch), write
down the lyrics of one audio file (Whisper), report what is installed, or
download separation models.

It talks to the program only through JSON lines on its standard output;
anything else it or its libraries print goes to standard error.

Model files are pickled checkpoints, and loading one runs code: a separation
model is loaded only from an HTTPS address listed in pins.json beside this
script, and only once the file's SHA-256 matches the one listed there.
Whisper's own download checks each speech model against the SHA-256 in its
pinned address.
"""

import argparse
import contextlib
import gc
import hashlib
import json
import math
import os
import struct
import sys
import traceback
import urllib.parse
import urllib.request

EVENTS = sys.stdout
OUT_OF_MEMORY = "The graphics card ran out of memory. Close other GPU programs and try again."
RUN_COUNTER = [0]


def emit(event, **fields):
    record = {"event": event}
    record.update(fields)
    EVENTS.write(json.dumps(record) + "\n")
    EVENTS.flush()


def quietly():
    return contextlib.redirect_stdout(sys.stderr)


# --- progress reporters in place of the libraries' bars --------------------


class Bar:
    """What the libraries do with a progress bar besides updating it."""

    def close(self):
        pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


class PassProgress(Bar):
    """One pass of the model over the track: "progress" events."""

    def __init__(self, iterable=None, total=None, *args, **kwargs):
        RUN_COUNTER[0] += 1
        self.run = RUN_COUNTER[0]
        self.iterable = iterable
        if total is not None:
            self.total = int(total)
        elif iterable is not None and hasattr(iterable, "__len__"):
            self.total = len(iterable)
        else:
            self.total = 0
        self.done = 0

    def __iter__(self):
        emit("progress", run=self.run, done=0, total=self.total)
        for item in self.iterable:
            yield item
            self.done += 1
            emit("progress", run=self.run, done=self.done, total=self.total)

    def update(self, n=1):
        self.done += n
        if self.total:
            emit("progress", run=self.run, done=min(self.done, self.total), total=self.total)


class DownloadProgress(Bar):
    """A model download: "download" events whenever the whole percentage changes."""

    def __init__(self, *args, total=None, **kwargs):
        self.total = int(total or 0)
        self.done = 0
        self.last = None

    def update(self, n=1):
        self.done += n
        percent = self.done * 100 // self.total if self.total else 0
        if self.last is None or percent != self.last:
            self.last = percent
            emit("download", done=self.done, total=self.total)


class FrameProgress(Bar):
    """Whisper's transcription: "progress" events of run 1."""

    def __init__(self, *args, total=None, **kwargs):
        self.total = int(total or 0)
        self.done = 0

    def update(self, n=1):
        self.done += n
        emit("progress", run=1, done=min(self.done, self.total), total=self.total)


class TqdmModule:
    """Stands in for the tqdm module inside one library."""

    def __init__(self, bar):
        self.tqdm = bar


# --- audio files -------------------------------------------------------------


def read_wav(path):
    """A WAV file as (float32 array of channels x frames, sample rate)."""
    import numpy as np

    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("not a WAV file: " + str(path))
    pos = 12
    fmt = None
    samples = None
    while pos + 8 <= len(data):
        cid = data[pos:pos + 4]
        size = struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body, 0)
            if fmt[0] == 0xFFFE and len(body) >= 26:
                fmt = (struct.unpack_from("<H", body, 24)[0],) + fmt[1:]
        elif cid == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise ValueError("the WAV file has no format or no data: " + str(path))
    kind, channels, rate, _, _, bits = fmt
    if kind == 3 and bits == 32:
        values = np.frombuffer(samples, dtype="<f4", count=len(samples) // 4)
    elif kind == 1 and bits == 16:
        values = np.frombuffer(samples, dtype="<i2", count=len(samples) // 2) / 32768.0
    elif kind == 1 and bits == 24:
        raw = np.frombuffer(samples, dtype=np.uint8, count=len(samples) // 3 * 3).reshape(-1, 3)
        wide = raw[:, 0].astype(np.int32) | (raw[:, 1].astype(np.int32) << 8) | (raw[:, 2].astype(np.int32) << 16)
        wide = np.where(wide >= 1 << 23, wide - (1 << 24), wide)
        values = wide / 8388608.0
    elif kind == 1 and bits == 32:
        values = np.frombuffer(samples, dtype="<i4", count=len(samples) // 4) / 2147483648.0
    else:
        raise ValueError("unsupported WAV format {} with {} bits".format(kind, bits))
    frames = len(values) // channels
    values = np.asarray(values[:frames * channels], dtype=np.float32)
    return values.reshape(frames, channels).T.copy(), rate


def read_audio(path):
    if str(path).lower().endswith(".wav"):
        return read_wav(path)
    import torchaudio

    wav, rate = torchaudio.load(str(path))
    return wav.numpy(), rate


def write_wav(path, audio, rate, float32):
    """audio: channels x frames, float32."""
    import numpy as np

    channels = audio.shape[0]
    frames = np.ascontiguousarray(audio.T)
    if float32:
        payload = frames.astype("<f4").tobytes()
        kind, bits = 3, 32
    else:
        wide = np.round(np.clip(frames, -1.0, 1.0) * 8388607.0).astype("<i4")
        payload = wide.reshape(-1).view(np.uint8).reshape(-1, 4)[:, :3].tobytes()
        kind, bits = 1, 24
    block = channels * bits // 8
    header = b"RIFF" + struct.pack("<I", 36 + len(payload)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, kind, channels, rate, rate * block, block, bits)
    header += b"data" + struct.pack("<I", len(payload))
    with open(path, "wb") as f:
        f.write(header)
        f.write(payload)
        if len(payload) & 1:
            f.write(b"\0")


def write_stem(path, audio, rate, fmt):
    if fmt == "flac24":
        import torch
        import torchaudio

        torchaudio.save(path, torch.from_numpy(audio), rate, format="flac", bits_per_sample=24)
    else:
        write_wav(path, audio, rate, fmt == "wav32")


def stem_extension(fmt):
    if fmt not in ("wav24", "flac24", "wav32"):
        raise ValueError("unknown stem format: " + fmt)
    return "flac" if fmt == "flac24" else "wav"


def resample(audio, rate_from, rate_to):
    if rate_from == rate_to:
        return audio
    import julius
    import torch

    return julius.resample_frac(torch.from_numpy(audio), rate_from, rate_to).numpy()


# --- models ------------------------------------------------------------------


def read_pins():
    """The pinned model files: HTTPS address -> SHA-256."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pins.json")
    try:
        with open(path, "r", encoding="utf-8") as f:
            pins = json.load(f)
    except FileNotFoundError:
        return {}
    return {str(k): str(v).lower() for k, v in pins.items()}


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def pinned_checkpoint(url, model_dir=None, map_location=None, progress=True, check_hash=False, file_name=None,
                      weights_only=False):
    """torch.hub's checkpoint loader, for pinned files only."""
    import torch

    pins = read_pins()
    expected = pins.get(url)
    if not url.startswith("https://") or expected is None:
        raise RuntimeError("the model file {} is not on the pinned list".format(url))
    folder = model_dir or os.path.join(torch.hub.get_dir(), "checkpoints")
    os.makedirs(folder, exist_ok=True)
    name = file_name or os.path.basename(urllib.parse.urlparse(url).path)
    path = os.path.join(folder, name)
    if not os.path.isfile(path) or file_sha256(path) != expected:
        part = path + ".part"
        with urllib.request.urlopen(url) as answer, open(part, "wb") as out:
            bar = DownloadProgress(total=int(answer.headers.get("Content-Length") or 0))
            for block in iter(lambda: answer.read(1 << 16), b""):
                out.write(block)
                bar.update(len(block))
        os.replace(part, path)
    if file_sha256(path) != expected:
        os.remove(path)
        raise RuntimeError("the model file {} does not match its pinned SHA-256".format(name))
    # The file is the pinned one: its pickled model may be loaded.
    return torch.load(path, map_location=map_location, weights_only=False)


def load_demucs_model(name):
    import torch
    import demucs.repo
    from demucs.pretrained import get_model

    torch.hub.load_state_dict_from_url = pinned_checkpoint
    if hasattr(demucs.repo, "load_state_dict_from_url"):
        demucs.repo.load_state_dict_from_url = pinned_checkpoint
    emit("stage", text="Loading the {} model".format(name))
    return get_model(name)


def load_basic_pitch():
    import logging

    logging.getLogger("basic_pitch").setLevel(logging.ERROR)
    logging.getLogger("onnxruntime").setLevel(logging.ERROR)
    import basic_pitch
    from basic_pitch import inference

    try:
        path = basic_pitch.build_icassp_2022_model_path(basic_pitch.FilenameSuffix.onnx)
    except AttributeError:
        path = basic_pitch.ICASSP_2022_MODEL_PATH
    return inference, inference.Model(path)


def write_midi(tool, source, target):
    inference, model = tool
    with quietly():
        _, midi, _ = inference.predict(str(source), model)
    midi.write(str(target))
    emit("midi", path=str(target))


# --- lyrics ------------------------------------------------------------------


def lrc_time(seconds):
    # Rounded to hundredths first, so that 59.996 s is [01:00.00].
    hundredths = int(math.floor(max(0.0, seconds) * 100.0 + 0.5))
    minutes, rest = divmod(hundredths, 6000)
    return "[{:02d}:{:02d}.{:02d}]".format(minutes, rest // 100, rest % 100)


def lyrics_lrc(lines):
    return "".join(lrc_time(line["start"]) + line["text"] + "\n" for line in lines)


def write_lyrics(source, out_base, args):
    import numpy as np
    import torch
    import whisper
    import whisper.transcribe

    whisper.tqdm = DownloadProgress
    whisper.transcribe.tqdm = TqdmModule(FrameProgress)
    cuda = torch.cuda.is_available()
    device = "cuda" if cuda else "cpu"
    emit("stage", text="Loading the {} speech model".format(args.lyrics_model))
    folder = args.models
    if not folder:
        folder = os.path.join(os.environ.get("TORCH_HOME") or "models", "whisper")
    model = whisper.load_model(args.lyrics_model, device=device, download_root=folder)
    emit("stage", text="Writing down the lyrics")
    audio, rate = read_audio(source)
    mono = np.asarray(audio, dtype=np.float32).mean(axis=0)
    if rate != 16000:
        mono = np.asarray(resample(mono[None, :], rate, 16000)[0], dtype=np.float32)
    mono = np.ascontiguousarray(mono, dtype=np.float32)
    with quietly():
        result = model.transcribe(mono, word_timestamps=True, language=args.language or None,
                                  condition_on_previous_text=False, fp16=cuda, verbose=None)
    lines = []
    for segment in result.get("segments", []):
        text = str(segment.get("text", "")).strip()
        start, end = float(segment["start"]), float(segment["end"])
        piece = mono[max(0, int(start * 16000)):max(0, int(end * 16000))]
        level = float(np.sqrt(np.mean(np.square(piece, dtype=np.float64)))) if piece.size else 0.0
        if not text or level < 0.004 or float(segment.get("no_speech_prob", 0.0)) > 0.8:
            continue
        words = [{"start": round(float(w["start"]), 3), "end": round(float(w["end"]), 3), "text": w["word"]}
                 for w in segment.get("words", [])]
        lines.append({"start": round(start, 3), "end": round(end, 3), "text": text, "words": words})
    document = {"language": result.get("language") or "", "source": "whisper", "lines": lines}
    json_path = out_base + " (Lyrics).json"
    with open(json_path, "w", encoding="utf-8") as f:
        json.dump(document, f, ensure_ascii=False, indent=1)
    with open(out_base + " (Lyrics).lrc", "w", encoding="utf-8", newline="\n") as f:
        f.write(lyrics_lrc(lines))
    emit("lyrics", path=json_path)


# --- modes -------------------------------------------------------------------


def check():
    import torch

    cuda = bool(torch.cuda.is_available())
    device = torch.cuda.get_device_name(0) if cuda else "CPU"
    midi = True
    try:
        import basic_pitch.inference  # noqa: F401
        import onnxruntime  # noqa: F401
    except Exception:
        traceback.print_exc(file=sys.stderr)
        midi = False
    lyrics = True
    try:
        import whisper  # noqa: F401
    except Exception:
        traceback.print_exc(file=sys.stderr)
        lyrics = False
    emit("check", torch=str(torch.__version__), cuda=cuda, device=device, midi=midi, lyrics=lyrics)


def separate(args):
    import numpy as np
    import torch
    import demucs.apply
    from demucs.apply import BagOfModels, apply_model

    demucs.apply.tqdm = TqdmModule(PassProgress)
    cuda = torch.cuda.is_available()
    device = "cuda" if cuda else "cpu"
    extension = stem_extension(args.format)
    model = load_demucs_model(args.model)
    model.to(device)
    model.eval()

    emit("stage", text="Reading the track")
    audio, rate = read_audio(args.input)
    if audio.shape[0] == 1:
        audio = np.concatenate([audio, audio], axis=0)
    audio = np.ascontiguousarray(audio[:2], dtype=np.float32)
    audio = resample(audio, rate, model.samplerate)
    wav = torch.from_numpy(np.ascontiguousarray(audio, dtype=np.float32))
    ref = wav.mean(0)
    mean, std = ref.mean(), ref.std()
    wav = (wav - mean) / (std + 1e-8)

    models = len(model.models) if isinstance(model, BagOfModels) else 1
    sources = list(model.sources)
    emit("start", runs=models * max(1, args.shifts), device=device, sources=sources)
    with torch.no_grad():
        out = apply_model(model, wav[None], device=device, shifts=args.shifts, split=True, overlap=args.overlap,
                          progress=True)[0]
    out = out * std + mean
    stems = [(name, out[i].cpu().numpy()) for i, name in enumerate(sources)]
    if args.two_stems:
        keep = sources.index(args.two_stems)
        rest = sum(audio for i, (_, audio) in enumerate(stems) if i != keep)
        stems = [stems[keep], ("instrumental", rest)]

    emit("stage", text="Writing the stems")
    written = []
    for name, stem in stems:
        stem = resample(np.asarray(stem, dtype=np.float32), model.samplerate, rate)
        if args.format != "wav32":
            stem = np.clip(stem, -1.0, 1.0)
        path = "{} ({}).{}".format(args.out_base, name.capitalize(), extension)
        write_stem(path, np.asarray(stem, dtype=np.float32), rate, args.format)
        emit("file", stem=name, path=path)
        written.append((name, path))

    if args.midi:
        emit("stage", text="Converting to MIDI")
        tool = load_basic_pitch()
        for name, path in written:
            if name != "drums":
                write_midi(tool, path, "{} ({}).mid".format(args.out_base, name.capitalize()))

    if args.lyrics:
        vocals = [path for name, path in written if name == "vocals"]
        if vocals:
            del model, out, wav
            gc.collect()
            if cuda:
                torch.cuda.empty_cache()
            write_lyrics(vocals[0], args.out_base, args)


def to_midi(args):
    emit("stage", text="Converting to MIDI")
    emit("start", runs=1, device="cpu", sources=[])
    tool = load_basic_pitch()
    write_midi(tool, args.input, args.out_base + ".mid")
    emit("progress", run=1, done=1, total=1)


def to_lyrics(args):
    emit("start", runs=1, device="", sources=[])
    write_lyrics(args.input, args.out_base, args)


def parse_args(argv):
    p = argparse.ArgumentParser(description="KestrunePlayer's stem tools runner")
    p.add_argument("--check", action="store_true")
    p.add_argument("--fetch", nargs="*")
    p.add_argument("--input")
    p.add_argument("--out-base")
    p.add_argument("--model", default="htdemucs_ft")
    p.add_argument("--shifts", type=int, default=1)
    p.add_argument("--overlap", type=float, default=0.25)
    p.add_argument("--two-stems")
    p.add_argument("--format", default="wav24")
    p.add_argument("--midi", action="store_true", help="also convert the stems to MIDI")
    p.add_argument("--to-midi", action="store_true", help="convert --input to <out-base>.mid")
    p.add_argument("--lyrics", action="store_true", help="also write the lyrics, from the vocals")
    p.add_argument("--to-lyrics", action="store_true", help="write the lyrics of --input to <out-base> (Lyrics).json")
    p.add_argument("--lyrics-model", default="turbo")
    p.add_argument("--language", default="")
    p.add_argument("--models", help="where the speech models are kept")
    return p.parse_args(argv)


def main(argv):
    args = parse_args(argv)
    try:
        if args.check:
            check()
        elif args.to_midi:
            to_midi(args)
        elif args.to_lyrics:
            to_lyrics(args)
        elif args.fetch is not None:
            for name in args.fetch:
                load_demucs_model(name)
        else:
            separate(args)
    except Exception as error:
        traceback.print_exc(file=sys.stderr)
        text = str(error) or type(error).__name__
        if "CUDA out of memory" in text:
            text = OUT_OF_MEMORY
        emit("error", text=text)
        return 1
    emit("done")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
