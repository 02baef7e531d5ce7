"""VarnelClassifier: what fit builds, its parameters, progress, Ctrl-C and threads."""

import concurrent.futures
import os
import signal
import threading
import time

import numpy as np
import pytest

import varnel
from conftest import assert_same_weights, blobs


def test_fit_predict_and_scores(tmp_path):
    X, y = blobs()
    clf = varnel.VarnelClassifier(hidden_layer_sizes=(5,), epochs=405, change_after=10,
                                  random_state=3).fit(X, y)
    assert list(clf.classes_) == ["c0", "c1", "c2"]
    assert clf.n_features_in_ == 3
    assert clf.network_.layer_sizes == [1, 3, 5, 3]
    # 405 epochs in cycles of 10 run 41 cycles.
    assert clf.n_iter_ == len(clf.loss_curve_) == 41 and clf.loss_ == clf.loss_curve_[-1]
    assert clf.loss_curve_[-1] < clf.loss_curve_[0]

    proba = clf.predict_proba(X)
    np.testing.assert_allclose(proba.sum(axis=1), 1.0)
    assert (clf.classes_[proba.argmax(axis=1)] == clf.predict(X)).all()
    assert clf.score(X, y) > 0.95

    clf.save(tmp_path / "trained.wgt")
    assert varnel.Network(str(tmp_path / "trained.wgt")).to_text() == clf.network_.to_text()


def test_examples_default_to_the_smallest_class_and_seeds_repeat():
    X, y = blobs()
    params = dict(hidden_layer_sizes=(4,), epochs=40, random_state=8)
    default = varnel.VarnelClassifier(**params).fit(X, y)
    same = varnel.VarnelClassifier(examples_per_class=20, **params).fit(X, y)
    assert_same_weights(default.network_, same.network_)
    other = varnel.VarnelClassifier(examples_per_class=10, **params).fit(X, y)
    assert default.network_.to_text() != other.network_.to_text()


@pytest.mark.parametrize("params, y_change, message", [
    (dict(examples_per_class=21), None, "examples_per_class must be an int from 1 to the smallest"),
    (dict(examples_per_class=0), None, "examples_per_class"),
    (dict(epochs=0), None, "epochs must be a positive int"),
    (dict(change_after=2.5), None, "change_after must be a positive int"),
    (dict(hidden_layer_sizes=(3, 0)), None, "hidden_layer_sizes"),
    (dict(random_state=-1), None, "random_state must be from 0"),
    (dict(validation_fraction=1.0), None, "validation_fraction must be above 0 and below 1"),
    (dict(keep_best=True), None, "keep_best needs validation_fraction"),
    (dict(validation_fraction=0.2, patience=0), None, "patience must be None or an int"),
    # 20 rows of the smallest class less 4 held out leave 16.
    (dict(validation_fraction=0.2, examples_per_class=17), None, "smallest class's 16 rows"),
    ({}, "one class", "at least 2 classes"),
])
def test_bad_parameters_and_data_raise_value_errors(params, y_change, message):
    X, y = blobs()
    if y_change == "one class":
        y = np.full(len(y), "only")
    with pytest.raises(ValueError, match=message):
        varnel.VarnelClassifier(**{"epochs": 10, **params}).fit(X, y)


def test_held_out_rows_are_measured_every_cycle_and_patience_stops():
    X, y = blobs()
    clf = varnel.VarnelClassifier(hidden_layer_sizes=(4,), epochs=2000, change_after=5,
                                  learning_rate=0.5, validation_fraction=0.25, patience=3,
                                  random_state=2).fit(X, y)
    assert len(clf.validation_error_curve_) == len(clf.validation_accuracy_curve_) == clf.n_iter_
    # Stopped 3 cycles after the first cycle of the lowest held-out error.
    assert clf.n_iter_ < 400 and clf.n_iter_ - clf.best_cycle_ == 3
    curve = clf.validation_error_curve_
    assert curve[clf.best_cycle_ - 1] == min(curve) < min(curve[:clf.best_cycle_ - 1], default=9)
    assert all(0.0 <= a <= 1.0 for a in clf.validation_accuracy_curve_)


def test_verbose_prints_a_line_per_cycle(capsys):
    X, y = blobs()
    clf = varnel.VarnelClassifier(epochs=30, change_after=10, verbose=True, random_state=1)
    clf.fit(X, y)
    lines = capsys.readouterr().err.splitlines()
    assert [line.split(",")[0] for line in lines] == [
        "Cycle 1: epochs 10", "Cycle 2: epochs 20", "Cycle 3: epochs 30"]
    assert lines[-1].endswith("error %.6g" % clf.loss_)


def test_ctrl_c_interrupts_a_fit_and_keeps_the_interpreter():
    X, y = blobs(n_per_class=(300, 300, 300))
    clf = varnel.VarnelClassifier(epochs=10**7, change_after=1, random_state=1)
    timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            clf.fit(X, y)
    finally:
        timer.cancel()
    # The network of the cycles that ran is kept and usable.
    assert 0 < clf.n_iter_ < 10**7
    assert clf.predict(X[:3]).shape == (3,)


def test_fits_in_threads_equal_the_same_fits_in_turn():
    X, y = blobs()
    settings = [dict(random_state=s, learning_rate=r, epochs=150, hidden_layer_sizes=(6,))
                for s, r in ((1, 0.1), (2, 0.1), (1, 0.3), (4, 0.2))]
    serial = [varnel.VarnelClassifier(**p).fit(X, y) for p in settings]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        threaded = list(pool.map(lambda p: varnel.VarnelClassifier(**p).fit(X, y), settings))
    for a, b in zip(serial, threaded):
        assert_same_weights(a.network_, b.network_)
        assert a.loss_curve_ == b.loss_curve_
    # The settings differ, and so do the networks.
    assert serial[0].network_.to_text() != serial[1].network_.to_text()


def test_other_threads_run_while_a_fit_trains():
    # The main thread counts, sleeping a little between counts, while a fit
    # trains in another thread. A fit that held the GIL through its cycles
    # would stop the counting between the end of one cycle and the next.
    ticks = 0
    gaps = []
    previous = None

    class Noting(varnel.VarnelClassifier):
        def _after_cycle(self, *figures):
            nonlocal previous
            if previous is not None:
                gaps.append(ticks - previous)
            super()._after_cycle(*figures)
            previous = ticks

    X, y = blobs(n_per_class=(200, 200, 200))
    fit = threading.Thread(target=Noting(epochs=1200, change_after=300, random_state=1).fit,
                           args=(X, y))
    fit.start()
    while fit.is_alive():
        ticks += 1
        time.sleep(0.001)
    fit.join()
    assert len(gaps) == 3 and max(gaps) >= 3
