// Integration, differentiation and element-wise maths against numpy and scipy.
#include <gtest/gtest.h>

#include "KeTestSupport.h"
#include "PyOracle.h"

#include <cmath>

namespace {

// Bound for the comparisons with the script. Cases worked out by hand are compared exactly or with
// their own limits.
constexpr double REL = 1e-9;

// Returns the running integral, one value per sample, or an empty vector when the call is refused.
QVector<double> integral(const QVector<double>& x, double fs, int32_t method)
{
    QVector<double> out(x.size());
    return ke_transform_integrate(x.constData(), uint32_t(x.size()), fs, method, out.data()) == KE_OK
               ? out
               : QVector<double>();
}

// Counterpart of integral() for slopes, with the same empty result on refusal.
QVector<double> derivative(const QVector<double>& x, double fs, int32_t method)
{
    QVector<double> out(x.size());
    return ke_transform_differentiate(x.constData(), uint32_t(x.size()), fs, method, out.data()) == KE_OK
               ? out
               : QVector<double>();
}

// Trapezoid against scipy's cumulative trapezoid; Simpson against scipy's
// composite Simpson rule over [0, i] (even i) or the first interval by the
// trapezoid and Simpson from there (odd i); derivatives against
// numpy.gradient and numpy.diff.
TEST(KeTransform, MatchesScipy)
{
    const QVector<double> x = testSignal(501, 40, 3.0);
    const double fs = 250.0;
    PyOracle oracle;
    oracle.input("x", x);
    oracle.input("fs", fs);
    // Both Simpson branches pass scipy an odd number of samples, hence an even number of
    // intervals, so its special treatment of a leftover interval never comes in. For i = 3 that is
    // a trapezoid over x[0..1] plus Simpson over x[1..3]. The forward difference repeats its last
    // slope and the backward one starts with 0, which keeps all outputs as long as the input.
    ASSERT_TRUE(oracle.run(R"PY(
x = inp("x"); dt = 1.0 / inp("fs")[0]
out("trap", scipy.integrate.cumulative_trapezoid(x, dx=dt, initial=0))
simp = [0.0, (x[0] + x[1]) * dt / 2]
for i in range(2, len(x)):
    if i % 2 == 0:
        simp.append(scipy.integrate.simpson(x[: i + 1], dx=dt))
    else:
        simp.append((x[0] + x[1]) * dt / 2 + scipy.integrate.simpson(x[1 : i + 1], dx=dt))
out("simp", simp)
out("central", np.gradient(x, dt, edge_order=1))
d = np.diff(x) / dt
out("forward", np.append(d, d[-1])); out("backward", np.insert(d, 0, 0.0))
)PY")) << qPrintable(oracle.error());
    EXPECT_TRUE(closeSeries(integral(x, fs, KE_TRANSFORM_TRAPEZOID), oracle.output("trap"), REL));
    EXPECT_TRUE(closeSeries(integral(x, fs, KE_TRANSFORM_SIMPSON), oracle.output("simp"), REL));
    EXPECT_TRUE(closeSeries(derivative(x, fs, KE_TRANSFORM_CENTRAL), oracle.output("central"), REL));
    EXPECT_TRUE(closeSeries(derivative(x, fs, KE_TRANSFORM_FORWARD), oracle.output("forward"), REL));
    EXPECT_TRUE(closeSeries(derivative(x, fs, KE_TRANSFORM_BACKWARD), oracle.output("backward"), REL));
}

// The error of Simpson's rule depends on the fourth derivative, which is zero for a cubic, so only
// rounding remains. The integral of t^3 - 2t is t^4 / 4 - t^2, which is 48 at the last point, t =
// 4.
TEST(KeTransform, SimpsonIsExactForCubics)
{
    const double fs = 10.0;
    QVector<double> x;
    for (int i = 0; i < 41; ++i) x << std::pow(i / fs, 3) - 2.0 * (i / fs);
    const QVector<double> y = integral(x, fs, KE_TRANSFORM_SIMPSON);
    // Odd positions are left out because they begin with a trapezoid interval, which is not exact
    // for a cubic.
    for (int i = 0; i < x.size(); i += 2) {
        const double t = i / fs;
        EXPECT_NEAR(y[i], std::pow(t, 4) / 4 - t * t, 1e-12) << i;
    }
}

TEST(KeTransform, DocumentedCasesAndRefusals)
{
    // At a rate of 2 the step is 0.5, so each interval between ones adds 0.5.
    EXPECT_EQ(integral({1, 1, 1}, 2.0, KE_TRANSFORM_TRAPEZOID), (QVector<double>{0, 0.5, 1}));
    const double x[3] = {1, 2, 4};
    double out[3] = {-1, -1, -1};
    // Each row breaks one requirement and keeps the rest valid, so the expected code can be traced
    // to a single cause. Simpson and the central difference need at least three samples, the rate
    // must be positive and not NaN, and a method of the other family is unsupported rather than
    // invalid.
    const struct {
        bool integrate;
        const double* x;
        uint32_t n;
        double fs;
        int32_t method;
        int32_t expected;
    } cases[] = {
        {true, x, 2, 1.0, KE_TRANSFORM_SIMPSON, KE_ERR_INVALID},
        {true, x, 3, 0.0, KE_TRANSFORM_TRAPEZOID, KE_ERR_INVALID},
        {true, x, 3, -1.0, KE_TRANSFORM_TRAPEZOID, KE_ERR_INVALID},
        {true, x, 3, std::nan(""), KE_TRANSFORM_TRAPEZOID, KE_ERR_INVALID},
        {true, x, 0, 1.0, KE_TRANSFORM_TRAPEZOID, KE_ERR_INVALID},
        {true, nullptr, 3, 1.0, KE_TRANSFORM_TRAPEZOID, KE_ERR_INVALID},
        {true, x, 3, 1.0, KE_TRANSFORM_CENTRAL, KE_ERR_UNSUPPORTED},
        {false, x, 2, 1.0, KE_TRANSFORM_CENTRAL, KE_ERR_INVALID},
        {false, x, 3, 1.0, KE_TRANSFORM_TRAPEZOID, KE_ERR_UNSUPPORTED},
        {false, x, 3, 1.0, KE_TRANSFORM_SIMPSON, KE_ERR_UNSUPPORTED},
        {false, x, 3, 1.0, 5, KE_ERR_UNSUPPORTED},
        {false, x, 3, 0.0, KE_TRANSFORM_FORWARD, KE_ERR_INVALID},
    };
    for (const auto& c : cases) {
        const int32_t rc = c.integrate ? ke_transform_integrate(c.x, c.n, c.fs, c.method, out)
                                       : ke_transform_differentiate(c.x, c.n, c.fs, c.method, out);
        EXPECT_EQ(rc, c.expected) << c.integrate << " n=" << c.n << " method " << c.method;
    }
    EXPECT_EQ(out[0], -1.0) << "nothing written on refusal";
    EXPECT_EQ(ke_transform_integrate(x, 3, 1.0, KE_TRANSFORM_TRAPEZOID, nullptr), KE_ERR_INVALID);

    // A single sample has no neighbour: slope 0, nothing read beyond it.
    const double single = 5.0;
    double slope = -1.0;
    EXPECT_EQ(ke_transform_differentiate(&single, 1, 10.0, KE_TRANSFORM_FORWARD, &slope), KE_OK);
    EXPECT_EQ(slope, 0.0);
    // Set back to -1 so that the 0 from the forward call cannot stand in for the backward result.
    slope = -1.0;
    EXPECT_EQ(ke_transform_differentiate(&single, 1, 10.0, KE_TRANSFORM_BACKWARD, &slope), KE_OK);
    EXPECT_EQ(slope, 0.0);
    // The only slope is (3 - 1) * 2 = 4, and the last sample repeats it because it has no right
    // neighbour.
    EXPECT_EQ(derivative({1, 3}, 2.0, KE_TRANSFORM_FORWARD), (QVector<double>{4, 4}));
}

TEST(KeMath, FunctionsMatchNumpy)
{
    // Values inside, on and outside the domains: log of a negative number and arcsin of 10 must
    // give NaN as in numpy, and exp(700) is still finite near 1e304. 4503599627370497 is 2^52 + 1,
    // where doubles are 1 apart, so ceil and floor must return it unchanged.
    QVector<double> x = {-1e6, -3.7, -1.0, -0.5, -1e-300, -0.0, 0.0, 1e-12, 0.3, 0.5, 0.999, 1.0,
                         1.5, 2.0, 10.0, 700.0, 4503599627370497.0, std::nan(""), INFINITY, -INFINITY};
    PyOracle oracle;
    oracle.input("x", x);
    // The position in this list is the function number used below, so its order must follow the
    // constants from KE_MATH_SIN to KE_MATH_FLOOR. The errstate block silences numpy's warnings
    // for arguments outside a domain.
    ASSERT_TRUE(oracle.run(R"PY(
x = inp("x")
fs = [np.sin, np.cos, np.tan, np.arcsin, np.arccos, np.arctan, np.sinh, np.cosh, np.tanh, np.exp,
      np.log, np.log10, np.sqrt, np.abs, np.ceil, np.floor]
with np.errstate(all="ignore"):
    for i, f in enumerate(fs):
        out("f%d" % i, f(x))
    out("pow2", np.power(x, 2.0)); out("pow_half", np.power(x, 0.5)); out("pow_m3", np.power(x, -3.0))
)PY")) << qPrintable(oracle.error());
    QVector<double> y(x.size());
    for (int32_t f = KE_MATH_SIN; f <= KE_MATH_FLOOR; ++f) {
        ASSERT_EQ(ke_math_array_function(x.constData(), uint32_t(x.size()), f, nullptr, y.data()), KE_OK);
        for (int i = 0; i < x.size(); ++i)
            EXPECT_TRUE(closeValue(y[i], oracle.output(QString("f%1").arg(f))[i], REL, 1e-300))
                << "function " << f << " of " << x[i];
    }
    const double half = 0.5, minusThree = -3.0;
    // Without a parameter the power function squares. The exponent 0.5 is not the same as a square
    // root for every input: pow(-infinity, 0.5) is +infinity, while sqrt gives NaN.
    const struct {
        const double* parameter;
        const char* name;
    } powers[] = {{nullptr, "pow2"}, {&half, "pow_half"}, {&minusThree, "pow_m3"}};
    for (const auto& p : powers) {
        ASSERT_EQ(ke_math_array_function(x.constData(), uint32_t(x.size()), KE_MATH_POW, p.parameter, y.data()),
                  KE_OK);
        const QVector<double> ref = oracle.output(p.name);
        for (int i = 0; i < x.size(); ++i) EXPECT_TRUE(closeValue(y[i], ref[i], REL, 1e-300)) << p.name << " " << x[i];
    }
    EXPECT_EQ(ke_math_array_function(x.constData(), 3, 17, nullptr, y.data()), KE_ERR_UNSUPPORTED);
    EXPECT_EQ(ke_math_array_function(x.constData(), 3, -1, nullptr, y.data()), KE_ERR_UNSUPPORTED);
    EXPECT_EQ(ke_math_array_function(x.constData(), 0, 0, nullptr, y.data()), KE_ERR_NULL);
    EXPECT_EQ(ke_math_array_function(nullptr, 3, 0, nullptr, y.data()), KE_ERR_NULL);
}

TEST(KeMath, Operations)
{
    // b has a zero in the middle for the division that stops half way. b2 has none, and its
    // quotients 2, -2 and -18 are exact.
    const double a[3] = {6, -4, 9}, b[3] = {1, 0, 2}, b2[3] = {3, 2, -0.5};
    double out[3] = {-1, -1, -1};
    const struct {
        char op;
        double expected[3];
    } ops[] = {{'+', {9, -2, 8.5}}, {'-', {3, -6, 9.5}}, {'*', {18, -8, -4.5}}, {'/', {2, -2, -18}}};
    for (const auto& o : ops) {
        ASSERT_EQ(ke_math_array_operation(a, b2, 3, o.op, out), KE_OK) << o.op;
        EXPECT_EQ(toVector(out, 3), toVector(o.expected, 3)) << o.op;
    }
    // The division stops at the first divisor below 1e-15, after the samples before it.
    out[0] = out[1] = out[2] = -1;
    EXPECT_EQ(ke_math_array_operation(a, b, 3, '/', out), KE_ERR_MEMORY);
    // 6 / 1 was stored before the zero divisor was met, and the next element keeps its preset. A
    // caller therefore cannot treat the output as untouched after this error.
    EXPECT_EQ(out[0], 6.0);
    EXPECT_EQ(out[1], -1.0);
    // Not zero, but below the limit of 1e-15, so it is refused like zero.
    const double tiny[1] = {9e-16};
    EXPECT_EQ(ke_math_array_operation(a, tiny, 1, '/', out), KE_ERR_MEMORY);
    EXPECT_EQ(ke_math_array_operation(a, b, 3, '%', out), KE_ERR_UNSUPPORTED);
    EXPECT_EQ(ke_math_array_operation(a, nullptr, 3, '+', out), KE_ERR_NULL);
    EXPECT_EQ(ke_math_array_operation(a, b, 0, '+', out), KE_ERR_NULL);

    ASSERT_EQ(ke_math_scalar_operation(a, 3, 2.0, '*', out), KE_OK);
    EXPECT_EQ(toVector(out, 3), (QVector<double>{12, -8, 18}));
    // The limit applies to the size of the divisor and not its sign, so -2 is accepted.
    ASSERT_EQ(ke_math_scalar_operation(a, 3, -2.0, '/', out), KE_OK);
    EXPECT_EQ(toVector(out, 3), (QVector<double>{-3, 2, -4.5}));
    out[0] = -1;
    // A scalar divisor is the same for all samples, so the refusal comes before the first write,
    // unlike the array division above.
    EXPECT_EQ(ke_math_scalar_operation(a, 3, 1e-16, '/', out), KE_ERR_MEMORY);
    EXPECT_EQ(out[0], -1.0) << "refused before anything is written";
    EXPECT_EQ(ke_math_scalar_operation(a, 3, 1.0, 'x', out), KE_ERR_UNSUPPORTED);
    EXPECT_EQ(ke_math_scalar_operation(nullptr, 3, 1.0, '+', out), KE_ERR_NULL);
}

} // namespace
