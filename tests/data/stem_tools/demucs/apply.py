import numpy as np

import torch


class tqdm:
    @staticmethod
    def tqdm(iterable, **kwargs):
        return iterable


class BagOfModels:
    pass


def apply_model(model, mix, device=None, shifts=1, split=True, overlap=0.25, progress=False):
    for _ in range(max(1, shifts)):
        for _ in tqdm.tqdm([0, 1, 2], unit_scale=1, ncols=120, unit="seconds"):
            pass
    x = np.asarray(mix)
    out = np.stack([x[0] * 0.1 * (i + 1) for i in range(len(model.sources))])[None]
    return torch.from_numpy(out)
