"""Converters from scikit-learn and PyTorch models to fnn models.

A converter writes a model only when every layer has an engine form that computes
the same function: the engine's activation with the right parameter, its input
scalers for a leading scaler. What has no exact form is refused with
fnn.ConversionError naming the layer and the reason. The weighted sums run in the
engine's order (bias first, then the inputs one by one) rather than in the BLAS
order of the source library, so outputs agree to rounding (1e-12 relative or
better), not bit for bit.

Neither scikit-learn nor PyTorch is imported unless a converter for it is called.
"""

import copy

import numpy as np

from . import _blob
from ._blob import CODE_ELU, CODE_LINEAR, CODE_LOGISTIC, CODE_RECTIFIER, CODE_SOFTPLUS, CODE_TANH, Layer
from ._errors import ConversionError
from ._fnn import loads

# Codes the engine rescales to 0 .. 1 when they sit in the network's last layer.
_RESCALED_IN_LAST_LAYER = (7, 8)

# The smallest torch Softplus threshold converted (torch's default): above it the
# module returns x, short of the softplus by less than exp(-20).
_SOFTPLUS_THRESHOLD = 20.0

# scikit-learn activation names: engine code and parameter (p is a gain for the
# logistic and tanh codes, the negative-side slope for the rectifier).
_SKLEARN_ACTIVATIONS = {
    "identity": (CODE_LINEAR, 0.0),
    "relu": (CODE_RECTIFIER, 0.0),
    "logistic": (CODE_LOGISTIC, 1.0),
    "tanh": (CODE_TANH, 1.0),
}


def _finish(layers, input_scalers=None, output_scalers=None):
    """The model of the layers. A last layer the engine would rescale (tanh,
    arctangent) gets an exact linear layer behind it, so it stays a hidden layer."""
    if any(int(code) in _RESCALED_IN_LAST_LAYER for code in layers[-1].codes):
        layers = layers + [Layer.identity(layers[-1].nneuron)]
    return loads(_blob.mlp_blob(layers, input_scalers=input_scalers, output_scalers=output_scalers))


# ---------------------------------------------------------------- scikit-learn


# A MinMaxScaler computes x * scale_ + min_; the engine's input scaler computes
# (x - offset) / scale. The two differ by rounding of about eps * |min_|, so where
# min_ is no larger than this many times the feature range's bounds the scaler
# records hold the transform; otherwise an exact linear layer in front of the
# network computes min_ + scale_ * x itself, bit for bit as scikit-learn does.
_MINMAX_AS_SCALER_LIMIT = 16.0


def _sklearn_scaler(scaler, name):
    """(input scaler records, None) or (None, a leading layer) for a fitted
    StandardScaler or MinMaxScaler."""
    from sklearn.preprocessing import MinMaxScaler, StandardScaler

    if not hasattr(scaler, "n_features_in_"):
        raise ConversionError(f"{name}: the scaler is not fitted")
    n = scaler.n_features_in_
    if isinstance(scaler, StandardScaler):
        # transform: (x - mean_) / scale_, exactly the engine's (x - offset) / scale.
        offset = scaler.mean_ if scaler.with_mean else np.zeros(n)
        scale = scaler.scale_ if scaler.with_std else np.ones(n)
    elif isinstance(scaler, MinMaxScaler):
        if scaler.clip:
            raise ConversionError(f"{name}: MinMaxScaler with clip=True; the engine's scalers do not clip")
        lo, hi = (float(v) for v in scaler.feature_range)
        min_ = np.asarray(scaler.min_, dtype=np.float64)
        if np.max(np.abs(min_)) > _MINMAX_AS_SCALER_LIMIT * max(abs(lo), abs(hi), hi - lo):
            return None, Layer.dense(np.diag(np.asarray(scaler.scale_, dtype=np.float64)), min_, CODE_LINEAR, 0.0)
        # lo + (x - data_min) * (hi - lo) / range as (x - offset) / scale.
        data_range = np.array(scaler.data_range_, dtype=np.float64)
        data_range[data_range < 10 * np.finfo(np.float64).eps] = 1.0
        scale = data_range / (hi - lo)
        offset = scaler.data_min_ - lo * scale
    else:
        raise ConversionError(
            f"{name}: {type(scaler).__name__} is not supported before the network "
            "(StandardScaler and MinMaxScaler are)")
    return [(0, float(o), float(s)) for o, s in zip(offset, scale)], None


def _sklearn_layers(net, name):
    from sklearn.neural_network import MLPClassifier, MLPRegressor

    if not isinstance(net, (MLPRegressor, MLPClassifier)):
        raise ConversionError(f"{name}: {type(net).__name__} is not supported (MLPRegressor and MLPClassifier are)")
    if not hasattr(net, "coefs_"):
        raise ConversionError(f"{name}: the network is not fitted")
    if net.activation not in _SKLEARN_ACTIVATIONS:
        raise ConversionError(f"{name}: hidden activation {net.activation!r} has no engine form")
    out = net.out_activation_
    if out == "softmax":
        # The engine gives the logits; the model card says that a softmax turns
        # them into the probabilities.
        out = "identity"
    if out not in _SKLEARN_ACTIVATIONS:
        raise ConversionError(f"{name}: output activation {out!r} has no engine form")
    layers = []
    last = len(net.coefs_) - 1
    for i, (coef, intercept) in enumerate(zip(net.coefs_, net.intercepts_)):
        code, param = _SKLEARN_ACTIVATIONS[out if i == last else net.activation]
        layers.append(Layer.dense(np.asarray(coef, dtype=np.float64).T, intercept, code, param))
    return layers


def from_sklearn(model):
    """An fnn model computing what a fitted scikit-learn model predicts.

    model: an MLPRegressor (activations relu, tanh, logistic or identity; any
    number of layers and outputs) or an MLPClassifier with logistic outputs (two
    classes: the one output is the probability of classes_[1], the second column
    of predict_proba; multi-label: one probability per label), alone or as the
    last step of a Pipeline whose one step before it is a StandardScaler or a
    MinMaxScaler (it becomes the input scalers; a MinMaxScaler whose min_ is far
    larger than its feature range, where the scalers' form would round otherwise
    than scikit-learn's, becomes an exact linear first layer instead).

    A network fitted on float32 rows holds float32 weights and predicts in
    float32; they widen exactly to float64, and the model computes what the
    network predicts for float64 rows.

    A TransformedTargetRegressor whose transformer is a StandardScaler converts
    too: its regressor as above, the scaler's inverse transform (u * scale_ +
    mean_, as the engine unscales) as the output scalers.

    An MLPClassifier of three classes or more converts to its logits (the
    output layer before scikit-learn's softmax): the model's card (model.card,
    written beside the file by save) lists classes_ in output order and says
    that a softmax of the outputs gives predict_proba (fnn.class_probabilities
    computes it). A two-class classifier gets a card with its classes too, and a
    regressor fitted on a DataFrame a card with its column names
    (feature_names_in_).

    Raises fnn.ConversionError for anything else (other steps, clipping
    scalers, other target transforms), naming the step and the reason.
    """
    output_scalers = None
    outer = model
    if type(model).__name__ == "TransformedTargetRegressor":
        model, output_scalers = _sklearn_target_scalers(model)
    steps = [("model", model)]
    if hasattr(model, "steps"):
        steps = [(n, s) for n, s in model.steps if s is not None and not (isinstance(s, str) and s == "passthrough")]
        if not steps:
            raise ConversionError("the pipeline holds no model")
    *before, (net_name, net) = steps
    if len(before) > 1:
        names = ", ".join(n for n, _ in before)
        raise ConversionError(
            f"steps {names}: only one scaler before the network is supported "
            "(two affine maps in a row have no exact single form)")
    layers = _sklearn_layers(net, f"step {net_name!r}" if before else type(net).__name__)
    scalers = None
    if before:
        scaler_name, scaler = before[0]
        scalers, leading = _sklearn_scaler(scaler, f"step {scaler_name!r}")
        features = scaler.n_features_in_
        if features != layers[0].nin:
            raise ConversionError(
                f"step {scaler_name!r}: the scaler has {features} features, the network {layers[0].nin} inputs")
        if leading is not None:
            layers = [leading] + layers
    if output_scalers is not None and len(output_scalers) != layers[-1].nneuron:
        raise ConversionError(
            f"TransformedTargetRegressor: the transformer has {len(output_scalers)} features, the network "
            f"{layers[-1].nneuron} outputs")
    converted = _finish(layers, scalers, output_scalers)
    classes = getattr(net, "classes_", None)
    names = getattr(outer, "feature_names_in_", None)
    if names is None:
        names = getattr(model, "feature_names_in_", None)
    inputs = [str(n) for n in names] if names is not None else [str(i) for i in range(converted.ninp)]
    training = {"converted_from": f"{type(outer).__module__}.{type(outer).__name__}"}
    if type(net).__name__ == "MLPClassifier" and net.out_activation_ in ("softmax", "logistic") and \
            classes is not None and np.ndim(classes) == 1 and not getattr(net, "multilabel_", False) and \
            getattr(net, "n_outputs_", 1) == (1 if len(classes) == 2 else len(classes)):
        converted.card = {
            "task": "classification", "kind": "mlp", "inputs": inputs, "outputs": ["label"],
            "classes": [c.item() if hasattr(c, "item") else c for c in classes],
            "probabilities": "softmax" if net.out_activation_ == "softmax" else "logistic", "training": training}
    elif names is not None and type(net).__name__ == "MLPRegressor":
        # A regressor fitted on named columns (a DataFrame) keeps their names.
        converted.card = {"task": "regression", "kind": "mlp", "inputs": inputs,
                          "outputs": [str(j) for j in range(converted.noutp)], "training": training}
    return converted


def _sklearn_target_scalers(model):
    """(regressor, output scaler records) of a fitted TransformedTargetRegressor."""
    from sklearn.preprocessing import StandardScaler

    if not hasattr(model, "regressor_"):
        raise ConversionError("TransformedTargetRegressor: it is not fitted")
    transformer = model.transformer_
    if not isinstance(transformer, StandardScaler):
        what = "func / inverse_func" if model.transformer is None else type(transformer).__name__
        raise ConversionError(
            f"TransformedTargetRegressor: the target transform {what} has no exact engine form "
            "(a StandardScaler has: it becomes the output scalers)")
    n = transformer.n_features_in_
    offset = transformer.mean_ if transformer.with_mean else np.zeros(n)
    scale = transformer.scale_ if transformer.with_std else np.ones(n)
    return model.regressor_, [(0, float(o), float(s)) for o, s in zip(offset, scale)]


# ---------------------------------------------------------------------- PyTorch


def _torch_modules(module):
    """The layers of a Sequential, nested Sequentials flattened, with their names."""
    import torch.nn as nn

    if isinstance(module, nn.Sequential):
        out = []
        for child_name, child in module.named_children():
            out.extend((f"{child_name}.{n}" if n else child_name, m) for n, m in _torch_modules(child))
        return out
    return [("", module)]


def _torch_activation(module, name, width):
    """(code, parameter or one per neuron) of an activation module, None when
    module is not one."""
    import torch.nn as nn

    kind = type(module).__name__
    if isinstance(module, nn.ReLU):
        return CODE_RECTIFIER, 0.0
    if isinstance(module, nn.PReLU):
        slopes = _torch_weights(module.weight, name, kind).reshape(-1)
        if slopes.size not in (1, width):
            raise ConversionError(f"layer {name} ({kind}): {slopes.size} slopes for {width} neurons")
        return CODE_RECTIFIER, slopes
    if isinstance(module, nn.LeakyReLU):
        return CODE_RECTIFIER, float(module.negative_slope)
    if isinstance(module, nn.ELU):
        return CODE_ELU, float(module.alpha)
    if isinstance(module, nn.Sigmoid):
        return CODE_LOGISTIC, 1.0
    if isinstance(module, nn.Tanh):
        return CODE_TANH, 1.0
    if isinstance(module, nn.Softplus):
        if float(module.beta) != 1.0:
            raise ConversionError(
                f"layer {name} ({kind}): beta {module.beta}; the engine's softplus has no 1/beta factor, "
                "only beta 1 converts")
        if float(module.threshold) < _SOFTPLUS_THRESHOLD:
            raise ConversionError(
                f"layer {name} ({kind}): threshold {module.threshold}; above it torch returns x itself, which "
                f"differs from the engine's softplus by up to exp(-{module.threshold}); only thresholds of "
                f"{_SOFTPLUS_THRESHOLD:g} (the default) and above convert")
        return CODE_SOFTPLUS, 1.0
    if isinstance(module, nn.SELU):
        raise ConversionError(
            f"layer {name} ({kind}): the engine's scaled exponential linear uses the constants 1.0507 and "
            "1.0507 * 1.67326, not SELU's 1.0507009873554805 and 1.6732632423543772")
    return None


def _torch_batch_norm(module, name, kind, width):
    """(factors, shifts) of an eval-mode BatchNorm1d as y = factors * x + shifts."""
    import torch.nn as nn

    if not isinstance(module, nn.BatchNorm1d):
        raise ConversionError(f"layer {name} ({kind}): only BatchNorm1d normalises rows")
    if module.training:
        raise ConversionError(
            f"layer {name} ({kind}): in training mode it normalises by each batch's statistics; call module.eval() "
            "first")
    if module.running_mean is None or module.running_var is None:
        raise ConversionError(
            f"layer {name} ({kind}): track_running_stats=False normalises by each batch's statistics, also in eval "
            "mode")
    n = module.num_features
    if width is not None and n != width:
        raise ConversionError(f"layer {name} ({kind}): {n} features after {width} values")
    mean = _torch_weights(module.running_mean, name, kind)
    var = _torch_weights(module.running_var, name, kind)
    gamma = _torch_weights(module.weight, name, kind) if module.weight is not None else np.ones(n)
    beta = _torch_weights(module.bias, name, kind) if module.bias is not None else np.zeros(n)
    factors = gamma / np.sqrt(var + float(module.eps))
    return factors, beta - mean * factors


def _torch_weights(tensor, name, kind):
    import torch

    if tensor.dtype not in (torch.float32, torch.float64):
        raise ConversionError(f"layer {name} ({kind}): weights in {tensor.dtype}; float32 and float64 convert")
    return tensor.detach().to("cpu", torch.float64).numpy()


def from_torch(module, example_input=None):
    """An fnn model computing what a torch.nn.Sequential computes.

    The layers may be Linear, ReLU, LeakyReLU, PReLU, ELU, Sigmoid, Tanh,
    Softplus with beta 1 (and a threshold of 20 or more), Identity, Flatten,
    BatchNorm1d and dropout layers in eval mode (nested Sequentials are
    flattened), in float32 (widened to float64; the model then computes what the
    module computes in float64) or float64. A Linear without an activation after
    it is a linear layer; an activation without a Linear before it gets an exact
    identity layer. A BatchNorm1d folds into the Linear right before it (k·(Wx + b)
    + s) or, where an activation stands before it, into the one right after it
    (W·(k·x + s) + b); one with an activation on both sides folds into nothing
    and is refused.

    example_input: optional rows (array or tensor); when given, the model's
    outputs are checked against the module's (in float64) on them, and the input
    width is taken from them. torch's Softplus returns x itself above its
    threshold (20 by default), where it differs from the true softplus the engine
    computes by less than exp(-threshold); the check tells whether that matters
    for the given rows.

    Raises fnn.ConversionError naming the layer and the reason for anything the
    engine cannot represent exactly (SELU, Softplus with beta other than 1,
    Dropout or BatchNorm1d in training mode, a BatchNorm1d without running
    statistics or without a Linear beside it, any other layer).
    """
    import torch
    import torch.nn as nn

    if not isinstance(module, nn.Module):
        raise ConversionError(f"{type(module).__name__} is not a torch.nn.Module")
    if not isinstance(module, (nn.Sequential, nn.Linear)):
        raise ConversionError(
            f"{type(module).__name__}: only torch.nn.Sequential (or a single Linear) converts; "
            "a module with its own forward cannot be read layer by layer")
    example = None
    if example_input is not None:
        example = torch.as_tensor(example_input).detach().to("cpu", torch.float64)
        if example.ndim == 1:
            example = example.reshape(1, -1)
        if example.ndim != 2:
            raise ValueError("example_input must be one row (1-D) or rows (2-D)")

    layers = []
    pending = None  # (matrix, bias) of a Linear whose activation is not known yet
    norm = None     # (factors, shifts, name, kind) of a BatchNorm1d for the next Linear
    width = None if example is None else example.shape[1]
    for name, m in _torch_modules(module):
        kind = type(m).__name__
        if isinstance(m, nn.Linear):
            if width is not None and m.in_features != width:
                raise ConversionError(f"layer {name} ({kind}): {m.in_features} inputs after {width} values")
            if pending is not None:
                layers.append(Layer.dense(*pending, CODE_LINEAR, 0.0))
            matrix = _torch_weights(m.weight, name, kind)
            bias = _torch_weights(m.bias, name, kind) if m.bias is not None else np.zeros(m.out_features)
            if norm is not None:
                # W (k x + s) + b = (W k) x + (b + W s)
                factors, shifts, _, _ = norm
                bias = bias + matrix @ shifts
                matrix = matrix * factors[None, :]
                norm = None
            pending = (matrix, bias)
            width = m.out_features
            continue
        if isinstance(m, nn.modules.batchnorm._BatchNorm):
            factors, shifts = _torch_batch_norm(m, name, kind, width)
            width = factors.size
            if pending is not None:
                # k (W x + b) + s
                matrix, bias = pending
                pending = (matrix * factors[:, None], bias * factors + shifts)
            elif norm is not None:
                raise ConversionError(
                    f"layer {name} ({kind}): a second normalisation in a row after layer {norm[2]}; only one folds "
                    "into a linear layer")
            else:
                norm = (factors, shifts, name, kind)
            continue
        if isinstance(m, (nn.Identity,)):
            continue
        if isinstance(m, nn.Flatten):
            if m.start_dim != 1 or m.end_dim != -1:
                raise ConversionError(f"layer {name} ({kind}): only Flatten(1, -1) is a no-op on rows")
            continue
        if isinstance(m, nn.modules.dropout._DropoutNd):   # Dropout, AlphaDropout, Dropout1d, ...
            if m.training and m.p > 0:
                raise ConversionError(
                    f"layer {name} ({kind}): dropout in training mode is random; call module.eval() first")
            continue
        activation = _torch_activation(m, name, width)
        if activation is None:
            raise ConversionError(f"layer {name} ({kind}): no engine layer computes {kind}")
        code, param = activation
        if norm is not None:
            raise ConversionError(
                f"layer {norm[2]} ({norm[3]}): layer {name} ({kind}) follows it, not a Linear, and an activation "
                "between them keeps it from folding into a linear layer")
        if pending is None:
            if width is None:
                raise ConversionError(
                    f"layer {name} ({kind}): an activation comes first, so the input width is unknown; "
                    "pass example_input")
            pending = (np.eye(width), np.zeros(width))
        layers.append(Layer.dense(*pending, code, param))
        pending = None
    if norm is not None:
        raise ConversionError(
            f"layer {norm[2]} ({norm[3]}): no Linear follows it and none stands right before it, so it folds "
            "into no linear layer")
    if pending is not None:
        layers.append(Layer.dense(*pending, CODE_LINEAR, 0.0))
    if not layers:
        raise ConversionError("the module holds no layer the engine can evaluate")
    model = _finish(layers)

    if example is not None:
        reference = copy.deepcopy(module).to(torch.float64).eval()
        with torch.no_grad():
            expected = reference(example).numpy()
        got = model.predict(example.numpy())
        scale = np.max(np.abs(expected), axis=0, keepdims=True) if expected.size else 0.0
        # Relative to each value, or to the column's largest where a value is near 0.
        if not np.all(np.abs(got - expected) <= 1e-12 * np.maximum(np.abs(expected), scale)):
            worst = float(np.max(np.abs(got - expected)))
            raise ConversionError(f"the converted model differs from the module on example_input by up to {worst:g}")
    return model
