/* Vector table and reset handler: copies the initialised data from flash
 * to RAM, clears the rest and runs the control loop. */
#include <stdint.h>

extern uint32_t _sidata, _sdata, _edata, _sbss, _ebss;
extern int main(void);

void Reset_Handler(void)
{
    uint32_t* src = &_sidata;
    for (uint32_t* dst = &_sdata; dst < &_edata;) *dst++ = *src++;
    for (uint32_t* dst = &_sbss; dst < &_ebss;) *dst++ = 0;
    main();
    for (;;) {
    }
}

void Default_Handler(void)
{
    for (;;) {
    }
}

__attribute__((section(".isr_vector"))) const void* const g_vectors[16] = {
    (void*)0x20020000, (void*)Reset_Handler, (void*)Default_Handler, (void*)Default_Handler,
};
