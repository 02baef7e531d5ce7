#ifndef NEURALNETS_EXPONENTIAL_H_
#define NEURALNETS_EXPONENTIAL_H_

namespace varnel {

// The exponential that the sigmoid functions take, computed by the library
// itself so that every route gives the same bits: one neuron at a time, a
// layer or a block four lanes side by side, and any machine, whatever its
// C library. It is the table-driven method with fused multiply-adds that
// current C libraries use on x86-64 processors with FMA (x = k ln2/128 + r,
// e^x = 2^(k/128) e^r, e^r by a polynomial of degree 5), and it gives their
// results to the bit there. Out of range it gives what they give too: inf
// above log(DBL_MAX), 0.0 below the smallest subnormal, NaN for NaN.
double Exp(double x);

// values[i] := Exp(values[i]) for 0 <= i < n, four lanes at a time on
// processors with AVX2 and FMA.
void Exps(double* values, long n);

}  // namespace varnel

#endif  // NEURALNETS_EXPONENTIAL_H_
