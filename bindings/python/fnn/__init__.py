"""fnn: restore, evaluate, train and convert feed-forward neural networks.

    import fnn
    model = fnn.load("model.fnn")
    y = model.predict(X)                 # X: one row (1-D) or rows (2-D)

Models come from model files (fnn.load), blobs (fnn.loads), scikit-learn and
PyTorch models (fnn.from_sklearn, fnn.from_torch), ONNX graphs (fnn.from_onnx)
and the trainer; fnn.to_onnx writes a model as an ONNX graph.
"""

from ._errors import ConversionError, DomainError, Error, LoadError, SaveError, ThreadError, TrainError
from ._fnn import Model, __version__, load, loads
from ._convert import from_sklearn, from_torch
from ._onnx_export import to_onnx
from ._onnx_import import from_onnx
from ._estimators import MLPRegressor, NotFittedError, RBFRegressor
from ._train import MLP_DEFAULTS, RBF_DEFAULTS, NoImprovementWarning, train_mlp, train_rbf

__all__ = [
    "ConversionError",
    "DomainError",
    "Error",
    "LoadError",
    "MLPRegressor",
    "MLP_DEFAULTS",
    "Model",
    "NoImprovementWarning",
    "NotFittedError",
    "RBFRegressor",
    "RBF_DEFAULTS",
    "SaveError",
    "ThreadError",
    "TrainError",
    "from_onnx",
    "from_sklearn",
    "from_torch",
    "to_onnx",
    "load",
    "loads",
    "train_mlp",
    "train_rbf",
]
