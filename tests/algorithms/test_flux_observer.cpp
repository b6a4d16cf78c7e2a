// The flux observer: steps worked out by hand, a fixed point, batches equal
// to single steps, and its refusals.
#include <gtest/gtest.h>

#include "KeTestSupport.h"
#include "PyOracle.h"

#include <cmath>

namespace {

// Drives a motor flux observer through its C functions and compares it with arithmetic written out
// in the tests. motor() supplies the base parameters, a test changes single fields, and
// makeObserver turns the result into an owned handle that the ke_flux_observer_ calls work on. One
// update takes voltages, currents and mechanical speed, moves the stored estimate (psi_d, psi_q)
// by one Euler step, and reports flux, angle, electrical speed and torque. State is carried from
// call to call, so the order of updates, batches, gain changes and resets within a test matters.
_TKeFluxObserverConfig motor()
{
    _TKeFluxObserverConfig c = {};
    c.Rs = 0.5;
    c.Ld = 0.002;
    c.Lq = 0.003;
    c.psiF = 0.1;
    c.polePairs = 4;
    c.K1 = 50.0;
    c.K2 = 30.0;
    c.Ts = 1e-4;
    c.initialPsiD = 0.1;
    c.initialPsiQ = 0.0;
    return c;
}

// A refused configuration yields an empty pointer, not a test failure. Tests that skip the check
// still notice: update answers KE_ERR_NULL for a null handle, so their first comparison with KE_OK
// fails.
ObserverPtr makeObserver(const _TKeFluxObserverConfig& config)
{
    _TKeFluxObserver* o = nullptr;
    return ke_flux_observer_create(&config, &o) == KE_OK ? ObserverPtr(o) : ObserverPtr();
}

::testing::AssertionResult near(double actual, double expected)
{
    // Rounding in these few additions stays far below 1e-12, while a left-out term does not: the
    // smallest non-zero correction in the steps worked out by hand is 1e-4 * 50 * 0.00108 =
    // 5.4e-6.
    return closeValue(actual, expected, 1e-12, 1e-12);
}

// Both axes advance from the flux before the step. In the second step psi_q uses the old psi_d,
// 0.10092; taking the freshly computed 0.1003313 instead would give about -0.002623, not
// -0.002634785. Torque needs only the currents and parameters, so the estimate does not enter it.
TEST(KeFluxObserver, TwoStepsByHand)
{
    ObserverPtr o = makeObserver(motor());
    ASSERT_TRUE(o);
    _TKeObserverOutput out = {};
    // w_e = 4 * 100 = 400
    // psi_d = 0.1 + 1e-4 (10 - 0.5*2 + 400*0 + 50 (0.002*2 + 0.1 - 0.1))   = 0.10092
    // psi_q = 0   + 1e-4 (20 - 0.5*5 - 400*0.1 + 30 (0.003*5 - 0))         = -0.002205
    // torque = 1.5 * 4 (0.1*5 + (0.002 - 0.003) 2*5)                       = 2.94
    const _TKeObserverInput first = {10, 20, 2, 5, 100};
    ASSERT_EQ(ke_flux_observer_update(o.get(), &first, &out), KE_OK);
    EXPECT_TRUE(near(out.psiD, 0.10092));
    EXPECT_TRUE(near(out.psiQ, -0.002205));
    EXPECT_TRUE(near(out.omegaE, 400.0));
    EXPECT_TRUE(near(out.torque, 2.94));
    EXPECT_TRUE(near(out.fluxMagnitude, std::sqrt(0.10092 * 0.10092 + 0.002205 * 0.002205)));
    // Angle and magnitude belong to the flux after the step, not before it: the starting estimate
    // (0.1, 0) would still give angle 0.
    EXPECT_TRUE(near(out.thetaE, std::atan2(-0.002205, 0.10092)));

    // w_e = 200
    // psi_d = 0.10092 + 1e-4 (-5 - 0.5 + 200 (-0.002205) + 50 (0.002 + 0.1 - 0.10092))      = 0.1003313
    // psi_q = -0.002205 + 1e-4 (15 + 1 - 200*0.10092 + 30 (-0.006 + 0.002205))              = -0.002634785
    // torque = 6 (0.1 (-2) + (-0.001)(1)(-2))                                                  = -1.188
    const _TKeObserverInput second = {-5, 15, 1, -2, 50};
    // The same handle goes on from the first step's result, and id, iq and speed all change, so
    // any value left over from the first input would show.
    ASSERT_EQ(ke_flux_observer_update(o.get(), &second, &out), KE_OK);
    EXPECT_TRUE(near(out.psiD, 0.1003313));
    EXPECT_TRUE(near(out.psiQ, -0.002634785));
    EXPECT_TRUE(near(out.torque, -1.188));
    EXPECT_TRUE(near(out.thetaE, std::atan2(-0.002634785, 0.1003313)));

    _TKeObserverState state = {};
    ASSERT_EQ(ke_flux_observer_get_state(o.get(), &state), KE_OK);
    // Compared for equality without a tolerance: the state must hold the very doubles that the
    // last update reported. The magnitude query further down works from this stored state in the
    // same way.
    EXPECT_EQ(state.psiD, out.psiD);
    EXPECT_EQ(state.omegaE, 200.0);
    EXPECT_EQ(state.status, KE_OBSERVER_UPDATED);
    double magnitude = 0;
    ASSERT_EQ(ke_flux_observer_compute_flux_magnitude(o.get(), &magnitude), KE_OK);
    EXPECT_EQ(magnitude, out.fluxMagnitude);
}

// With the motor's own steady-state voltages (ud = Rs id - w psi_q,
// uq = Rs iq + w psi_d) and the estimate on the current model, every
// derivative is 0: the estimate stays put whatever the gains.
TEST(KeFluxObserver, SteadyStateIsAFixedPoint)
{
    _TKeFluxObserverConfig c = motor();
    const double id = -3.0, iq = 12.0, omegaM = 150.0, omegaE = omegaM * c.polePairs;
    // The current model gives psi_d = 0.002 * (-3) + 0.1 = 0.094 and psi_q = 0.003 * 12 = 0.036.
    // Starting exactly there makes the K1 and K2 corrections zero.
    const double psiD = c.Ld * id + c.psiF, psiQ = c.Lq * iq;
    c.initialPsiD = psiD;
    c.initialPsiQ = psiQ;
    ObserverPtr o = makeObserver(c);
    // With w = 600 the voltages are ud = -1.5 - 21.6 = -23.1 and uq = 6 + 56.4 = 62.4. Put back
    // into the step, -23.1 + 1.5 + 21.6 and 62.4 - 6 - 56.4 both cancel.
    const _TKeObserverInput in = {c.Rs * id - omegaE * psiQ, c.Rs * iq + omegaE * psiD, id, iq, omegaM};
    _TKeObserverOutput out = {};
    // 2000 steps of 1e-4 s make 0.2 s, long enough for a small error repeated in each step to add
    // up.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(ke_flux_observer_update(o.get(), &in, &out), KE_OK);
    EXPECT_TRUE(near(out.psiD, psiD));
    EXPECT_TRUE(near(out.psiQ, psiQ));
    EXPECT_TRUE(near(out.thetaE, std::atan2(psiQ, psiD)));
    EXPECT_TRUE(near(out.torque, 1.5 * 4 * (c.psiF * iq + (c.Ld - c.Lq) * id * iq)));

    // At rest without gains the estimate stays at (psi_f, 0).
    _TKeFluxObserverConfig rest = motor();
    // Zero gains take away the pull towards the current model, so nothing could hide a drift.
    // Every term of the step is then exactly 0, which is why the checks below need no tolerance.
    rest.K1 = rest.K2 = 0.0;
    ObserverPtr still = makeObserver(rest);
    const _TKeObserverInput zero = {0, 0, 0, 0, 0};
    for (int i = 0; i < 100; ++i) ASSERT_EQ(ke_flux_observer_update(still.get(), &zero, &out), KE_OK);
    EXPECT_EQ(out.psiD, rest.psiF);
    EXPECT_EQ(out.psiQ, 0.0);
    EXPECT_EQ(out.thetaE, 0.0);
    EXPECT_EQ(out.torque, 0.0);
}

// At zero flux the vector has no direction, and atan2(0, 0) would make the angle jump to 0. The
// observer must keep the last angle instead, so the test first turns the angle away from 0 and
// then removes the flux.
TEST(KeFluxObserver, AngleHeldWhileTheFluxVanishes)
{
    _TKeFluxObserverConfig c = motor();
    c.K1 = c.K2 = 0.0;
    // Without magnet flux, gains, current or speed, the voltage alone moves the estimate: 1e-4 *
    // 100 = 0.01 per step, along one axis.
    c.psiF = 0.0;
    c.initialPsiD = 0.0;
    ObserverPtr o = makeObserver(c);
    _TKeObserverOutput out = {};
    const _TKeObserverInput push = {0, 100, 0, 0, 0}; // psi_q = 0.01: angle pi/2
    ASSERT_EQ(ke_flux_observer_update(o.get(), &push, &out), KE_OK);
    EXPECT_TRUE(near(out.thetaE, M_PI / 2));
    const _TKeObserverInput back = {0, -100, 0, 0, 0}; // back to exactly 0
    ASSERT_EQ(ke_flux_observer_update(o.get(), &back, &out), KE_OK);
    // A limit, not an equality: the hold has to work for a remainder left by rounding as well as
    // for a true zero.
    EXPECT_LT(out.fluxMagnitude, 1e-10);
    EXPECT_TRUE(near(out.thetaE, M_PI / 2)) << "held";
}

TEST(KeFluxObserver, BatchEqualsSingleStepsAndKeepsItsOwnStepTime)
{
    const int n = 500;
    QVector<double> ud = testSignal(n, 1), uq = testSignal(n, 2), id = testSignal(n, 3), iq = testSignal(n, 4),
                    wm = testSignal(n, 5, 80.0);
    ObserverPtr batch = makeObserver(motor()), single = makeObserver(motor());
    QVector<double> psiD(n), psiQ(n), theta(n), omega(n), torque(n);
    // The batch brings its own step time, 2e-4 s, twice the 1e-4 s of the configuration, so the
    // results show which of the two was used.
    _TKeObserverBatchInput in = {ud.constData(), uq.constData(), id.constData(), iq.constData(), wm.constData(),
                                 uint32_t(n), 2e-4};
    // The count of the output must be set by the caller to the count of the input. It is 0 here
    // against 500, and the call must refuse before it touches the arrays, which QVector filled
    // with zeros.
    _TKeObserverBatchOutput out = {psiD.data(), psiQ.data(), theta.data(), omega.data(), torque.data(), 0};
    EXPECT_EQ(ke_flux_observer_update_batch(batch.get(), &in, &out), KE_ERR_INVALID) << "counts differ";
    EXPECT_EQ(psiD[0], 0.0) << "nothing written";
    out.count = uint32_t(n);
    ASSERT_EQ(ke_flux_observer_update_batch(batch.get(), &in, &out), KE_OK);
    EXPECT_EQ(out.count, uint32_t(n));

    // The reference is a fresh observer configured with the batch's step time. Exact agreement
    // from sample 0 on also requires that the refused call above left the batch observer's
    // estimate where it was.
    _TKeFluxObserverConfig withBatchStep = motor();
    withBatchStep.Ts = 2e-4;
    ObserverPtr reference = makeObserver(withBatchStep);
    for (int i = 0; i < n; ++i) {
        const _TKeObserverInput s = {ud[i], uq[i], id[i], iq[i], wm[i]};
        _TKeObserverOutput r = {};
        ASSERT_EQ(ke_flux_observer_update(reference.get(), &s, &r), KE_OK);
        // Equality without tolerance means that the batch must do the same operations in the same
        // order as single updates; a rearranged sum could differ in the last bit and fail here.
        ASSERT_EQ(psiD[i], r.psiD) << i;
        ASSERT_EQ(psiQ[i], r.psiQ) << i;
        ASSERT_EQ(theta[i], r.thetaE) << i;
        ASSERT_EQ(omega[i], r.omegaE) << i;
        ASSERT_EQ(torque[i], r.torque) << i;
    }

    // After the batch the observer steps with its own 1e-4 s again.
    const _TKeObserverInput s = {1, 1, 1, 1, 1};
    _TKeObserverOutput a = {};
    ASSERT_EQ(ke_flux_observer_update(batch.get(), &s, &a), KE_OK);
    // One hand-worked step from the batch's last sample: Rs * id = 0.5, w_e = 4 * 1 = 4 and Ld *
    // id = 0.002. It checks both that the batch left its final estimate in the observer and that
    // 2e-4 s did not stay behind as step time.
    const double expectedD = psiD[n - 1] + 1e-4 * (1 - 0.5 + 4 * psiQ[n - 1] + 50 * (0.002 + 0.1 - psiD[n - 1]));
    EXPECT_TRUE(near(a.psiD, expectedD));

    // An empty batch succeeds and writes nothing.
    in.count = out.count = 0;
    EXPECT_EQ(ke_flux_observer_update_batch(batch.get(), &in, &out), KE_OK);
}

TEST(KeFluxObserver, CreationResetGainsAndRefusals)
{
    _TKeFluxObserver* o = nullptr;
    // The unary plus turns each lambda into a plain function pointer. Lambdas have distinct types,
    // so without it the braced list would have no common element type.
    for (auto change : {+[](_TKeFluxObserverConfig& c) { c.Rs = 0; }, +[](_TKeFluxObserverConfig& c) { c.Ts = 0; },
                        +[](_TKeFluxObserverConfig& c) { c.Ld = -1; },
                        +[](_TKeFluxObserverConfig& c) { c.Lq = std::nan(""); }}) {
        _TKeFluxObserverConfig c = motor();
        change(c);
        // A parameter out of range comes back as KE_ERR_MEMORY and a null configuration as
        // KE_ERR_NULL, so KE_ERR_MEMORY does not by itself mean that memory ran out. NaN must be
        // refused too, although a test such as Lq <= 0 is false for it.
        EXPECT_EQ(ke_flux_observer_create(&c, &o), KE_ERR_MEMORY);
        EXPECT_EQ(o, nullptr);
    }
    EXPECT_EQ(ke_flux_observer_create(nullptr, &o), KE_ERR_NULL);
    _TKeFluxObserverConfig odd = motor();
    odd.psiF = 0.0;
    odd.K1 = -5;
    odd.K2 = -7;
    EXPECT_TRUE(makeObserver(odd)) << "psi_f 0 and negative gains are accepted";
    EXPECT_EQ(ke_flux_observer_create_internal(nullptr), nullptr);

    _TKeFluxObserverConfig c = motor();
    // Both start values differ from what reset sets, 0.1 and 0, so the checks after the reset can
    // tell the two apart.
    c.initialPsiD = 0.5;
    c.initialPsiQ = 0.25;
    ObserverPtr obs = makeObserver(c);
    _TKeObserverState st = {};
    ke_flux_observer_get_state(obs.get(), &st);
    EXPECT_EQ(st.psiD, 0.5);
    EXPECT_EQ(st.psiQ, 0.25);
    EXPECT_EQ(st.status, KE_OBSERVER_READY);
    const _TKeObserverInput in = {1, 2, 3, 4, 5};
    _TKeObserverOutput out = {};
    // Moves flux, speed and status away from their start, so that the reset has something to undo.
    ke_flux_observer_update(obs.get(), &in, &out);
    ASSERT_EQ(ke_flux_observer_reset(obs.get()), KE_OK);
    ke_flux_observer_get_state(obs.get(), &st);
    EXPECT_EQ(st.psiD, c.psiF) << "reset starts from psi_f, not the initial value";
    EXPECT_EQ(st.psiQ, 0.0);
    EXPECT_EQ(st.thetaE, 0.0);
    EXPECT_EQ(st.omegaE, 0.0);
    EXPECT_EQ(st.status, KE_OBSERVER_READY);

    // New gains count from the next step.
    const _TKeObserverGains none = {0.0, 0.0};
    ASSERT_EQ(ke_flux_observer_set_gains(obs.get(), &none), KE_OK);
    const _TKeObserverInput zero = {0, 0, 0, 0, 0};
    ke_flux_observer_update(obs.get(), &zero, &out);
    EXPECT_EQ(out.psiD, c.psiF);

    double torque = 0;
    _TKeFluxObserverConfig t = motor();
    // Equal inductances cancel the (Ld - Lq) part, leaving 1.5 * 4 * 0.01 * 10 = 0.6. Swapped
    // current arguments would give 0.
    t.Ld = t.Lq = 0.002;
    t.psiF = 0.01;
    ObserverPtr forTorque = makeObserver(t);
    ASSERT_EQ(ke_flux_observer_compute_torque(forTorque.get(), 0.0, 10.0, &torque), KE_OK);
    EXPECT_TRUE(near(torque, 0.6));

    EXPECT_EQ(ke_flux_observer_update(nullptr, &in, &out), KE_ERR_NULL);
    EXPECT_EQ(ke_flux_observer_update(obs.get(), nullptr, &out), KE_ERR_NULL);
    EXPECT_EQ(ke_flux_observer_update(obs.get(), &in, nullptr), KE_ERR_NULL);
    EXPECT_EQ(ke_flux_observer_reset(nullptr), KE_ERR_NULL);
    EXPECT_EQ(ke_flux_observer_set_gains(obs.get(), nullptr), KE_ERR_NULL);
    EXPECT_EQ(ke_flux_observer_get_state(obs.get(), nullptr), KE_ERR_NULL);
    EXPECT_EQ(ke_flux_observer_compute_torque(obs.get(), 1, 1, nullptr), KE_ERR_NULL);
    EXPECT_EQ(ke_flux_observer_compute_flux_magnitude(nullptr, &torque), KE_ERR_NULL);
    double arr[1];
    // The iq pointer is the one thing missing; both counts are 1, so the refusal cannot come from
    // a count mismatch.
    _TKeObserverBatchInput bi = {arr, arr, arr, nullptr, arr, 1, 1e-4};
    _TKeObserverBatchOutput bo = {arr, arr, arr, arr, arr, 1};
    EXPECT_EQ(ke_flux_observer_update_batch(obs.get(), &bi, &bo), KE_ERR_NULL);
    ke_flux_observer_destroy(nullptr);
}

} // namespace
