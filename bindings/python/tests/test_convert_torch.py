"""fnn.from_torch: outputs equal to the module's on many random Sequentials, and
refusals that name the layer and the reason."""

import numpy as np
import pytest

import fnn
from conftest import assert_same_outputs, c_predict

torch = pytest.importorskip("torch")
nn = torch.nn

ACTIVATIONS = [
    lambda rng: nn.ReLU(),
    lambda rng: nn.LeakyReLU(float(rng.uniform(-0.5, 0.5))),
    lambda rng: nn.ELU(float(rng.uniform(0.1, 2.0))),
    lambda rng: nn.Sigmoid(),
    lambda rng: nn.Tanh(),
    lambda rng: nn.Softplus(),
    lambda rng: nn.Identity(),
    lambda rng: nn.PReLU(init=float(rng.uniform(-0.3, 0.5))),
]


def random_sequential(rng, ninp):
    layers = []
    width = ninp
    for _ in range(int(rng.integers(1, 5))):
        out = int(rng.integers(1, 10))
        layers.append(nn.Linear(width, out, bias=bool(rng.integers(4))))
        width = out
        if rng.integers(5):   # now and then a Linear straight into the next one
            layers.append(ACTIVATIONS[int(rng.integers(len(ACTIVATIONS)))](rng))
    return nn.Sequential(*layers)


def reference(module, X):
    with torch.no_grad():
        return module.to(torch.float64)(torch.as_tensor(X, dtype=torch.float64)).numpy()


@pytest.mark.parametrize("dtype", [torch.float64, torch.float32])
@pytest.mark.parametrize("seed", range(4))
def test_random_sequentials_predict_what_the_module_computes(dtype, seed):
    rng = np.random.default_rng(seed)
    torch.manual_seed(seed)
    for trial in range(15):
        ninp = int(rng.integers(1, 6))
        module = random_sequential(rng, ninp).to(dtype)
        X = rng.normal(scale=2.0, size=(50, ninp))
        model = fnn.from_torch(module)
        # A float32 module is converted to float64 exactly; the model computes
        # what the module computes in float64.
        assert_same_outputs(model.predict(X), reference(module, X))


@pytest.mark.parametrize("last", [nn.Tanh, nn.Sigmoid, nn.ReLU])
def test_a_last_layer_the_engine_would_rescale_gets_a_linear_layer_behind_it(last):
    torch.manual_seed(0)
    module = nn.Sequential(nn.Linear(3, 4), nn.ReLU(), nn.Linear(4, 2), last()).double()
    model = fnn.from_torch(module)
    expected_layers = 3 if last is nn.Tanh else 2
    assert model.info()["nlayer"] == expected_layers
    X = np.random.default_rng(1).normal(scale=3, size=(30, 3))
    y = model.predict(X)
    assert_same_outputs(y, reference(module, X))
    if last is nn.Tanh:
        assert (y < 0).any()   # tanh's range, not 0 .. 1


def test_prelu_slopes_become_per_neuron_parameters():
    torch.manual_seed(3)
    module = nn.Sequential(nn.Linear(3, 4), nn.PReLU(4), nn.Linear(4, 1)).double()
    with torch.no_grad():
        module[1].weight.copy_(torch.tensor([0.1, -0.2, 0.3, 0.0], dtype=torch.float64))
    model = fnn.from_torch(module)
    assert model.info()["layers"][0]["params"] == [0.1, -0.2, 0.3, 0.0]
    X = np.random.default_rng(4).normal(scale=3, size=(30, 3))
    assert_same_outputs(model.predict(X), reference(module, X))
    with pytest.raises(fnn.ConversionError, match=r"layer 1 \(PReLU\): 3 slopes for 4 neurons"):
        fnn.from_torch(nn.Sequential(nn.Linear(3, 4), nn.PReLU(3)))


def test_layers_that_compute_nothing_are_skipped():
    torch.manual_seed(1)
    inner = nn.Sequential(nn.Linear(4, 5), nn.Dropout(0.5), nn.ELU(0.5))
    module = nn.Sequential(nn.Flatten(), inner, nn.Identity(), nn.Linear(5, 1)).double().eval()
    X = np.random.default_rng(2).normal(size=(20, 4))
    assert_same_outputs(fnn.from_torch(module).predict(X), reference(module, X))
    single = nn.Linear(3, 2).double()
    assert_same_outputs(fnn.from_torch(single).predict(X[:, :3]), reference(single, X[:, :3]))


def test_parameters_at_their_edges_convert():
    """ELU(0), LeakyReLU slopes of 0, below 0 and above 1, a Linear without bias,
    eval-mode dropout of every kind and a Softplus threshold above the default."""
    torch.manual_seed(6)
    module = nn.Sequential(nn.Linear(4, 6, bias=False), nn.ELU(0.0), nn.AlphaDropout(0.3), nn.Linear(6, 6),
                           nn.LeakyReLU(0.0), nn.Dropout1d(0.5), nn.Linear(6, 6), nn.LeakyReLU(-0.7),
                           nn.Linear(6, 5), nn.LeakyReLU(2.5), nn.Linear(5, 3), nn.Softplus(threshold=40),
                           nn.Linear(3, 2)).double().eval()
    X = np.random.default_rng(7).normal(scale=3.0, size=(60, 4))
    assert_same_outputs(fnn.from_torch(module).predict(X), reference(module, X))


def test_an_activation_first_needs_example_input_and_gets_an_identity_layer():
    torch.manual_seed(2)
    module = nn.Sequential(nn.Tanh(), nn.Linear(3, 2), nn.Sigmoid(), nn.Softplus()).double()
    X = np.random.default_rng(3).normal(size=(25, 3))
    with pytest.raises(fnn.ConversionError, match="layer 0 .Tanh.*example_input"):
        fnn.from_torch(module)
    assert_same_outputs(fnn.from_torch(module, example_input=X).predict(X), reference(module, X))


def test_example_input_shows_where_torchs_softplus_cutoff_differs():
    module = nn.Sequential(nn.Linear(1, 1), nn.Softplus()).double()
    with torch.no_grad():
        module[0].weight.fill_(1.0)
        module[0].bias.fill_(0.0)
    fnn.from_torch(module, example_input=[[3.0], [-2.0], [15.0]])
    with pytest.raises(fnn.ConversionError, match="differs from the module"):
        fnn.from_torch(module, example_input=[[20.5]])


def refused_modules():
    class Custom(nn.Module):
        def forward(self, x):
            return x

    training_dropout = nn.Sequential(nn.Linear(2, 2), nn.Dropout(0.2))
    return [
        ("selu", nn.Sequential(nn.Linear(2, 3), nn.SELU()), r"layer 1 \(SELU\).*1\.0507"),
        ("softplus beta", nn.Sequential(nn.Linear(2, 3), nn.Softplus(beta=2.0)), r"layer 1 \(Softplus\).*beta 2"),
        ("dropout training", training_dropout.train(), r"layer 1 \(Dropout\).*training mode"),
        ("alpha dropout training", nn.Sequential(nn.Linear(2, 2), nn.AlphaDropout(0.2)).train(),
         r"layer 1 \(AlphaDropout\).*training mode"),
        ("softplus threshold", nn.Sequential(nn.Linear(2, 3), nn.Softplus(threshold=5)),
         r"layer 1 \(Softplus\): threshold 5.*exp\(-5\)"),
        ("gelu", nn.Sequential(nn.Linear(2, 3), nn.GELU()), r"layer 1 \(GELU\)"),
        ("nested name", nn.Sequential(nn.Linear(2, 2), nn.Sequential(nn.ReLU(), nn.Softmax(dim=1))),
         r"layer 1\.1 \(Softmax\)"),
        ("float16", nn.Sequential(nn.Linear(2, 2).half()), r"float16"),
        ("custom module", Custom(), "own forward"),
        ("batch norm training", nn.Sequential(nn.Linear(2, 3), nn.BatchNorm1d(3)).train(),
         r"layer 1 \(BatchNorm1d\): in training mode"),
        ("batch norm without running statistics",
         nn.Sequential(nn.Linear(2, 3), nn.BatchNorm1d(3, track_running_stats=False)).eval(),
         r"layer 1 \(BatchNorm1d\): track_running_stats=False"),
        ("batch norm between activations",
         nn.Sequential(nn.Linear(2, 3), nn.ReLU(), nn.BatchNorm1d(3), nn.Tanh(), nn.Linear(3, 1)).eval(),
         r"layer 2 \(BatchNorm1d\): layer 3 \(Tanh\) follows it"),
        ("batch norm last behind an activation", nn.Sequential(nn.Linear(2, 3), nn.ReLU(), nn.BatchNorm1d(3)).eval(),
         r"layer 2 \(BatchNorm1d\): no Linear follows it"),
        ("batch norm features", nn.Sequential(nn.Linear(2, 3), nn.BatchNorm1d(4)).eval(),
         r"layer 1 \(BatchNorm1d\): 4 features after 3 values"),
        ("batch norm of images", nn.Sequential(nn.Linear(2, 3), nn.BatchNorm2d(3)).eval(),
         r"layer 1 \(BatchNorm2d\): only BatchNorm1d"),
    ]


@pytest.mark.parametrize("case", refused_modules(), ids=lambda c: c[0])
def test_what_has_no_exact_form_is_refused_naming_the_layer(case):
    _, module, reason = case
    with pytest.raises(fnn.ConversionError, match=reason):
        fnn.from_torch(module)


def test_a_converted_model_gives_the_c_library_the_same_bits(clib, tmp_path):
    torch.manual_seed(4)
    module = nn.Sequential(nn.Linear(3, 8), nn.Softplus(), nn.Linear(8, 8), nn.Tanh(), nn.Linear(8, 2), nn.Tanh())
    path = tmp_path / "torch.fnn"
    fnn.from_torch(module).save(path)
    X = np.random.default_rng(5).normal(size=(40, 3))
    c_y, status = c_predict(clib, path, X, 2)
    assert not status.any()
    assert fnn.load(path).predict(X).tobytes() == c_y.tobytes()
    assert_same_outputs(c_y, reference(module, X))


def random_batch_norm(rng, n):
    norm = nn.BatchNorm1d(n, eps=float(rng.choice([1e-5, 1e-3])), affine=bool(rng.integers(4)))
    with torch.no_grad():
        norm.running_mean.copy_(torch.as_tensor(rng.normal(size=n)))
        norm.running_var.copy_(torch.as_tensor(rng.uniform(0.2, 3.0, size=n)))
        if norm.affine:
            norm.weight.copy_(torch.as_tensor(rng.uniform(-2.0, 2.0, size=n)))
            norm.bias.copy_(torch.as_tensor(rng.normal(size=n)))
    return norm


def random_sequential_with_batch_norm(rng, ninp):
    """Linear layers with a BatchNorm1d where one folds: at the start, behind a
    Linear, or between an activation and the next Linear."""
    layers = [random_batch_norm(rng, ninp)] if rng.integers(2) else []
    width = ninp
    nlinear = int(rng.integers(1, 4))
    for i in range(nlinear):
        out = int(rng.integers(1, 8))
        layers.append(nn.Linear(width, out))
        width = out
        if rng.integers(2):
            layers.append(random_batch_norm(rng, width))
        if i < nlinear - 1:
            layers.append(ACTIVATIONS[int(rng.integers(len(ACTIVATIONS)))](rng))
            if rng.integers(2):
                layers.append(random_batch_norm(rng, width))
    return nn.Sequential(*layers), nlinear


@pytest.mark.parametrize("dtype", [torch.float64, torch.float32])
def test_eval_mode_batch_norm_folds_into_the_linear_layer_beside_it(dtype):
    rng = np.random.default_rng(11)
    torch.manual_seed(11)
    folded = 0
    for trial in range(25):
        ninp = int(rng.integers(1, 6))
        module, nlinear = random_sequential_with_batch_norm(rng, ninp)
        module = module.to(dtype).eval()
        folded += sum(isinstance(m, nn.BatchNorm1d) for m in module)
        model = fnn.from_torch(module)
        # Folded, not a layer of its own (a last tanh may add one).
        assert model.info()["nlayer"] in (nlinear, nlinear + 1)
        X = rng.normal(scale=2.0, size=(50, ninp))
        assert_same_outputs(model.predict(X), reference(module, X))
    assert folded > 20


def test_batch_norm_folds_before_the_linear_layer_after_an_activation():
    """Linear, ReLU, BatchNorm1d, Linear: the normalisation scales the second
    layer's inputs (its columns), not the first layer's neurons."""
    torch.manual_seed(12)
    norm = random_batch_norm(np.random.default_rng(12), 4)
    module = nn.Sequential(nn.Linear(3, 4), nn.ReLU(), norm, nn.Linear(4, 2)).double().eval()
    model = fnn.from_torch(module)
    assert model.info()["nlayer"] == 2
    # Rows that drive some neurons below zero, where folding into the first layer would differ.
    X = np.random.default_rng(13).normal(scale=3.0, size=(40, 3))
    assert_same_outputs(model.predict(X), reference(module, X))
