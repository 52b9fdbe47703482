import os


def get_dir():
    return os.path.join(os.environ["TORCH_HOME"], "hub")


def load_state_dict_from_url(url, **kwargs):
    raise RuntimeError("the stand-in hub downloads nothing")
