"""VarnelClassifier: the varnel program's training as a scikit-learn estimator."""

import sys

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.utils import check_random_state
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import check_is_fitted

from ._varnel import Network, held_out_count

_MAX_SEED = 2**32 - 1


class VarnelClassifier(ClassifierMixin, BaseEstimator):
    """Multilayer perceptron trained by class-balanced bootstrap back-propagation.

    fit builds one output per class and an MLP with sigmoid units and a bias:
    the inputs, the ``hidden_layer_sizes`` layers, the outputs. Its start
    weights are drawn in [-init_range, init_range) as ``varnel-init --seed``
    draws them. Then, cycle after cycle, it draws a sample of
    ``examples_per_class`` rows of every class (without repetition within a
    class, in random order), trains on it for ``change_after`` epochs and
    draws again, until ``epochs`` epochs are spent: the training of the
    ``varnel`` program, with the same parameters. With the same data, the
    same parameters and ``Seed = random_state`` (for both the program and
    varnel-init) the program gives the same network.

    Inputs are used as given; scale them to about [0, 1] (a MinMaxScaler in a
    pipeline, say) as the program's import script does.

    Parameters
    ----------
    hidden_layer_sizes : tuple of int, default=(10,)
        Neurons of each hidden layer; () for none.
    examples_per_class : int or None, default=None
        Rows drawn from every class per cycle; None: the smallest class's
        row count.
    epochs : int, default=1000
        Epochs in all, rounded up to whole cycles.
    change_after : int, default=10
        Epochs per cycle, after which a fresh sample is drawn.
    learning_rate : float, default=0.1
    momentum : float, default=0.9
        Both are used as 32-bit floats, as the program reads them.
    batch : bool, default=False
        Update once per epoch instead of after every row.
    init_range : float, default=0.5
        Range of the start weights.
    validation_fraction : float or None, default=None
        Above 0 and below 1: before training, this fraction of every class's
        rows (rounded; at least one, never all, of a class of two rows or
        more) is set aside at random and never drawn, and the network is
        measured on it after every cycle (the program's Validation).
        examples_per_class then counts against the rows that remain.
    keep_best : bool, default=False
        Keep the network of the first cycle of the lowest held-out error
        instead of the last (KeepBest); needs validation_fraction.
    patience : int or None, default=None
        Stop when this many cycles in a row brought no new lowest held-out
        error (Patience); needs validation_fraction.
    random_state : int, RandomState or None, default=None
        An int from 0 to 2**32 - 1 is the seed of the start weights and of
        the sampling (the program's Seed); otherwise a seed is drawn from it.
    verbose : bool, default=False
        Print one line per cycle on standard error.

    Attributes
    ----------
    classes_ : ndarray of shape (n_classes,)
    n_features_in_ : int
    network_ : varnel.Network
        The trained network; ``save`` writes it as a network file.
    loss_curve_ : list of float
        The last epoch's error (mean squared error on the cycle's sample) of
        every cycle.
    loss_ : float
        The last entry of loss_curve_, the error the program prints.
    n_iter_ : int
        Cycles run.
    validation_error_curve_, validation_accuracy_curve_ : list of float
        With validation_fraction: the RMS error and the balanced accuracy on
        the held-out rows after every cycle; empty without.
    best_cycle_ : int or None
        With validation_fraction: the first cycle of the lowest held-out
        error (counted from 1).
    seed_ : int
        The seed used.

    Fitting releases the GIL, so fits in several threads run at once; each
    draws from a generator of its own, so their results are those of the
    same fits run one after another. Ctrl-C during fit stops it after the
    current cycle with KeyboardInterrupt; the estimator then holds the
    network trained so far.
    """

    def __init__(self, hidden_layer_sizes=(10,), examples_per_class=None, epochs=1000,
                 change_after=10, learning_rate=0.1, momentum=0.9, batch=False,
                 init_range=0.5, validation_fraction=None, keep_best=False, patience=None,
                 random_state=None, verbose=False):
        self.hidden_layer_sizes = hidden_layer_sizes
        self.examples_per_class = examples_per_class
        self.epochs = epochs
        self.change_after = change_after
        self.learning_rate = learning_rate
        self.momentum = momentum
        self.batch = batch
        self.init_range = init_range
        self.validation_fraction = validation_fraction
        self.keep_best = keep_best
        self.patience = patience
        self.random_state = random_state
        self.verbose = verbose

    def fit(self, X, y):
        """Trains a new network on X (n_samples, n_features) and the labels y."""
        X, y = self._validate_data(X, y, dtype=np.float64, order="C")
        check_classification_targets(y)
        self.classes_, codes = np.unique(y, return_inverse=True)
        if len(self.classes_) < 2:
            raise ValueError("VarnelClassifier needs samples of at least 2 classes; got 1 class")
        rows = [np.ascontiguousarray(X[codes == k]) for k in range(len(self.classes_))]
        self._check_parameters()
        validation = self._validation()
        examples = self._examples(min(len(r) - self._held_out(validation, len(r)) for r in rows))
        self.seed_ = self._seed()

        sizes = [X.shape[1], *self.hidden_layer_sizes, len(self.classes_)]
        self.network_ = Network.mlp(sizes, bias=True, range=float(self.init_range),
                                    seed=self.seed_)
        self.loss_curve_ = []
        self.validation_error_curve_ = []
        self.validation_accuracy_curve_ = []
        self.best_cycle_ = None
        try:
            _, best_cycle = self.network_.train_bootstrap(
                rows, [examples] * len(rows), int(self.epochs), int(self.change_after),
                float(self.learning_rate), float(self.momentum), bool(self.batch), self.seed_,
                validation, bool(self.keep_best), int(self.patience or 0), self._after_cycle)
            self.best_cycle_ = best_cycle or None
        finally:
            # An interrupted fit keeps the network of its last whole cycle.
            self.n_iter_ = len(self.loss_curve_)
            self.loss_ = self.loss_curve_[-1] if self.loss_curve_ else None
        return self

    def predict_proba(self, X):
        """The outputs of the network for every row, divided by their sum.

        These are scores that sum to 1 per row, in the order of classes_, not
        calibrated probabilities.
        """
        outputs = self._recall(X)
        sums = outputs.sum(axis=1, keepdims=True)
        with np.errstate(invalid="ignore", divide="ignore"):
            scores = outputs / sums
        scores[sums[:, 0] == 0] = 1.0 / outputs.shape[1]
        return scores

    def predict(self, X):
        """The class of the largest output of every row (the first of equal ones)."""
        outputs = self._recall(X)
        return self.classes_[np.argmax(outputs, axis=1)]

    def save(self, path):
        """Writes the trained network to path in the network file format."""
        check_is_fitted(self)
        self.network_.write(str(path))

    # ---- helpers ----

    def _recall(self, X):
        check_is_fitted(self)
        X = self._validate_data(X, dtype=np.float64, order="C", reset=False)
        return self.network_.recall(X)

    def _examples(self, smallest):
        if self.examples_per_class is None:
            return smallest
        examples = self.examples_per_class
        if not isinstance(examples, (int, np.integer)) or not 1 <= examples <= smallest:
            raise ValueError("examples_per_class must be an int from 1 to the smallest class's "
                             "%d rows; got %r" % (smallest, examples))
        return int(examples)

    @staticmethod
    def _held_out(validation, rows):
        return held_out_count(validation, rows) if validation > 0 else 0

    def _validation(self):
        """The held-out fraction as the training takes it: 0.0 for none."""
        fraction = self.validation_fraction
        if fraction is None:
            for name in ("keep_best", "patience"):
                if getattr(self, name):
                    raise ValueError("%s needs validation_fraction" % name)
            return 0.0
        if not isinstance(fraction, (float, int, np.floating, np.integer)) or not 0 < fraction < 1:
            raise ValueError("validation_fraction must be above 0 and below 1; got %r" % (fraction,))
        patience = self.patience
        if patience is not None and (not isinstance(patience, (int, np.integer)) or patience < 1):
            raise ValueError("patience must be None or an int of at least 1; got %r" % (patience,))
        return float(fraction)

    def _check_parameters(self):
        for name in ("epochs", "change_after"):
            value = getattr(self, name)
            if not isinstance(value, (int, np.integer)) or not 1 <= value <= 2**31 - 1:
                raise ValueError("%s must be a positive int; got %r" % (name, value))
        for size in self.hidden_layer_sizes:
            if not isinstance(size, (int, np.integer)) or size < 1:
                raise ValueError("hidden_layer_sizes must hold positive ints; got %r"
                                 % (self.hidden_layer_sizes,))

    def _seed(self):
        state = self.random_state
        if isinstance(state, (int, np.integer)) and not isinstance(state, bool):
            if not 0 <= state <= _MAX_SEED:
                raise ValueError("random_state must be from 0 to %d; got %r" % (_MAX_SEED, state))
            return int(state)
        return int(check_random_state(state).randint(0, 2**31 - 1))

    def _after_cycle(self, cycles, epochs, error, held_out_error, held_out_accuracy):
        self.loss_curve_.append(error)
        held_out = ""
        if not np.isnan(held_out_error):
            self.validation_error_curve_.append(held_out_error)
            self.validation_accuracy_curve_.append(held_out_accuracy)
            held_out = ", held-out error %.6g, balanced accuracy %.1f%%" % (
                held_out_error, 100 * held_out_accuracy)
        if self.verbose:
            print("Cycle %d: epochs %d, error %.6g%s" % (cycles, epochs, error, held_out),
                  file=sys.stderr, flush=True)
