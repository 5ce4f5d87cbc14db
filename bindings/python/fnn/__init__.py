"""fnn: restore, evaluate, train and convert feed-forward neural networks.

    import fnn
    model = fnn.load("model.fnn")
    y = model.predict(X)                 # X: one row (1-D) or rows (2-D)

Models come from model files (fnn.load), blobs (fnn.loads), scikit-learn and
PyTorch models (fnn.from_sklearn, fnn.from_torch), ONNX graphs (fnn.from_onnx)
and the trainer; fnn.to_onnx writes a model as an ONNX graph.
"""

from . import _card
from ._errors import CardError, ConversionError, DomainError, Error, LoadError, SaveError, ThreadError, TrainError
from ._fnn import Model, __version__, class_probabilities, loads
from ._fnn import load as _load_model
from ._convert import from_sklearn, from_torch
from ._onnx_export import to_onnx
from ._onnx_import import from_onnx
from ._estimators import ConvergenceWarning, MLPClassifier, MLPRegressor, NotFittedError, RBFClassifier, RBFRegressor
from ._train import MLP_CLASSIFIER_DEFAULTS, MLP_DEFAULTS, RBF_DEFAULTS, NoImprovementWarning, train_mlp, train_rbf

Model.card = None   # a model's card as a dict (see fnn.load), None without one
_save_model = Model.save


def _save(self, path):
    """Writes the model to a model file (replaced only once the new file is
    complete); a model with a card (model.card) gets it beside the file, as
    path + ".json". Raises fnn.SaveError, or fnn.CardError for the card."""
    _save_model(self, path)
    if self.card is not None:
        _card.write_card(path, self.card)


Model.save = _save


def load(path):
    """Loads a model file. Its model card (path + ".json"), when there is one, is
    read and checked against the file (its recorded hash and length, the counts)
    and kept as model.card. Raises fnn.LoadError with the loader's reason, and
    fnn.CardError naming a card that is damaged or belongs to another model."""
    model = _load_model(path)
    card = _card.read_card(path, model.ninp, model.noutp)
    if card is not None:
        model.card = card
    return model

__all__ = [
    "CardError",
    "ConversionError",
    "ConvergenceWarning",
    "DomainError",
    "Error",
    "LoadError",
    "MLPClassifier",
    "MLPRegressor",
    "MLP_CLASSIFIER_DEFAULTS",
    "MLP_DEFAULTS",
    "Model",
    "NoImprovementWarning",
    "NotFittedError",
    "RBFClassifier",
    "RBFRegressor",
    "RBF_DEFAULTS",
    "SaveError",
    "ThreadError",
    "TrainError",
    "class_probabilities",
    "from_onnx",
    "from_sklearn",
    "from_torch",
    "to_onnx",
    "load",
    "loads",
    "train_mlp",
    "train_rbf",
]
