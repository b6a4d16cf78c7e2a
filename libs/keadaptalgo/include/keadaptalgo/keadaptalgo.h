/*
 * keadaptalgo: the current-loop PI adaptation behind the KeAdapt interface
 * (keadapt/keadapt.h), loaded by keadaptshell. A reference design with
 * closed-form formulas: from the phase currents of the middle point of a
 * batch it estimates a load-dependent inductance and derives the PI gains,
 * the crossover frequency and a phase margin.
 *
 * Configuration members (numbers): "Ld", "Lq", "Rs" (henry, henry, ohm),
 * "bandwidthHz", "polePairs". Ld and bandwidthHz must be positive: an
 * instance created with other values refuses to process until a valid
 * KeAdaptUpdateConfig, and KeAdaptUpdateConfig refuses them.
 */
#ifndef KEADAPTALGO_H
#define KEADAPTALGO_H

#include "keadapt/keadapt.h"

#define KEADAPT_ALGO_LIB_INFO "{\"name\":\"KeAdapt-Mock\",\"version\":\"1.0.0-mock\",\"apiVersion\":1,\"author\":\"Rudna-Mock\"}"

/* Defaults of a new instance. */
#define KEADAPT_ALGO_DEFAULT_LD 0.005
#define KEADAPT_ALGO_DEFAULT_LQ 0.005
#define KEADAPT_ALGO_DEFAULT_RS 0.5
#define KEADAPT_ALGO_DEFAULT_BANDWIDTH_HZ 2000.0
#define KEADAPT_ALGO_DEFAULT_POLE_PAIRS 4

/* Output values, in schema order. */
enum {
    KEADAPT_ALGO_KP_I = 0,
    KEADAPT_ALGO_KI_I = 1,
    KEADAPT_ALGO_OMEGA_C = 2,
    KEADAPT_ALGO_PHI_M = 3,
    KEADAPT_ALGO_L_EQ = 4,
    KEADAPT_ALGO_OUTPUT_COUNT = 5
};

#endif /* KEADAPTALGO_H */
