"""Multilayer networks for the Python benches: random layers, the model blob fnn
loads (identity scalers) and the same network as a PyTorch module.

A network is a list of layers (code, W (n x nin), b (n)): every neuron of a layer
takes the activation code (7 tanh with parameter 1, otherwise parameter 0); the
last layer is linear (code 0).
"""
import struct

import numpy as np


def blob_header(kind, ninp, noutp):
    """The head of a model blob of the given kind (1 MLP, 2 RBF): version 100,
    the counts and an identity scaler for every input and output."""
    out = struct.pack("<iiii", kind, 100, ninp, noutp)
    for _ in range(ninp + noutp):
        out += struct.pack("<idd", 0, 0.0, 1.0)
    return out


def mlp_blob(ninp, layers):
    out = blob_header(1, ninp, layers[-1][1].shape[0])
    out += struct.pack("<i", len(layers))
    nin = ninp
    for code, w, b in layers:
        n = w.shape[0]
        out += struct.pack("<ii", nin, n)
        out += struct.pack("<%di" % n, *([code] * n))
        out += struct.pack("<%dd" % n, *([1.0 if code == 7 else 0.0] * n))
        out += np.concatenate([b[:, None], w], axis=1).astype("<f8").tobytes()
        nin = n
    return out


def make_layers(rng, shape, hidden_code):
    """Weights of normal deviates over the square root of the fan-in, biases of
    normal deviates times 0.1, drawn layer by layer (weights first)."""
    layers = []
    for l in range(len(shape) - 1):
        nin, n = shape[l], shape[l + 1]
        code = 0 if l == len(shape) - 2 else hidden_code
        layers.append((code, rng.normal(size=(n, nin)) / np.sqrt(nin), rng.normal(size=n) * 0.1))
    return layers


def torch_net(torch, layers):
    """torch.nn.Sequential of float64 nn.Linear layers holding the same weights,
    with Tanh (code 7) or ReLU between them, in eval mode."""
    mods = []
    for i, (code, w, b) in enumerate(layers):
        lin = torch.nn.Linear(w.shape[1], w.shape[0]).double()
        with torch.no_grad():
            lin.weight.copy_(torch.from_numpy(w))
            lin.bias.copy_(torch.from_numpy(b))
        mods.append(lin)
        if i + 1 < len(layers):
            mods.append(torch.nn.Tanh() if code == 7 else torch.nn.ReLU())
    return torch.nn.Sequential(*mods).eval()
