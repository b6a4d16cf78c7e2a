/*
 * Loops for ever: the counter, clamped to -100..100, drives the output, then the table's checksum
 * advances it.
 */
#include <stdint.h>

float motor_pi_step(float error, float* integral);
int32_t motor_clamp(int32_t value, int32_t low, int32_t high);
uint32_t motor_checksum(const uint8_t* data, uint32_t size);

extern volatile float g_output;
/* The text fills all 40 bytes, leaving no terminating zero. */
static const uint8_t kTable[40] = "KeltaStudio fixture firmware, revision 1";
uint32_t g_counter = 7;

int main(void)
{
    float integral = 0.0f;
    for (;;) {
        g_output = motor_pi_step((float)motor_clamp((int32_t)g_counter, -100, 100), &integral);
        g_counter += motor_checksum(kTable, sizeof kTable);
    }
}
