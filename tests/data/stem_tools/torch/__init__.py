# A stand-in for PyTorch: just what the runner calls, over numpy arrays.
import contextlib
import pickle

import numpy as np

from . import hub  # noqa: F401

__version__ = "0.0-standin"


class Tensor(np.ndarray):
    def to(self, *args, **kwargs):
        return self

    def cpu(self):
        return self

    def detach(self):
        return self

    def numpy(self):
        return np.asarray(self)


def from_numpy(array):
    return np.asarray(array).view(Tensor)


def no_grad():
    return contextlib.nullcontext()


class cuda:
    @staticmethod
    def is_available():
        return False

    @staticmethod
    def empty_cache():
        pass

    @staticmethod
    def get_device_name(index):
        return "none"


def load(path, map_location=None, weights_only=True):
    if weights_only:
        raise RuntimeError("weights only")
    with open(path, "rb") as f:
        return pickle.load(f)
