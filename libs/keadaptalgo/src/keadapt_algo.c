/* The KeAdapt algorithm: PI gains of the current loop from the load. */
#include "keadaptalgo/keadaptalgo.h"

#include "keadapt/keadapt_text.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>

/* Computes current-loop gains from one sample of each batch and the instance's parameters.
   KeAdaptCreate fills in defaults and overlays the configuration; KeAdaptUpdateConfig later
   replaces the parameters only if the result is valid. KeAdaptProcessBatch checks its input, turns
   the phase currents into a load factor and writes five values in the order of g_schema. Failures
   with an instance at hand mostly leave a text in its lastError, which KeAdaptGetLastError copies
   out. */
#define KEADAPT_PI 3.141592653589793

/* Above this load factor the inductance and margin stay at their floor. */
#define KEADAPT_HEAVY_LOAD 0.7

typedef struct {
    double Ld, Lq, Rs, bandwidthHz;
    int32_t polePairs;
} Parameters;

/* State of one handle. The results depend on params and the current batch alone; batchCounter does
   not enter the formulas. */
typedef struct {
    Parameters params;
    uint32_t batchCounter;
    char lastError[KEADAPT_ERROR_TEXT_SIZE];
} Algo;

/* One static schema for every instance, fixed at load (so concurrent first
 * requests have nothing to fill). */
static const TKeAdaptOutputFieldMeta g_schema[KEADAPT_ALGO_OUTPUT_COUNT] = {
    {"kp_i", "Kp_i", "", "电流环比例系数", 0},
    {"ki_i", "Ki_i", "", "电流环积分系数", 0},
    {"omega_c", "ωc", "Hz", "开环截止频率", 1},
    {"phi_m", "φm", "°", "相位裕度", 1},
    {"L_eq", "等效电感", "mH", "当前工况等效电感", 1},
};

static const char INVALID_PARAMETERS[] = "Ld and bandwidthHz must be positive";

const char* KeAdaptGetLibInfo(void) { return KEADAPT_ALGO_LIB_INFO; }

int32_t KeAdaptGetApiVersion(void) { return KEADAPT_API_VERSION; }

/* Applies the members present; absent ones and values that are no number
 * leave a field as it was. */
static void apply_config(Parameters* p, const char* text)
{
    /* Holds a value only after keadapt_read_number returned 1, so each use stays behind that test. */
    double v;
    if (keadapt_read_number(text, "Ld", &v)) p->Ld = v;
    if (keadapt_read_number(text, "Lq", &v)) p->Lq = v;
    if (keadapt_read_number(text, "Rs", &v)) p->Rs = v;
    if (keadapt_read_number(text, "bandwidthHz", &v)) p->bandwidthHz = v;
    /* Truncated toward zero; beyond the 32-bit range it is held at the bound. */
    if (keadapt_read_number(text, "polePairs", &v) && !isnan(v))
        p->polePairs = v >= 2147483647.0 ? INT32_MAX : (v <= -2147483648.0 ? INT32_MIN : (int32_t)v);
}

/* The formulas need a positive inductance and bandwidth; with any other
 * value the gains would be 0 or meaningless. */
static int parameters_valid(const Parameters* p)
{
    /* isfinite is needed besides the sign test because strtod also accepts "inf", which is greater
       than 0. Lq, Rs and polePairs are not checked, since the formulas do not use them. */
    return isfinite(p->Ld) && p->Ld > 0.0 && isfinite(p->bandwidthHz) && p->bandwidthHz > 0.0;
}

KeAdaptHandle KeAdaptCreate(const char* configJson)
{
    /* Zeroed memory gives an empty lastError, which is how a reader recognises that nothing has
       failed yet. */
    Algo* a = (Algo*)calloc(1, sizeof(Algo));
    if (!a) return NULL;
    a->params.Ld = KEADAPT_ALGO_DEFAULT_LD;
    a->params.Lq = KEADAPT_ALGO_DEFAULT_LQ;
    a->params.Rs = KEADAPT_ALGO_DEFAULT_RS;
    a->params.bandwidthHz = KEADAPT_ALGO_DEFAULT_BANDWIDTH_HZ;
    a->params.polePairs = KEADAPT_ALGO_DEFAULT_POLE_PAIRS;
    if (configJson) apply_config(&a->params, configJson);
    /* The instance is handed out even so: the caller can read the reason and repair it with
       KeAdaptUpdateConfig. Until then KeAdaptProcessBatch refuses. */
    if (!parameters_valid(&a->params)) keadapt_set_error(a->lastError, KEADAPT_ERR_INVALID_ARG, "%s", INVALID_PARAMETERS);
    return a;
}

void KeAdaptDestroy(KeAdaptHandle handle) { free(handle); }

/* Clears the batch counter only; parameters and last error survive. */
int32_t KeAdaptReset(KeAdaptHandle handle)
{
    Algo* a = (Algo*)handle;
    if (!a) return KEADAPT_ERR_INVALID_ARG;
    a->batchCounter = 0;
    return KEADAPT_OK;
}

int32_t KeAdaptUpdateConfig(KeAdaptHandle handle, const char* configJson)
{
    Algo* a = (Algo*)handle;
    if (!a || !configJson) return KEADAPT_ERR_INVALID_ARG;
    /* Works on a copy, so a refused text leaves the old parameters in force as a whole. Members
       absent from the text keep their current values, not the defaults. */
    Parameters updated = a->params;
    apply_config(&updated, configJson);
    if (!parameters_valid(&updated)) {
        keadapt_set_error(a->lastError, KEADAPT_ERR_INVALID_ARG, "%s", INVALID_PARAMETERS);
        return KEADAPT_ERR_INVALID_ARG;
    }
    a->params = updated;
    return KEADAPT_OK;
}

int32_t KeAdaptGetOutputSchema(KeAdaptHandle handle, const TKeAdaptOutputFieldMeta** fields, int32_t* count)
{
    if (!handle || !fields || !count) return KEADAPT_ERR_INVALID_ARG;
    *fields = g_schema;
    *count = KEADAPT_ALGO_OUTPUT_COUNT;
    return KEADAPT_OK;
}

void KeAdaptFreeSchema(const TKeAdaptOutputFieldMeta* fields) { (void)fields; }

int32_t KeAdaptProcessBatch(KeAdaptHandle handle, const TKeAdaptInputBatch* batch, TKeAdaptOutputPoint* output)
{
    Algo* a = (Algo*)handle;
    if (!a || !batch || !output) return KEADAPT_ERR_INVALID_ARG;
    if (!batch->points || batch->count == 0) {
        keadapt_set_error(a->lastError, KEADAPT_ERR_EMPTY_INPUT, "input points is null or count is 0");
        return KEADAPT_ERR_EMPTY_INPUT;
    }
    /* valueCount is read here as the capacity of the caller's array; it must be at least 5. */
    if (!output->values || output->valueCount < KEADAPT_ALGO_OUTPUT_COUNT) {
        keadapt_set_error(a->lastError, KEADAPT_ERR_INVALID_ARG, "output buffer too small");
        return KEADAPT_ERR_INVALID_ARG;
    }
    const Parameters* p = &a->params;
    if (!parameters_valid(p)) {
        keadapt_set_error(a->lastError, KEADAPT_ERR_INVALID_ARG, "%s", INVALID_PARAMETERS);
        return KEADAPT_ERR_INVALID_ARG;
    }
    /* The upper middle for even counts: 4 points give index 2, and a single point gives index 0. */
    const double* middle = batch->points[batch->count / 2].values;
    const double ia = middle[KEADAPT_VALUE_CURRENT_A], ib = middle[KEADAPT_VALUE_CURRENT_B];
    const double ic = middle[KEADAPT_VALUE_CURRENT_C];
    /* Currents of 4, -2 and -2 give sqrt(24) / 10, a load of about 0.49. The signs do not matter,
       as the currents are squared. */
    const double load = sqrt(ia * ia + ib * ib + ic * ic) / 10.0;
    double phaseMargin, inductanceFactor;
    /* Both branches meet at 0.7: 47.3 - 5.0 * 0.7 is 43.8 and 1.0 - 0.3 * 0.7 is 0.79, so the
       outputs do not jump there. Change the limit and the two constants together. A NaN load fails
       this comparison and carries through the other branch into the results. */
    if (load > KEADAPT_HEAVY_LOAD) {
        phaseMargin = 43.8;
        inductanceFactor = 0.79;
    } else {
        phaseMargin = 47.3 - 5.0 * load;
        inductanceFactor = 1.0 - 0.3 * load;
    }
    /* In millihenry, the unit the schema names for L_eq; the gain below divides by 1000 to return
       to henry. With the default parameters and a load of 0.49 this is about 4.27 mH, and kp comes
       to about 53.6. */
    const double lEqMilli = p->Ld * 1000.0 * inductanceFactor;
    const double kp = 2.0 * KEADAPT_PI * p->bandwidthHz * lEqMilli / 1000.0;
    output->values[KEADAPT_ALGO_KP_I] = kp;
    output->values[KEADAPT_ALGO_KI_I] = p->bandwidthHz * kp / 3.0;
    output->values[KEADAPT_ALGO_OMEGA_C] = p->bandwidthHz;
    output->values[KEADAPT_ALGO_PHI_M] = phaseMargin;
    output->values[KEADAPT_ALGO_L_EQ] = lEqMilli;
    /* Overwrites the capacity with the number written. A caller that reuses the struct passes 5
       next time, which is still enough. */
    output->valueCount = KEADAPT_ALGO_OUTPUT_COUNT;
    /* The time is that of the last point, although the currents come from the middle one. */
    output->timestampMs = batch->points[batch->count - 1].values[KEADAPT_VALUE_TIME_MS];
    ++a->batchCounter;
    return KEADAPT_OK;
}

/* Reading does not clear the error, so a text from an earlier failure is still returned after
   later calls succeed. Without a handle the result is KEADAPT_OK with an empty text. */
int32_t KeAdaptGetLastError(KeAdaptHandle handle, char* buffer, uint32_t length, int32_t* written)
{
    if (!buffer || length == 0) {
        if (written) *written = 0;
        return KEADAPT_ERR_INVALID_ARG;
    }
    buffer[0] = '\0';
    const Algo* a = (const Algo*)handle;
    if (!a) {
        if (written) *written = 0;
        return KEADAPT_OK;
    }
    keadapt_copy_text(a->lastError, buffer, length, written);
    return KEADAPT_OK;
}
