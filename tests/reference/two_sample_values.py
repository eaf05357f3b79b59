#!/usr/bin/python3
# The independent values of tests/two_sample_test_test.cpp: the statistics by scipy 1.10 and
# networkx 2.8 (Debian's python3-scipy and python3-networkx), the kernel MMD written out with
# numpy, and exact permutation p-values by scipy.stats.permutation_test enumerating every
# partition. R's energy package gives the E statistic (tests/reference/two_sample_values.R).
#   /usr/bin/python3 tests/reference/two_sample_values.py
import itertools

import networkx as nx
import numpy as np
from scipy import stats
from scipy.stats._morestats import _anderson_ksamp_midrank

x = np.array([0.3, -1.2, 2.5, 0.7, 1.1, 0.2, -0.4])
y = np.array([4.0, 3.1, 5.2, 2.9, 1.0, 2.2])
px = np.array([[0.0, 0.0], [1.0, 0.5], [-0.5, 1.5], [2.0, -1.0], [0.3, 0.8], [1.2, -0.3]])
py = np.array([[3.0, 1.0], [2.5, 2.5], [4.0, 0.0], [1.5, 3.5], [3.2, 2.2], [0.9, 1.9]])


def ad(a, b):
    # scipy reports the standardised statistic; its midrank helper gives A2akN itself.
    samples = [a, b]
    Z = np.sort(np.hstack(samples))
    Zstar = np.unique(Z)
    n = np.array([len(a), len(b)])
    return _anderson_ksamp_midrank(samples, Z, Zstar, 2, n, len(Z))


def kuiper(a, b):
    z = np.sort(np.concatenate([a, b]))
    f = np.searchsorted(np.sort(a), z, side="right") / len(a)
    g = np.searchsorted(np.sort(b), z, side="right") / len(b)
    return max(0, np.max(f - g)) + max(0, np.max(g - f))


def mmd(a, b):
    pool = np.vstack([a.reshape(len(a), -1), b.reshape(len(b), -1)])
    d = np.sqrt(((pool[:, None, :] - pool[None, :, :]) ** 2).sum(-1))
    med = np.median(d[np.triu_indices(len(pool), 1)])
    k = np.exp(-d ** 2 / (2 * med ** 2))
    n = len(a)
    return k[:n, :n].mean() + k[n:, n:].mean() - 2 * k[:n, n:].mean()


def graph(a, b):
    pool = np.vstack([a.reshape(len(a), -1), b.reshape(len(b), -1)])
    g = nx.Graph()
    for i, j in itertools.combinations(range(len(pool)), 2):
        g.add_edge(i, j, weight=float(np.linalg.norm(pool[i] - pool[j])))
    return g, len(a)


def fr(a, b):
    g, n = graph(a, b)
    tree = nx.minimum_spanning_tree(g)
    return sum((i < n) != (j < n) for i, j in tree.edges())


def cm(a, b):
    g, n = graph(a, b)
    matching = nx.min_weight_matching(g)
    return sum((i < n) != (j < n) for i, j in matching)


print("KS", repr(stats.ks_2samp(x, y).statistic))
print("CvM", repr(stats.cramervonmises_2samp(x, y).statistic))
print("AD", repr(ad(x, y)))
print("W1", repr(stats.wasserstein_distance(x, y)))
print("Kuiper", repr(kuiper(x, y)))
print("MMD 1-D", repr(mmd(x, y)))
print("MMD 2-D", repr(mmd(px, py)))
print("FR 1-D", fr(x, y), "FR 2-D", fr(px, py))
print("CM 2-D", cm(px, py))

# Exact permutation p-values: every one of the C(13, 7) = 1716 partitions.
for name, statistic, alternative in [
    ("KS", lambda a, b: stats.ks_2samp(a, b).statistic, "greater"),
    ("CvM", lambda a, b: stats.cramervonmises_2samp(a, b).statistic, "greater"),
    ("W1", stats.wasserstein_distance, "greater"),
    ("AD", ad, "greater"),
]:
    r = stats.permutation_test((x, y), statistic, permutation_type="independent", vectorized=False,
                               n_resamples=10**6, alternative=alternative)
    print("exact", name, repr(r.pvalue), "partitions", len(r.null_distribution))
