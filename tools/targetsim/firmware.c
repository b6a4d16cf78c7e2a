/*
 * Simulates a motor control loop together with the motor it drives, and keeps a table of the
 * global variables by which they can be looked up, range-checked and restored. Each fw_step turns
 * the speed reference into a current reference, that into voltages and those into new currents,
 * then derives phase currents, ADC counts, PWM duties and fixed-point copies. The next step starts
 * from the currents this one leaves behind. fw_capture_initial_image has to run before the first
 * fw_step, since fw_reset copies back whatever was captured.
 */
#include "firmware.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#define FW_TWO_PI 6.28318530717958647692
#define FW_SQRT3 1.73205080756887729353

/* Fields not named here start at zero. The limits of the two current controllers are only starting
   values, as fw_step recomputes them from the bus voltage. */
MotorControl_t g_motor = {
    .state = MOTOR_STATE_RUN,
    .mode = CTRL_MODE_SPEED,
    .pi = {
        {.kp = 1.2f, .ki = 600.0f, .outMin = -27.0f, .outMax = 27.0f},
        {.kp = 1.2f, .ki = 600.0f, .outMin = -27.0f, .outMax = 27.0f},
    },
    .speedPi = {.kp = 0.02f, .ki = 0.5f, .outMin = -10.0f, .outMax = 10.0f},
    .pwmDuty = {5000, 5000, 5000},
    .adcRaw = {2048, 2048, 2048},
    .params = {.polePairs = 4, .rs = 0.5f, .ld = 0.001f, .lq = 0.0012f, .fluxLinkage = 0.012f},
};
MotorControl_t* g_pMotor = &g_motor;
int16_t g_adcSamples[4][8];
PhaseCurrents_t g_currentHistory[4];
real32_t g_busVoltage = 48.0f;
double g_dcLinkEnergy = 0.0;
real32_t g_boardTemperature = 25.0f;
uint64_t g_tickCount = 0;
int64_t g_positionCounts = 0;
uint8_t g_runRequest = 1;
int8_t g_speedDirection = 1;
uint16_t g_pwmPeriod = 10000;
real32_t g_speedRefRpm = 1500.0f;
iq24_t g_iqRefIq24 = 0;
iq15_t g_vBusIq15 = 48 * 32768;

/* Known values in many types and widths. fw_step leaves them alone, so they change only when
   written from outside. */
int8_t g_testS8 = -1;
uint8_t g_testU8 = 0xA5;
int16_t g_testS16 = -1234;
uint16_t g_testU16 = 0xBEEF;
int32_t g_testS32 = -123456;
uint32_t g_testU32 = 0xDEADBEEFu;
int64_t g_testS64 = -5;
uint64_t g_testU64 = 0x0123456789ABCDEFull;
float g_testFloat = -1.5f;
double g_testDouble = 3.25;
iq24_t g_testIq24 = 25165824; /* 1.5 in IQ24 */
iq15_t g_testIq15 = -16384;   /* -0.5 in IQ15 */
int32_t g_testArray[8] = {0, 1, -2, 3, -4, 5, -6, 7};
char g_elfBuildId[32] = TARGETSIM_BUILD_ID;

/* Name, address and size come from the same identifier and cannot drift apart; for arrays the size
   covers the whole array. */
#define FW_GLOBAL(var) {#var, (void*)&var, sizeof(var)}

/* A global missing from this table cannot be found by name, fails fw_range_valid and is not
   restored by fw_reset. */
static const _TFwGlobal s_globals[] = {
    FW_GLOBAL(g_motor),
    FW_GLOBAL(g_pMotor),
    FW_GLOBAL(g_adcSamples),
    FW_GLOBAL(g_currentHistory),
    FW_GLOBAL(g_busVoltage),
    FW_GLOBAL(g_dcLinkEnergy),
    FW_GLOBAL(g_boardTemperature),
    FW_GLOBAL(g_tickCount),
    FW_GLOBAL(g_positionCounts),
    FW_GLOBAL(g_runRequest),
    FW_GLOBAL(g_speedDirection),
    FW_GLOBAL(g_pwmPeriod),
    FW_GLOBAL(g_speedRefRpm),
    FW_GLOBAL(g_iqRefIq24),
    FW_GLOBAL(g_vBusIq15),
    FW_GLOBAL(g_testS8),
    FW_GLOBAL(g_testU8),
    FW_GLOBAL(g_testS16),
    FW_GLOBAL(g_testU16),
    FW_GLOBAL(g_testS32),
    FW_GLOBAL(g_testU32),
    FW_GLOBAL(g_testS64),
    FW_GLOBAL(g_testU64),
    FW_GLOBAL(g_testFloat),
    FW_GLOBAL(g_testDouble),
    FW_GLOBAL(g_testIq24),
    FW_GLOBAL(g_testIq15),
    FW_GLOBAL(g_testArray),
    FW_GLOBAL(g_elfBuildId),
};

#define FW_GLOBAL_COUNT (sizeof(s_globals) / sizeof(s_globals[0]))

/* Initial image of every global, taken before the loop first runs. */
static unsigned char* s_initialImage[FW_GLOBAL_COUNT];

/* Simulated time of the loop and the sample index of the ADC history. */
static double s_time;
static unsigned s_adcIndex;

const _TFwGlobal* fw_globals(size_t* count)
{
    if (count)
        *count = FW_GLOBAL_COUNT;
    return s_globals;
}

const _TFwGlobal* fw_find_global(const char* name)
{
    if (!name)
        return NULL;
    for (size_t i = 0; i < FW_GLOBAL_COUNT; ++i) {
        if (strcmp(s_globals[i].name, name) == 0)
            return &s_globals[i];
    }
    return NULL;
}

/* The range must lie within a single global; one that runs across two neighbours is refused even
   if they touch in memory. */
int fw_range_valid(uintptr_t address, size_t size)
{
    if (size == 0)
        return 0;
    for (size_t i = 0; i < FW_GLOBAL_COUNT; ++i) {
        uintptr_t begin = (uintptr_t)s_globals[i].address;
        uintptr_t end = begin + s_globals[i].size;
        /* Comparing with the remaining bytes avoids computing address + size, which could wrap
           around. At offset 28 of a 32-byte global, 4 bytes pass and 5 do not. */
        if (address >= begin && address < end && size <= end - address)
            return 1;
    }
    return 0;
}

void fw_capture_initial_image(void)
{
    for (size_t i = 0; i < FW_GLOBAL_COUNT; ++i) {
        /* An image already taken is kept, so a later call cannot replace the initial values with
           changed ones. */
        if (s_initialImage[i])
            continue;
        s_initialImage[i] = (unsigned char*)malloc(s_globals[i].size);
        if (s_initialImage[i])
            memcpy(s_initialImage[i], s_globals[i].address, s_globals[i].size);
    }
}

void fw_reset(void)
{
    for (size_t i = 0; i < FW_GLOBAL_COUNT; ++i) {
        /* A global whose image could not be allocated keeps its current value. */
        if (s_initialImage[i])
            memcpy(s_globals[i].address, s_initialImage[i], s_globals[i].size);
    }
    /* Time and sample index are not in the table and need resetting by hand. */
    s_time = 0.0;
    s_adcIndex = 0;
}

static float pi_update(PiController_t* pi, float error, float dt)
{
    /* The integral is held within the output limits, so it cannot wind up during saturation and
       delay the recovery. For the speed controller an error of 1000 gives a proportional part of
       20, and the output is cut to 10. */
    pi->integral += pi->ki * error * dt;
    if (pi->integral > pi->outMax)
        pi->integral = pi->outMax;
    if (pi->integral < pi->outMin)
        pi->integral = pi->outMin;
    float out = pi->kp * error + pi->integral;
    if (out > pi->outMax)
        out = pi->outMax;
    if (out < pi->outMin)
        out = pi->outMin;
    pi->out = out;
    return out;
}

static int16_t clamp_i16(double v)
{
    if (v > 32767.0)
        return 32767;
    if (v < -32768.0)
        return -32768;
    return (int16_t)v;
}

static void restart_after_fault(MotorControl_t* m)
{
    /* A numerically diverged loop is treated like an over-current trip. */
    m->faults.overCurrent = 1;
    /* Kept to 8 bits: after 255 the count returns to 0. */
    m->faults.faultCount = (m->faults.faultCount + 1u) & 0xFFu;
    m->faults.lastCode = 0x0101;
    m->idq.d = m->idq.q = 0.0f;
    m->vdq.d = m->vdq.q = 0.0f;
    /* The integrators must be cleared with the currents, or the old voltage demand would come
       straight back in the next step. */
    m->pi[0].integral = m->pi[1].integral = m->speedPi.integral = 0.0f;
    m->speedRpm = 0.0f;
    m->omegaElec = 0.0f;
    m->theta = 0.0f;
}

void fw_step(double dt)
{
    MotorControl_t* m = g_pMotor;
    s_time += dt;
    ++g_tickCount;
    ++m->isrCount;

    /* Speed reference: a slow sinusoidal profile around the set speed. */
    float speedRef = g_runRequest ? g_speedRefRpm * (float)g_speedDirection : 0.0f;
    /* The offset swings by 300 rpm with a period of 2 s, so a set speed of 1500 moves between 1200
       and 1800. */
    speedRef += 300.0f * (float)sin(FW_TWO_PI * 0.5 * s_time);

    /* Mechanical side: speed follows the torque-producing current. */
    float iqRef = pi_update(&m->speedPi, speedRef - m->speedRpm, (float)dt);
    m->idqRef.d = 0.0f;
    m->idqRef.q = iqRef;
    /* The first term closes the gap to the reference with a time constant of 0.1 s (1 % per 1 ms
       step); the second adds 20 rpm per second for each ampere. */
    m->speedRpm += (float)(dt / 0.05) * (speedRef - m->speedRpm) * 0.5f + (float)dt * 20.0f * m->idq.q;

    float pp = (float)m->params.polePairs;
    /* With 4 pole pairs, 1500 rpm is 25 turns per second and about 628 rad/s electrical. */
    m->omegaElec = m->speedRpm / 60.0f * (float)FW_TWO_PI * pp;
    m->theta += m->omegaElec * (float)dt;
    while (m->theta >= (float)FW_TWO_PI)
        m->theta -= (float)FW_TWO_PI;
    while (m->theta < 0.0f)
        m->theta += (float)FW_TWO_PI;

    /* Current loop: PI on the d and q axes with decoupling. */
    float vLimit = g_busVoltage / (float)FW_SQRT3;
    /* The limits follow the bus voltage: 48 V allows about 27.7 V per axis. */
    m->pi[0].outMin = m->pi[1].outMin = -vLimit;
    m->pi[0].outMax = m->pi[1].outMax = vLimit;
    m->vdq.d = pi_update(&m->pi[0], m->idqRef.d - m->idq.d, (float)dt);
    m->vdq.q = pi_update(&m->pi[1], m->idqRef.q - m->idq.q, (float)dt);

    /* Electrical plant of the motor, integrated over the step. */
    const MotorParams_t* p = &m->params;
    /* Both derivatives are computed before either current changes, so each uses the values of the
       same instant. */
    float did = (m->vdq.d - p->rs * m->idq.d + m->omegaElec * p->lq * m->idq.q) / p->ld;
    float diq = (m->vdq.q - p->rs * m->idq.q - m->omegaElec * (p->ld * m->idq.d + p->fluxLinkage)) / p->lq;
    /* The factor 0.2 lets the currents move at a fifth of the computed rate. */
    m->idq.d += did * (float)dt * 0.2f;
    m->idq.q += diq * (float)dt * 0.2f;
    /* After a trip the step carries on with the zeroed state, so the values derived below stay
       finite. */
    if (!isfinite(m->idq.d) || !isfinite(m->idq.q) || !isfinite(m->speedRpm) || fabsf(m->idq.q) > 1000.0f)
        restart_after_fault(m);

    /* Phase currents from the d/q currents, with a little switching ripple. */
    float c = cosf(m->theta), s = sinf(m->theta);
    float ripple = 0.05f * (float)sin(FW_TWO_PI * 2000.0 * s_time);
    m->iab.alpha = m->idq.d * c - m->idq.q * s;
    m->iab.beta = m->idq.d * s + m->idq.q * c;
    m->iabc.a = m->iab.alpha + ripple;
    m->iabc.b = -0.5f * m->iab.alpha + (float)(FW_SQRT3 / 2.0) * m->iab.beta - ripple * 0.5f;
    /* Derived from the other two, so the three currents add up to zero, which the two-current
       Clarke formula below relies on. */
    m->iabc.c = -m->iabc.a - m->iabc.b;

    /* Measured side: Clarke and Park of the phase currents. */
    m->iab.alpha = m->iabc.a;
    m->iab.beta = (m->iabc.a + 2.0f * m->iabc.b) / (float)FW_SQRT3;
    /* The measured currents replace the computed ones, so the ripple reaches the controllers in
       the next step. */
    m->idq.d = m->iab.alpha * c + m->iab.beta * s;
    m->idq.q = -m->iab.alpha * s + m->iab.beta * c;
    m->vab.alpha = m->vdq.d * c - m->vdq.q * s;
    m->vab.beta = m->vdq.d * s + m->vdq.q * c;

    /* Scaled as a fraction of a turn: half a turn becomes 8388608. */
    m->thetaIq24 = (iq24_t)(m->theta / (float)FW_TWO_PI * 16777216.0f);
    m->iqIq15 = (iq15_t)(m->idq.q * 32768.0f);
    /* Stored relative to 16 A, so 10 A becomes 0.625, or 10485760. */
    g_iqRefIq24 = (iq24_t)(iqRef * 16777216.0f / 16.0f);

    /* Zero current sits at 2048 with 100 counts per ampere; 2 A reads 2248. */
    m->adcRaw[0] = clamp_i16(2048.0 + m->iabc.a * 100.0);
    m->adcRaw[1] = clamp_i16(2048.0 + m->iabc.b * 100.0);
    m->adcRaw[2] = clamp_i16(2048.0 + m->iabc.c * 100.0);
    for (int k = 0; k < 3; ++k) {
        float phase = (float)(k * FW_TWO_PI / 3.0);
        float v = m->vab.alpha * cosf(phase) + m->vab.beta * sinf(phase);
        /* Zero voltage gives half duty, 5000 at a period of 10000. The lower bound on the divisor
           prevents division by a zero bus voltage. */
        float duty = 0.5f + v / (g_busVoltage > 1.0f ? g_busVoltage : 1.0f);
        if (duty < 0.0f)
            duty = 0.0f;
        if (duty > 1.0f)
            duty = 1.0f;
        m->pwmDuty[k] = (uint16_t)(duty * (float)g_pwmPeriod);
    }

    unsigned slot = s_adcIndex++ % 8u;
    g_adcSamples[0][slot] = m->adcRaw[0];
    g_adcSamples[1][slot] = m->adcRaw[1];
    g_adcSamples[2][slot] = m->adcRaw[2];
    /* 50 counts per volt, so 48 V reads 2400. */
    g_adcSamples[3][slot] = clamp_i16(g_busVoltage * 50.0);
    g_currentHistory[s_adcIndex % 4u] = m->iabc;

    /* Changed only after its use above, so the new voltage affects the controller limits and
       duties from the next step on. */
    g_busVoltage = 48.0f + 0.5f * (float)sin(FW_TWO_PI * 3.0 * s_time);
    g_vBusIq15 = (iq15_t)(g_busVoltage * 32768.0f);
    g_dcLinkEnergy += (double)(m->vdq.q * m->idq.q + m->vdq.d * m->idq.d) * 1.5 * dt;
    /* Rises from 25 towards 35 degrees with a time constant of 60 s, reaching about 31.3 after one
       minute. */
    g_boardTemperature = 25.0f + 10.0f * (1.0f - expf(-(float)s_time / 60.0f));
    g_positionCounts += (int64_t)(m->speedRpm * 4096.0 / 60.0 * dt * 100.0) / 100;
    m->state = g_runRequest ? MOTOR_STATE_RUN : MOTOR_STATE_IDLE;
}
