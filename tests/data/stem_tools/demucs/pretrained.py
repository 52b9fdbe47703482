import torch


class Model:
    samplerate = 44100
    audio_channels = 2
    sources = ["drums", "bass", "other", "vocals"]

    def to(self, device):
        return self

    def eval(self):
        return self


def get_model(name):
    model = Model()
    model.state = torch.hub.load_state_dict_from_url("https://models.invalid/" + name + ".th", map_location="cpu",
                                                     check_hash=True)
    return model
