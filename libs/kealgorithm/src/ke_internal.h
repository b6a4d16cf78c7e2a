/* Helpers shared by the library's own sources; not exported. */
#ifndef KE_INTERNAL_H
#define KE_INTERNAL_H

#include "kealgorithm/kealgorithm.h"

#define KE_PI 3.141592653589793
#define KE_TWO_PI 6.283185307179586

/* The window of the given type (unknown types: rectangular) over n points. */
void ke_fill_window(uint32_t type, uint32_t n, double* out);

#endif
