"""A grid search run on a dask.distributed cluster of two worker processes
gives the results of the same search run serially."""

import logging

import joblib
import numpy as np
import pytest

pytest.importorskip("distributed", reason="dask.distributed is not installed: apt-get install "
                    "python3-dask python3-distributed")
from dask.distributed import Client, LocalCluster  # noqa: E402
from sklearn.model_selection import GridSearchCV  # noqa: E402

from conftest import assert_same_weights, blobs
from varnel import VarnelClassifier

# The distribution's tornado warns about its own use of asyncio inside dask.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")

GRID = {"hidden_layer_sizes": [(3,), (8,)], "learning_rate": [0.05, 0.3]}


def search(X, y):
    estimator = VarnelClassifier(epochs=60, change_after=10, random_state=0)
    return GridSearchCV(estimator, GRID, cv=3).fit(X, y)


def test_grid_search_on_a_local_cluster_equals_the_serial_search():
    X, y = blobs(n_per_class=(40, 30, 35))
    serial = search(X, y)
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
            Client(cluster):
        with joblib.parallel_backend("dask"):
            distributed = search(X, y)

    assert distributed.cv_results_["params"] == serial.cv_results_["params"]
    for key in ("mean_test_score", "rank_test_score", "split0_test_score", "split1_test_score",
                "split2_test_score"):
        np.testing.assert_array_equal(distributed.cv_results_[key], serial.cv_results_[key])
    assert distributed.best_params_ == serial.best_params_
    assert_same_weights(distributed.best_estimator_.network_, serial.best_estimator_.network_)
