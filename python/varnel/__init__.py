"""Varnel from Python: networks and a scikit-learn classifier.

- Network: read and write network files, inspect layers, weights and flags as
  numpy arrays (copies), and recall a 2-D array of patterns.
- VarnelClassifier: a scikit-learn estimator that trains an MLP by the
  class-balanced bootstrap of the varnel program.
- VarnelError: raised for every failure of the library (a ValueError).
"""

import copyreg

from ._varnel import Network, VarnelError, __version__
from .classifier import VarnelClassifier

__all__ = ["Network", "VarnelClassifier", "VarnelError", "__version__"]


def _network_from_state(text, weights):
    """A network from its file text, with its weights restored to the last bit."""
    network = Network.from_text(text)
    for (from_layer, to_layer), values in weights:
        network.set_weights(from_layer, to_layer, values)
    return network


def _reduce_network(network):
    # The file text keeps 15 decimals of every weight; the arrays keep the
    # rest, so a pickled network recalls exactly as the original.
    weights = [((f, t), network.weights(f, t)) for f, t in network.connections]
    return _network_from_state, (network.to_text(), weights)


copyreg.pickle(Network, _reduce_network)
