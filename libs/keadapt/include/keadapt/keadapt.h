/*
 * The KeAdapt interface (version 1): current-loop PI parameters of a motor
 * drive from batches of measured samples. Exported with the same ten
 * functions by keadaptshell, which the programs load, and by keadaptalgo,
 * the algorithm that the shell loads and forwards to.
 *
 * Results: KEADAPT_OK or one of the small positive KEADAPT_ERR_* codes;
 * every instance keeps its last error as "[code=%d] %s" (at most 511
 * characters) until the next failure overwrites it.
 *
 * Configuration texts are compact JSON objects; a member is found by
 * searching for its quoted name, so hosts pass single-line JSON.
 *
 * An instance serves one thread at a time; instances are independent.
 */
#ifndef KEADAPT_H
#define KEADAPT_H

#include <stdint.h>

#if defined(_WIN32)
#  define KEADAPT_API __declspec(dllexport)
#else
#  define KEADAPT_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define KEADAPT_API_VERSION 1

#define KEADAPT_OK 0
#define KEADAPT_ERR_NOT_READY 1      /* algorithm library or instance missing */
#define KEADAPT_ERR_INVALID_ARG 2    /* null pointer, buffer too small, value out of range */
#define KEADAPT_ERR_EMPTY_INPUT 3    /* no input points */
#define KEADAPT_ERR_ALGO_UNUSABLE 6  /* missing export or another interface version */
#define KEADAPT_ERR_CLOUD 10         /* cloud mode not implemented */

/* Size of an instance's error text buffer, terminator included. */
#define KEADAPT_ERROR_TEXT_SIZE 512

/* Positions in TKeAdaptInputPoint.values. */
enum {
    KEADAPT_VALUE_TIME_MS = 0,
    KEADAPT_VALUE_DUTY = 1,
    KEADAPT_VALUE_BUS_VOLTAGE = 2,
    KEADAPT_VALUE_CURRENT_A = 3,
    KEADAPT_VALUE_CURRENT_B = 4,
    KEADAPT_VALUE_CURRENT_C = 5,
    KEADAPT_VALUE_SPEED = 9,
    KEADAPT_VALUE_COUNT = 13 /* the others are written 0 */
};

typedef struct TKeAdaptInputPoint {
    double values[KEADAPT_VALUE_COUNT];
} TKeAdaptInputPoint;

typedef struct TKeAdaptInputBatch {
    const TKeAdaptInputPoint* points;
    uint32_t count;
    double sampleRateHz; /* 0 when the host cannot derive it */
} TKeAdaptInputBatch;

typedef struct TKeAdaptOutputPoint {
    double timestampMs;
    uint32_t valueCount; /* in: capacity of values; out: values written */
    double* values;      /* the caller's array, in schema order */
} TKeAdaptOutputPoint;

typedef struct TKeAdaptOutputFieldMeta {
    const char* key;
    const char* displayName;
    const char* unit;
    const char* description;
    int32_t intermediate; /* 1: shown only on request */
} TKeAdaptOutputFieldMeta;

typedef void* KeAdaptHandle;

KEADAPT_API const char* KeAdaptGetLibInfo(void);
KEADAPT_API int32_t KeAdaptGetApiVersion(void);
KEADAPT_API KeAdaptHandle KeAdaptCreate(const char* configJson);
KEADAPT_API void KeAdaptDestroy(KeAdaptHandle handle);
KEADAPT_API int32_t KeAdaptReset(KeAdaptHandle handle);
KEADAPT_API int32_t KeAdaptUpdateConfig(KeAdaptHandle handle, const char* configJson);
KEADAPT_API int32_t KeAdaptGetOutputSchema(KeAdaptHandle handle, const TKeAdaptOutputFieldMeta** fields,
                                           int32_t* count);
KEADAPT_API void KeAdaptFreeSchema(const TKeAdaptOutputFieldMeta* fields);
KEADAPT_API int32_t KeAdaptProcessBatch(KeAdaptHandle handle, const TKeAdaptInputBatch* batch,
                                        TKeAdaptOutputPoint* output);
KEADAPT_API int32_t KeAdaptGetLastError(KeAdaptHandle handle, char* buffer, uint32_t length, int32_t* written);

/* The same functions as types, for hosts that resolve them by name. */
typedef const char* (*KeAdaptGetLibInfoFn)(void);
typedef int32_t (*KeAdaptGetApiVersionFn)(void);
typedef KeAdaptHandle (*KeAdaptCreateFn)(const char*);
typedef void (*KeAdaptDestroyFn)(KeAdaptHandle);
typedef int32_t (*KeAdaptResetFn)(KeAdaptHandle);
typedef int32_t (*KeAdaptUpdateConfigFn)(KeAdaptHandle, const char*);
typedef int32_t (*KeAdaptGetOutputSchemaFn)(KeAdaptHandle, const TKeAdaptOutputFieldMeta**, int32_t*);
typedef void (*KeAdaptFreeSchemaFn)(const TKeAdaptOutputFieldMeta*);
typedef int32_t (*KeAdaptProcessBatchFn)(KeAdaptHandle, const TKeAdaptInputBatch*, TKeAdaptOutputPoint*);
typedef int32_t (*KeAdaptGetLastErrorFn)(KeAdaptHandle, char*, uint32_t, int32_t*);

#ifdef __cplusplus
}
#endif

#endif /* KEADAPT_H */
