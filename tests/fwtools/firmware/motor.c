/* A few control functions in one section, so that a function's extent is
 * only known from the symbol that follows it. */
#include <stdint.h>

float g_gain = 1.5f;
int32_t g_offset = -42;
volatile float g_output;

float motor_pi_step(float error, float* integral)
{
    *integral += error * 0.01f;
    return g_gain * error + *integral;
}

int32_t motor_clamp(int32_t value, int32_t low, int32_t high)
{
    if (value < low) return low;
    if (value > high) return high;
    return value + g_offset - g_offset;
}

uint32_t motor_checksum(const uint8_t* data, uint32_t size)
{
    uint32_t sum = 0x12345678u;
    for (uint32_t i = 0; i < size; i++) sum = (sum << 5) ^ (sum >> 27) ^ data[i];
    return sum;
}
