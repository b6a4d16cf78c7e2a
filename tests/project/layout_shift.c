/* Linked in front of the simulator's own objects, these globals move every
 * variable of the firmware image: the same firmware, rebuilt with a changed
 * memory layout, as after a change elsewhere in the firmware. */
#include <stdint.h>

volatile int32_t g_layoutShiftData[24] = {1};
volatile int32_t g_layoutShiftBss[40];
