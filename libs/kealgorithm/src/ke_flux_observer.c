/* Flux observer of a permanent-magnet synchronous motor: a voltage-model
 * integrator (forward Euler) in the d-q frame, pulled toward the current
 * model psi_d = Ld id + psi_f, psi_q = Lq iq by the gains K1 and K2. */
#include "ke_internal.h"

#include <math.h>
#include <stdlib.h>

/* Below this flux magnitude the angle is not defined and is held. */
#define KE_OBSERVER_MAGNITUDE_FLOOR 1e-10

/* Estimates the d-q flux of the motor from sampled voltages, currents and speed, one integration
   step per update. Creation copies the parameters into a heap object, and each update starts from
   the flux the previous one stored, so samples must arrive in time order. Flux, angle and
   electrical speed stay in the object for the state getter and the next step. A batch runs the
   single update in a loop under its own step time. The exported functions at the end forward to
   the _internal ones, which hold the logic and most of the null checks. */
struct _TKeFluxObserver {
    double Rs, Ld, Lq, psiF;
    uint32_t polePairs;
    double K1, K2, Ts;
    double psiD, psiQ, thetaE, omegaE;
    uint32_t status;
};

_TKeFluxObserver* ke_flux_observer_create_internal(const _TKeFluxObserverConfig* config)
{
    if (!config) return NULL;
    /* The comparisons sit inside a negation so that a NaN parameter, for which each comparison is
       false, is rejected as well. The test covers only these four; psiF, polePairs and the gains
       are taken as given. */
    if (!(config->Rs > 0.0 && config->Ld > 0.0 && config->Lq > 0.0 && config->Ts > 0.0)) return NULL;
    _TKeFluxObserver* o = (_TKeFluxObserver*)calloc(1, sizeof(_TKeFluxObserver));
    if (!o) return NULL;
    o->Rs = config->Rs;
    o->Ld = config->Ld;
    o->Lq = config->Lq;
    o->psiF = config->psiF;
    o->polePairs = config->polePairs;
    o->K1 = config->K1;
    o->K2 = config->K2;
    o->Ts = config->Ts;
    /* The starting flux comes from the configuration, whereas a reset starts from psiF and 0. The
       angle and speed are still 0 from calloc and follow the flux only from the first update on. */
    o->psiD = config->initialPsiD;
    o->psiQ = config->initialPsiQ;
    o->status = KE_OBSERVER_READY;
    return o;
}

void ke_flux_observer_destroy_internal(_TKeFluxObserver* observer) { free(observer); }

int32_t ke_flux_observer_reset_internal(_TKeFluxObserver* observer)
{
    if (!observer) return KE_ERR_NULL;
    /* This is the flux the current model gives at zero current, so both correction terms start at
       zero when no current flows. The configured initial flux is not kept in the object and cannot
       be restored here; gains and step time survive a reset. */
    observer->psiD = observer->psiF;
    observer->psiQ = 0.0;
    observer->thetaE = 0.0;
    observer->omegaE = 0.0;
    observer->status = KE_OBSERVER_READY;
    return KE_OK;
}

/* Sums the magnet torque and the reluctance torque; the second vanishes when Ld equals Lq. It
   works from the currents and parameters alone, not from the observed flux. With 4 pole pairs,
   psiF = 0.1, id = 0 and iq = 10 the result is 1.5 * 4 * 1 = 6. */
static double torque_of(const _TKeFluxObserver* o, double id, double iq)
{
    return 1.5 * (double)o->polePairs * (o->psiF * iq + (o->Ld - o->Lq) * id * iq);
}

static double wrap_angle(double theta)
{
    /* atan2 already lies in [-pi, pi]; the loops only bound a held angle. */
    while (theta > KE_PI) theta -= KE_TWO_PI;
    while (theta < -KE_PI) theta += KE_TWO_PI;
    return theta;
}

int32_t ke_flux_observer_update_internal(_TKeFluxObserver* o, const _TKeObserverInput* in, _TKeObserverOutput* out)
{
    if (!o || !in || !out) return KE_ERR_NULL;
    if (o->status == KE_OBSERVER_NOT_INITIALIZED) return KE_ERR_INVALID;
    o->status = KE_OBSERVER_UPDATED;
    /* The model runs at electrical speed: 4 pole pairs and omegaM = 100 give 400. */
    const double omegaE = (double)o->polePairs * in->omegaM;
    o->omegaE = omegaE;
    /* Both equations need the flux of the previous step. Using the new d value in the q equation
       would change the integration scheme. */
    const double psiD = o->psiD, psiQ = o->psiQ;
    /* The K1 term removes the share Ts * K1 of the gap to the current model in each step: K1 = 100
       and Ts = 0.0001 close 1 % of it. The speed term couples the axes with opposite signs in the
       two equations. */
    const double newD = psiD + o->Ts * (in->ud - o->Rs * in->id + omegaE * psiQ + o->K1 * (o->Ld * in->id + o->psiF - psiD));
    const double newQ = psiQ + o->Ts * (in->uq - o->Rs * in->iq - omegaE * psiD + o->K2 * (o->Lq * in->iq - psiQ));
    o->psiD = newD;
    o->psiQ = newQ;
    const double magnitude = sqrt(newD * newD + newQ * newQ);
    /* A NaN magnitude fails this test too, so the last angle is held while the stored flux stays
       NaN until a reset. */
    if (magnitude > KE_OBSERVER_MAGNITUDE_FLOOR) o->thetaE = atan2(newQ, newD);
    o->thetaE = wrap_angle(o->thetaE);
    out->psiD = newD;
    out->psiQ = newQ;
    out->thetaE = o->thetaE;
    out->omegaE = omegaE;
    out->torque = torque_of(o, in->id, in->iq);
    out->fluxMagnitude = magnitude;
    return KE_OK;
}

int32_t ke_flux_observer_update_batch_internal(_TKeFluxObserver* o, const _TKeObserverBatchInput* in,
                                               _TKeObserverBatchOutput* out)
{
    if (!o || !in || !out) return KE_ERR_NULL;
    if (!in->ud || !in->uq || !in->id || !in->iq || !in->omegaM) return KE_ERR_NULL;
    if (!out->psiD || !out->psiQ || !out->thetaE || !out->omegaE || !out->torque) return KE_ERR_NULL;
    /* The output count is also an input: the caller sets it to the length of its arrays, which
       must match the number of samples. */
    if (in->count != out->count) return KE_ERR_INVALID;
    const double ownTs = o->Ts;
    /* The single update reads its step time from the object, so the batch's value is swapped in
       for the loop. The loop is left by break, not by return, so that the restore below is reached
       on failure too. */
    o->Ts = in->Ts;
    int32_t rc = KE_OK;
    for (uint32_t i = 0; i < in->count && rc == KE_OK; ++i) {
        /* The initialiser is positional, so its order must follow the field order of
           _TKeObserverInput. The inputs are copied before any output of this index is written. */
        const _TKeObserverInput sample = {in->ud[i], in->uq[i], in->id[i], in->iq[i], in->omegaM[i]};
        _TKeObserverOutput result;
        rc = ke_flux_observer_update_internal(o, &sample, &result);
        if (rc != KE_OK) break;
        out->psiD[i] = result.psiD;
        out->psiQ[i] = result.psiQ;
        out->thetaE[i] = result.thetaE;
        out->omegaE[i] = result.omegaE;
        out->torque[i] = result.torque;
    }
    o->Ts = ownTs;
    if (rc == KE_OK) out->count = in->count;
    return rc;
}

int32_t ke_flux_observer_set_gains_internal(_TKeFluxObserver* o, const _TKeObserverGains* gains)
{
    if (!o || !gains) return KE_ERR_NULL;
    /* Only the gains change; the flux estimate carries on from its present value and the new gains
       act from the next update. */
    o->K1 = gains->K1;
    o->K2 = gains->K2;
    return KE_OK;
}

int32_t ke_flux_observer_get_state_internal(const _TKeFluxObserver* o, _TKeObserverState* state)
{
    if (!o || !state) return KE_ERR_NULL;
    state->psiD = o->psiD;
    state->psiQ = o->psiQ;
    state->thetaE = o->thetaE;
    state->omegaE = o->omegaE;
    state->status = o->status;
    return KE_OK;
}

int32_t ke_flux_observer_compute_torque_internal(const _TKeFluxObserver* o, double id, double iq, double* torque)
{
    if (!o || !torque) return KE_ERR_NULL;
    *torque = torque_of(o, id, iq);
    return KE_OK;
}

int32_t ke_flux_observer_compute_flux_magnitude_internal(const _TKeFluxObserver* o, double* magnitude)
{
    /* Uses the stored flux, so it also works before the first update, when it gives the magnitude
       of the initial flux. */
    if (!o || !magnitude) return KE_ERR_NULL;
    *magnitude = sqrt(o->psiD * o->psiD + o->psiQ * o->psiQ);
    return KE_OK;
}

/* ---- the handle interface ---------------------------------------------- */

int32_t ke_flux_observer_create(const _TKeFluxObserverConfig* config, _TKeFluxObserver** observer)
{
    /* The caller's handle is written only on success; on an error it keeps its old value. */
    if (!config || !observer) return KE_ERR_NULL;
    _TKeFluxObserver* o = ke_flux_observer_create_internal(config);
    if (!o) return KE_ERR_MEMORY;
    *observer = o;
    return KE_OK;
}

void ke_flux_observer_destroy(_TKeFluxObserver* observer) { ke_flux_observer_destroy_internal(observer); }

int32_t ke_flux_observer_reset(_TKeFluxObserver* observer) { return ke_flux_observer_reset_internal(observer); }

int32_t ke_flux_observer_update(_TKeFluxObserver* observer, const _TKeObserverInput* input, _TKeObserverOutput* output)
{
    return ke_flux_observer_update_internal(observer, input, output);
}

int32_t ke_flux_observer_update_batch(_TKeFluxObserver* observer, const _TKeObserverBatchInput* input,
                                      _TKeObserverBatchOutput* output)
{
    return ke_flux_observer_update_batch_internal(observer, input, output);
}

int32_t ke_flux_observer_set_gains(_TKeFluxObserver* observer, const _TKeObserverGains* gains)
{
    return ke_flux_observer_set_gains_internal(observer, gains);
}

int32_t ke_flux_observer_get_state(const _TKeFluxObserver* observer, _TKeObserverState* state)
{
    return ke_flux_observer_get_state_internal(observer, state);
}

int32_t ke_flux_observer_compute_torque(const _TKeFluxObserver* observer, double id, double iq, double* torque)
{
    return ke_flux_observer_compute_torque_internal(observer, id, iq, torque);
}

int32_t ke_flux_observer_compute_flux_magnitude(const _TKeFluxObserver* observer, double* magnitude)
{
    return ke_flux_observer_compute_flux_magnitude_internal(observer, magnitude);
}
