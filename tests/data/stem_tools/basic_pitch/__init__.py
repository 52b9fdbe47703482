ICASSP_2022_MODEL_PATH = "icassp"


class FilenameSuffix:
    onnx = "onnx"


def build_icassp_2022_model_path(suffix):
    return "icassp." + suffix
