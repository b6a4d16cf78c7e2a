/*
 * Firmware image of the simulated motor controller: the global variables of a
 * permanent-magnet synchronous motor current-control firmware and the control
 * loop that updates them. Built with debug information and without
 * position-independent code, so that the addresses in the program's own debug
 * information are the addresses served over XCP.
 */
#ifndef KELTA_TARGETSIM_FIRMWARE_H
#define KELTA_TARGETSIM_FIRMWARE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fixed-point formats of the control code: value = raw / 2^Q. */
typedef int32_t iq24_t;
typedef int32_t iq15_t;
typedef float real32_t;

typedef enum {
    MOTOR_STATE_IDLE = 0,
    MOTOR_STATE_ALIGN = 1,
    MOTOR_STATE_RUN = 2,
    MOTOR_STATE_FAULT = 3
} MotorState_e;

typedef enum {
    CTRL_MODE_CURRENT = 0,
    CTRL_MODE_SPEED = 1,
    CTRL_MODE_OPEN_LOOP = 2
} ControlMode_e;

typedef struct {
    real32_t a;
    real32_t b;
    real32_t c;
} PhaseCurrents_t;

typedef struct {
    real32_t alpha;
    real32_t beta;
} AlphaBeta_t;

typedef struct {
    real32_t d;
    real32_t q;
} DQ_t;

typedef struct {
    real32_t kp;
    real32_t ki;
    real32_t integral;
    real32_t outMin;
    real32_t outMax;
    real32_t out;
} PiController_t;

typedef struct {
    unsigned int overCurrent : 1;
    unsigned int overVoltage : 1;
    unsigned int underVoltage : 1;
    unsigned int overTemperature : 1;
    unsigned int encoderFault : 1;
    unsigned int reserved : 3;
    unsigned int faultCount : 8;
    unsigned int lastCode : 16;
} FaultFlags_t;

typedef struct {
    uint16_t polePairs;
    real32_t rs;          /* stator resistance, ohm */
    real32_t ld;          /* d-axis inductance, H */
    real32_t lq;          /* q-axis inductance, H */
    real32_t fluxLinkage; /* Wb */
} MotorParams_t;

typedef struct {
    MotorState_e state;
    ControlMode_e mode;
    PhaseCurrents_t iabc;
    AlphaBeta_t iab;
    DQ_t idq;
    DQ_t idqRef;
    DQ_t vdq;
    AlphaBeta_t vab;
    real32_t theta;      /* electrical angle, rad */
    real32_t omegaElec;  /* electrical speed, rad/s */
    real32_t speedRpm;   /* mechanical speed */
    iq24_t thetaIq24;    /* electrical angle as a fraction of a turn, IQ24 */
    iq15_t iqIq15;       /* q current in A, IQ15 */
    PiController_t pi[2]; /* 0: d axis, 1: q axis */
    PiController_t speedPi;
    FaultFlags_t faults;
    uint16_t pwmDuty[3];
    int16_t adcRaw[3];
    uint32_t isrCount;
    MotorParams_t params;
} MotorControl_t;

extern MotorControl_t g_motor;
extern MotorControl_t* g_pMotor;
extern int16_t g_adcSamples[4][8];
extern PhaseCurrents_t g_currentHistory[4];
extern real32_t g_busVoltage;
extern double g_dcLinkEnergy;
extern real32_t g_boardTemperature;
extern uint64_t g_tickCount;
extern int64_t g_positionCounts;
extern uint8_t g_runRequest;
extern int8_t g_speedDirection;
extern uint16_t g_pwmPeriod;
extern real32_t g_speedRefRpm;
extern iq24_t g_iqRefIq24;
extern iq15_t g_vBusIq15;

/* Constant values for exact comparisons; the control loop never changes them. */
extern int8_t g_testS8;
extern uint8_t g_testU8;
extern int16_t g_testS16;
extern uint16_t g_testU16;
extern int32_t g_testS32;
extern uint32_t g_testU32;
extern int64_t g_testS64;
extern uint64_t g_testU64;
extern float g_testFloat;
extern double g_testDouble;
extern iq24_t g_testIq24;
extern iq15_t g_testIq15;
extern int32_t g_testArray[8];

/* The firmware's build id as text (NUL-padded), which the workbench compares
 * with the id in the ELF file's ".buildid" side file. The build writes that
 * side file beside the program with this same id. */
#define TARGETSIM_BUILD_ID "targetsim-fw-1.4.2+g7c1e0a9"
extern char g_elfBuildId[32];

/* One registered global: its name, where it lives and how big it is. */
typedef struct {
    const char* name;
    void* address;
    size_t size;
} _TFwGlobal;

/* The registry of every global above, in declaration order. */
const _TFwGlobal* fw_globals(size_t* count);
const _TFwGlobal* fw_find_global(const char* name);

/* Whether [address, address + size) lies inside one registered global. */
int fw_range_valid(uintptr_t address, size_t size);

/* Records the initial image of every global (once, at program start). */
void fw_capture_initial_image(void);
/* Puts every global back to its initial image, as after a reset. */
void fw_reset(void);
/* One step of the current loop, `dtSeconds` of simulated time. */
void fw_step(double dtSeconds);

#ifdef __cplusplus
}
#endif

#endif
