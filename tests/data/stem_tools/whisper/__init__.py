tqdm = None


class SpeechModel:
    def transcribe(self, audio, **kwargs):
        from whisper import transcribe

        with transcribe.tqdm.tqdm(total=3000) as bar:
            bar.update(1500)
            bar.update(1500)
        print("whisper talks on its standard output")
        return {"language": "en", "segments": [
            {"start": 0.0, "end": 1.0, "text": " Hello wörld ", "no_speech_prob": 0.1,
             "words": [{"word": " Hello", "start": 0.0, "end": 0.5}, {"word": " wörld", "start": 0.5, "end": 1.0004}]},
            {"start": 1.0, "end": 2.0, "text": " Thank you. ", "no_speech_prob": 0.1, "words": []},
            {"start": 59.9961, "end": 61.0, "text": " Late ", "no_speech_prob": 0.1, "words": []},
            {"start": 61.0, "end": 61.5, "text": " Unsure ", "no_speech_prob": 0.9, "words": []},
        ]}


def load_model(name, device=None, download_root=None):
    bar = tqdm(total=100)
    bar.update(50)
    bar.update(50)
    return SpeechModel()
