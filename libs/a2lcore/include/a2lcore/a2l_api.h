/*
 * liba2lcore: reads one ASAP2 description ("A2L" file) at a time into a parse
 * tree and answers queries for its modules, measurements and characteristics.
 *
 * The parse state lives in the library until the next parse or a2l_cleanup;
 * callers copy out what they need. Single-threaded: call from one thread only.
 *
 * Results: 0 for success and -1 for a failure, unless a function says
 * otherwise; a failed parse returns the parser's positive error code and keeps
 * a readable text for a2l_get_last_error.
 */
#ifndef KELTA_A2L_API_H
#define KELTA_A2L_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  if defined(A2LCORE_BUILD)
#    define A2L_API __declspec(dllexport)
#  else
#    define A2L_API __declspec(dllimport)
#  endif
#else
#  define A2L_API __attribute__((visibility("default")))
#endif

/* Size of the data-type output of the information queries. */
#define A2L_DATATYPE_BUF_LEN 64

A2L_API int a2l_init(void);

/* Releases the parse state and its memory; queries then find nothing. */
A2L_API void a2l_cleanup(void);

/* Parses a whole file. An "/include" inside it is read relative to the folder
 * of the file that names it. 0 on success; -1 when the file cannot be read;
 * the parser's error code (> 0) when the text is not a valid description. */
A2L_API int a2l_parse_file(const char *path);

/* Parses size bytes (need not be zero-terminated). "/include" is refused,
 * since a buffer has no folder to resolve it against. */
A2L_API int a2l_parse_buffer(const char *buffer, uint32_t size);

A2L_API int a2l_get_module_count(void);
A2L_API int a2l_get_module_name(int moduleIndex, char *buffer, int bufferLen);

A2L_API int a2l_get_measurement_count(int moduleIndex);
/* dataType must hold A2L_DATATYPE_BUF_LEN bytes. The unit is PHYS_UNIT when
 * given, else the unit of the conversion method. */
A2L_API int a2l_get_measurement_info(int moduleIndex, int index,
                                     char *name, int nameLen,
                                     char *longName, int longNameLen,
                                     uint32_t *address,
                                     char *dataType,
                                     char *unit, int unitLen);

/* The range of a measurement: its LowerLimit and UpperLimit parameters, as
 * 32-bit floats. 0 on success; -1 (both set to 0) for no such measurement. */
A2L_API int a2l_get_measurement_limits(int moduleIndex, int index, float *lowerLimit, float *upperLimit);

/* The name of the conversion method (COMPU_METHOD) a measurement names, as
 * its file writes it (NO_COMPU_METHOD for none). 0 on success; -1 (empty
 * text) for no such measurement. */
A2L_API int a2l_get_measurement_conversion(int moduleIndex, int index, char *conversion, int conversionLen);

/* Number of coefficients a conversion method may have: six of COEFFS. */
#define A2L_COMPU_COEFFS_MAX 6

/* A COMPU_METHOD of a module, found by its name: its conversion type as the
 * file writes it (IDENTICAL, FORM, LINEAR, RAT_FUNC, TAB_INTP, TAB_NOINTP or
 * TAB_VERB) and its coefficients in file order, the two of COEFFS_LINEAR
 * (a, b) or the six of COEFFS (a to f) into coefficients[A2L_COMPU_COEFFS_MAX];
 * *coefficientCount is 0 when it has neither. COEFFS define the internal
 * value from the physical one, as ASAP2 does. 0 on success; -1 (outputs
 * emptied) when the module has no method of that name. */
A2L_API int a2l_get_compu_method_info(int moduleIndex, const char *name, char *conversionType, int typeLen,
                                      double *coefficients, int *coefficientCount);

/* The points of the COMPU_TAB that a COMPU_METHOD (found by its name) names
 * by COMPU_TAB_REF: up to maxPoints (internal, physical) pairs into
 * points[2 * i] and points[2 * i + 1], in file order. The table's number of
 * points; -1 when the method or its table is not in the module. */
A2L_API int a2l_get_compu_method_table(int moduleIndex, const char *name, double *points, int maxPoints);

A2L_API int a2l_get_characteristic_count(int moduleIndex);
/* As a2l_get_measurement_info; the data type is the FNC_VALUES type of the
 * characteristic's record layout. */
A2L_API int a2l_get_characteristic_info(int moduleIndex, int index,
                                        char *name, int nameLen,
                                        char *longName, int longNameLen,
                                        uint32_t *address,
                                        char *dataType,
                                        char *unit, int unitLen);

/* Placeholders kept for the interface: no conversion is computed here. */
A2L_API int a2l_get_compu_method(const char *name, char *outFirst, char *outSecond);
A2L_API int a2l_apply_compu_method(const char *name, float raw, float *physical);

A2L_API int a2l_get_last_error(char *buffer, int bufferLen);

/* The readable dump of a file's A2ML description is written only when asked:
 * with a folder set (the program's logs folder), "a2ml.txt" is (re)written
 * there at each A2ML block; NULL (the default) writes nothing. */
A2L_API int a2l_set_a2ml_dump_folder(const char *folder);

#ifdef __cplusplus
}
#endif

#endif /* KELTA_A2L_API_H */
