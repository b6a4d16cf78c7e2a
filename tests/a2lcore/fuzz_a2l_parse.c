/* Fuzz target of the A2L parser: any bytes must be parsed or refused without
 * a crash, a leak or a hang, and whatever tree a parse leaves (also a failed
 * one) must answer every query.
 *   short run:  fuzz_a2l_parse -runs=20000 -seed_inputs=<seeds>
 *   by hand:    fuzz_a2l_parse -max_total_time=600 <corpus folder> tests/a2lcore/fuzz_seeds */
#include "a2l_internal.h"

#include <stddef.h>
#include <stdint.h>

#define FUZZ_MAX_OBJECTS 256

static void queryAll(void)
{
    char name[64], longName[64], dataType[A2L_DATATYPE_BUF_LEN], unit[16], error[128];
    uint32_t address;
    a2l_get_last_error(error, sizeof error);
    for (int m = 0; m < a2l_get_module_count(); m++) {
        a2l_get_module_name(m, name, sizeof name);
        int n = a2l_get_measurement_count(m);
        for (int i = 0; i < n && i < FUZZ_MAX_OBJECTS; i++)
            a2l_get_measurement_info(m, i, name, sizeof name, longName, sizeof longName, &address, dataType, unit,
                                     sizeof unit);
        n = a2l_get_characteristic_count(m);
        for (int i = 0; i < n && i < FUZZ_MAX_OBJECTS; i++)
            a2l_get_characteristic_info(m, i, name, sizeof name, longName, sizeof longName, &address, dataType,
                                        unit, sizeof unit);
    }
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    g_iA2lQuiet = 1;
    if (size > 0xFFFFFFFFu)
        return 0;
    a2l_parse_buffer((const char *)data, (uint32_t)size);
    queryAll();
    (void)traverseA2ML();
    a2l_cleanup();
    return 0;
}
