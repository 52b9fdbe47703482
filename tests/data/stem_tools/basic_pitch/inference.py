class Model:
    def __init__(self, path):
        self.path = path


class Midi:
    def write(self, path):
        with open(path, "wb") as f:
            f.write(b"MThd\0\0\0\x06\0\0\0\x01\x01\xe0MTrk\0\0\0\x04\0\xff\x2f\0")


def predict(path, model):
    print("basic pitch talks on its standard output")
    return None, Midi(), []
