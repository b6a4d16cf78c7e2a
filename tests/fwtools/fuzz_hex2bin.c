/* libFuzzer target of the Intel HEX parser: any bytes, without a trailing
 * zero, converted and, when they convert, checked for a consistent image. */
#include "hex2bin/hex2bin.h"

#include <stdlib.h>
#include <string.h>

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    char* copy = malloc(size ? size : 1); /* exactly `size` bytes: reads past it are caught */
    if (!copy) return 0;
    memcpy(copy, data, size);
    Hex2BinResult result;
    if (hex2bin_from_data(copy, size, &result) == HEX2BIN_OK) {
        for (int32_t i = 0; i < result.section_count; i++) {
            const HexSection* s = &result.sections[i];
            if (s->vma < result.start_addr || (uint64_t)s->vma + s->size > (uint64_t)result.start_addr + result.size)
                abort();
        }
        if (result.size > 0) {
            volatile uint8_t last = result.data[result.size - 1];
            (void)last;
        }
        hex2bin_free(&result);
    }
    free(copy);
    return 0;
}
