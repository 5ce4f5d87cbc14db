"""Model blobs written from Python.

A blob is packed little-endian without padding: int32 fnn_type, int32 version
(100), int32 ninp, int32 noutp, then per input and per output a scaler record
(int32 type, float64 offset, float64 scale), then the network's section. The MLP
section is int32 nlayer and per layer int32 nin, int32 nneuron, int32
act[nneuron], float64 act_param[nneuron], float64 weights[nneuron * (nin + 1)]
(rows in neuron order, bias first).

Converters write blobs rather than calling the builders: the loader checks every
count of a blob and reports a bad one as an error, the builders end the process
on a bad count and draw their weights from the process-wide random source.
"""

import struct

import numpy as np

MLP_TYPE = 1
VERSION = 100

# Activation codes of the engine.
CODE_LINEAR = 0
CODE_RECTIFIER = 1
CODE_ELU = 4
CODE_LOGISTIC = 6
CODE_TANH = 7
CODE_SOFTPLUS = 9

IDENTITY_SCALER = (0, 0.0, 1.0)


class Layer:
    """One fully connected layer: weights (nneuron x (nin + 1), bias first), one
    activation code and parameter per neuron."""

    def __init__(self, weights, codes, params):
        self.weights = np.ascontiguousarray(weights, dtype="<f8")
        if self.weights.ndim != 2 or self.weights.shape[1] < 1:
            raise ValueError("layer weights must be nneuron x (nin + 1)")
        n = self.weights.shape[0]
        self.codes = np.ascontiguousarray(np.broadcast_to(np.asarray(codes, dtype="<i4"), (n,)))
        self.params = np.ascontiguousarray(np.broadcast_to(np.asarray(params, dtype="<f8"), (n,)))

    @property
    def nin(self):
        return self.weights.shape[1] - 1

    @property
    def nneuron(self):
        return self.weights.shape[0]

    @classmethod
    def dense(cls, matrix, bias, code, param):
        """From an (nneuron x nin) matrix and nneuron biases, as out = matrix @ x + bias."""
        matrix = np.asarray(matrix, dtype=np.float64)
        bias = np.asarray(bias, dtype=np.float64).reshape(-1)
        weights = np.empty((matrix.shape[0], matrix.shape[1] + 1))
        weights[:, 0] = bias
        weights[:, 1:] = matrix
        return cls(weights, code, param)

    @classmethod
    def identity(cls, n, code=CODE_LINEAR, param=0.0):
        """n neurons, each passing its own input through exactly: 0 + 1*u_j plus
        zero times every other input."""
        weights = np.zeros((n, n + 1))
        weights[np.arange(n), np.arange(n) + 1] = 1.0
        return cls(weights, code, param)


def _scaler_bytes(records, n, what):
    if records is None:
        records = [IDENTITY_SCALER] * n
    records = list(records)
    if len(records) != n:
        raise ValueError(f"{len(records)} {what} scalers for {n} {what}s")
    return b"".join(struct.pack("<idd", int(t), float(o), float(s)) for t, o, s in records)


def mlp_blob(layers, input_scalers=None, output_scalers=None):
    """The blob of an MLP with the given layers (input side first) and scaler
    records (type, offset, scale), identity where None."""
    if not layers:
        raise ValueError("an MLP needs at least one layer")
    ninp = layers[0].nin
    for before, after in zip(layers, layers[1:]):
        if after.nin != before.nneuron:
            raise ValueError(f"a layer of {after.nin} inputs follows a layer of {before.nneuron} neurons")
    noutp = layers[-1].nneuron
    parts = [
        struct.pack("<iiii", MLP_TYPE, VERSION, ninp, noutp),
        _scaler_bytes(input_scalers, ninp, "input"),
        _scaler_bytes(output_scalers, noutp, "output"),
        struct.pack("<i", len(layers)),
    ]
    for layer in layers:
        parts.append(struct.pack("<ii", layer.nin, layer.nneuron))
        parts.append(layer.codes.tobytes())
        parts.append(layer.params.tobytes())
        parts.append(layer.weights.tobytes())
    return b"".join(parts)


RBF_TYPE = 2


class _Reader:
    def __init__(self, data):
        self.data = memoryview(bytes(data))
        self.pos = 0

    def take(self, fmt, count=None):
        if count is None:
            size = struct.calcsize(fmt)
            values = struct.unpack_from(fmt, self.data, self.pos)
            self.pos += size
            return values
        dtype = np.dtype(fmt)
        array = np.frombuffer(self.data, dtype=dtype, count=count, offset=self.pos).astype(dtype.newbyteorder("="))
        self.pos += dtype.itemsize * count
        return array


def read_blob(data):
    """The contents of a blob the engine loaded (Model.to_bytes()), as a dict:
    fnn_type, ninp, noutp, input_scalers and output_scalers (lists of (type,
    offset, scale)), then for an MLP "layers" (a list of Layer), for an RBF
    network nbasis, normalized, has_bias, has_linear, width_factor, centres
    (nbasis x ninp), widths (nbasis) and weights (noutp x nrowlen)."""
    r = _Reader(data)
    fnn_type, _version, ninp, noutp = r.take("<iiii")
    out = {"fnn_type": fnn_type, "ninp": ninp, "noutp": noutp}
    out["input_scalers"] = [r.take("<idd") for _ in range(ninp)]
    out["output_scalers"] = [r.take("<idd") for _ in range(noutp)]
    if fnn_type == MLP_TYPE:
        (nlayer,) = r.take("<i")
        layers = []
        for _ in range(nlayer):
            nin, nneuron = r.take("<ii")
            codes = r.take("<i4", nneuron)
            params = r.take("<f8", nneuron)
            weights = r.take("<f8", nneuron * (nin + 1)).reshape(nneuron, nin + 1)
            layers.append(Layer(weights, codes, params))
        out["layers"] = layers
    elif fnn_type == RBF_TYPE:
        nbasis, normalized, has_bias, has_linear = r.take("<iiii")
        r.take("<iiii")   # training settings and the spare option
        (width_factor,) = r.take("<d")
        r.take("<dd")
        _nterm, nrowlen = r.take("<ii")
        out.update(nbasis=nbasis, normalized=normalized, has_bias=has_bias, has_linear=has_linear,
                   width_factor=width_factor)
        out["centres"] = r.take("<f8", nbasis * ninp).reshape(nbasis, ninp)
        out["widths"] = r.take("<f8", nbasis)
        out["weights"] = r.take("<f8", noutp * nrowlen).reshape(noutp, nrowlen)
    else:
        raise ValueError(f"unknown model kind {fnn_type}")
    return out
