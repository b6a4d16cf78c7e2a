/* Fuzz target of the SYD loader: any bytes must be loaded or refused without
 * a crash, a leak or a hang, and a loaded tree must expand and release
 * cleanly.
 *   short run:  fuzz_syd_loader -runs=50000 -seed_inputs=<seeds>
 *   by hand:    fuzz_syd_loader -max_total_time=600 <corpus folder> <seed folder> */
#include "elfreader_internal.h"

#include <stddef.h>
#include <stdint.h>

#define FUZZ_MAX_VARS 64
#define FUZZ_MAX_CHILDREN 4096

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    _TDwarfInfo info;
    if (syd_loader_load_buffer((const char *)data, size, &info) != SYD_LOAD_OK)
        return 0;
    int n = 0;
    for (_TVarNode *v = info.pVarList; v && n < FUZZ_MAX_VARS; v = v->next, n++) {
        (void)dw_var_get_type_name(v);
        if (v->type && v->type->tag == DW_TAG_VALUE_ARRAY && v->type->bound > FUZZ_MAX_CHILDREN)
            continue;
        dw_var_expand_var_node(v);
        for (_TVarNode *c = v->child; c; c = c->sibling) {
            (void)dw_var_get_sub_var_address(v, c);
            (void)dw_var_get_type_name(c);
            if (c->type && c->type->tag == DW_TAG_VALUE_ARRAY && c->type->bound > FUZZ_MAX_CHILDREN)
                continue;
            (void)dw_var_get_or_create_sub_node(c, "0", 0);
        }
    }
    syd_loader_free_tree(&info);
    return 0;
}
