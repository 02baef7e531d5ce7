"""Shared set-up of the Python tests: where the build and the sources are, a
data set, and the comparison of two networks.

CTest runs these tests with the package of the build folder on PYTHONPATH and
VARNEL_BUILD_DIR / VARNEL_SOURCE_DIR set (tests/python/CMakeLists.txt).
"""

import os
import pathlib

import numpy as np
import pytest


@pytest.fixture(scope="session")
def build_dir():
    return pathlib.Path(os.environ["VARNEL_BUILD_DIR"])


@pytest.fixture(scope="session")
def source_dir():
    return pathlib.Path(os.environ["VARNEL_SOURCE_DIR"])


def blobs(n_per_class=(30, 20, 25), n_features=3, seed=0):
    """Separable classes around distinct centres in [0, 1], labelled with strings."""
    rng = np.random.RandomState(seed)
    centres = rng.uniform(0.2, 0.8, size=(len(n_per_class), n_features))
    X = np.vstack([c + 0.05 * rng.standard_normal((n, n_features))
                   for c, n in zip(centres, n_per_class)])
    y = np.repeat(np.array(["c%d" % k for k in range(len(n_per_class))]), n_per_class)
    order = rng.permutation(len(y))
    return X[order], y[order]


def assert_same_weights(a, b):
    """Networks a and b have the same connection sets, their weights equal to the bit."""
    assert a.connections == b.connections
    for f, t in a.connections:
        np.testing.assert_array_equal(a.weights(f, t), b.weights(f, t))
