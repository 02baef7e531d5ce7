"""scikit-learn's own checks of an estimator, run on VarnelClassifier."""

from sklearn.utils.estimator_checks import parametrize_with_checks

from varnel import VarnelClassifier


@parametrize_with_checks([VarnelClassifier(random_state=0)])
def test_sklearn_estimator_checks(estimator, check):
    check(estimator)
