"""varnel.Network: files, layers, weights and flags, recall."""

import pickle

import numpy as np
import pytest

import varnel
from conftest import assert_same_weights


def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


def test_file_round_trip_keeps_layers_weights_and_flags(source_dir, tmp_path):
    net = varnel.Network(str(source_dir / "examples" / "iris-start.wgt"))
    assert (net.type, net.layer_sizes, net.input_layer, net.output_layer) == ("MLP", [1, 4, 6, 3],
                                                                              1, 3)
    assert net.connections == [(0, 2), (1, 2), (0, 3), (2, 3)]
    net.write(str(tmp_path / "copy.wgt"))
    copy = varnel.Network(str(tmp_path / "copy.wgt"))
    assert copy.to_text() == net.to_text()
    assert_same_weights(copy, net)
    for f, t in net.connections:
        assert net.weights(f, t).shape == (net.layer_sizes[t], net.layer_sizes[f])
        np.testing.assert_array_equal(copy.flags(f, t), net.flags(f, t))
    assert (net.flags(1, 2) == 3).all()


def test_recall_of_a_hand_set_network():
    # One sigmoid output fed by a bias neuron (output 1) and two inputs:
    # out = sigmoid(b + w1 x1 + w2 x2).
    net = varnel.Network.mlp([2, 1], bias=True)
    net.set_weights(0, 2, np.array([[0.5]]))
    net.set_weights(1, 2, np.array([[2.0, -1.0]]))
    X = np.array([[0.0, 0.0], [1.0, 0.5], [-2.0, 3.0]])
    expected = sigmoid(0.5 + X @ np.array([2.0, -1.0]))[:, None]
    np.testing.assert_allclose(net.recall(X), expected, rtol=1e-14)
    assert net.recall(np.empty((0, 2))).shape == (0, 1)


def test_arrays_are_copies():
    net = varnel.Network.mlp([2, 3, 1], seed=3)
    weights = net.weights(1, 2)
    weights[:] = 7.0
    assert not (net.weights(1, 2) == 7.0).any()


def test_mlp_draws_as_varnel_init_and_keeps_file_precision():
    a = varnel.Network.mlp([3, 4, 2], range=0.5, seed=11)
    b = varnel.Network.mlp([3, 4, 2], range=0.5, seed=11)
    c = varnel.Network.mlp([3, 4, 2], range=0.5, seed=12)
    assert a.to_text() == b.to_text() != c.to_text()
    assert_same_weights(varnel.Network.from_text(a.to_text()), a)
    for f, t in a.connections:
        assert (np.abs(a.weights(f, t)) <= 0.5).all()


def test_pickle_restores_every_bit():
    net = varnel.Network.mlp([2, 3, 2], seed=5)
    net.set_weights(1, 2, net.weights(1, 2) + 1e-17 + np.pi / 3)  # more digits than the file keeps
    assert_same_weights(pickle.loads(pickle.dumps(net)), net)


@pytest.mark.parametrize("call, message", [
    (lambda net: net.recall(np.zeros((2, 3))), "2 columns"),
    (lambda net: net.recall(np.zeros(2)), "2-D"),
    (lambda net: net.weights(0, 9), "no layers 0 and 9"),
    (lambda net: net.set_weights(1, 2, np.zeros((2, 2))), r"shape \(1, 2\)"),
    (lambda net: varnel.Network("/nonexistent/net.wgt"), "Error on File Open"),
    (lambda net: varnel.Network.from_text("[NeuralNetwork]"), ""),
    (lambda net: varnel.Network.mlp([2]), "two layer sizes"),
    (lambda net: varnel.Network.mlp([2, 1], range=float("nan")), "range must be a positive"),
])
def test_failures_raise_varnel_error(call, message):
    net = varnel.Network.mlp([2, 1])
    with pytest.raises(varnel.VarnelError, match=message):
        call(net)
    assert issubclass(varnel.VarnelError, ValueError)
