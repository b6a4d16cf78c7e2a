/* The variable tree: accessors, lazy expansion of members, array elements and
 * pointer targets, and the address of a child from its parent. */
#include "elfreader_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Hosts rely on the records' layout: one 64-byte block each on 64-bit builds. */
_Static_assert(sizeof(void *) != 8 || sizeof(_TVarNode) == 64, "_TVarNode must stay 64 bytes");
_Static_assert(sizeof(void *) != 8 || sizeof(_TTypeNode) == 64, "_TTypeNode must stay 64 bytes");

#define TYPE_NAME_REF_LIMIT 16
#define RECURSIVE_EXPAND_DEPTH_LIMIT 64

#define N10(a) a "0", a "1", a "2", a "3", a "4", a "5", a "6", a "7", a "8", a "9"
const char *const g_pArraySubName[128] = {
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    N10("1"), N10("2"), N10("3"), N10("4"), N10("5"), N10("6"), N10("7"), N10("8"), N10("9"),
    N10("10"), N10("11"),
    "120", "121", "122", "123", "124", "125", "126", "127",
};
#undef N10

/* base + offset, or 0 (not known) when the sum leaves the 32-bit address
 * space: an address that wrapped around would be silently wrong. */
static uint32_t add_addr(uint32_t base, uint64_t offset)
{
    uint64_t sum = (uint64_t)base + offset;
    return sum > 0xFFFFFFFFull ? 0u : (uint32_t)sum;
}

const char *dw_var_get_name(const _TVarNode *node)
{
    return node && node->name ? node->name : g_szNullName;
}

uint32_t dw_var_get_addr(const _TVarNode *node)
{
    return node ? node->addr : 0;
}

uint16_t dw_var_get_size(const _TVarNode *node)
{
    return node ? node->size : 0;
}

_TTypeNode *dw_var_get_type(const _TVarNode *node)
{
    return node ? node->type : NULL;
}

const char *dw_type_get_name(const _TTypeNode *type)
{
    return type && type->name ? type->name : g_szNullName;
}

uint16_t dw_type_get_tag(const _TTypeNode *type)
{
    return type ? type->tag : 0;
}

const char *dw_var_get_type_name(const _TVarNode *node)
{
    const _TTypeNode *t = node ? node->type : NULL;
    if (!t)
        return g_szNullName;
    const char *own = t->name ? t->name : g_szNullName;
    /* A node made from a member entry shares the member's name; its type's
     * name is then found along the entry's references. */
    if (!node->name || node->name != t->name)
        return own;
    const _TTypeNode *r = t->ref;
    for (int looked = 0; r && looked < TYPE_NAME_REF_LIMIT; looked++, r = r->ref) {
        if (r->name && (r->size == t->size || r->size == 0))
            return r->name;
    }
    return own;
}

static _TVarNode *new_node(void)
{
    return calloc(1, sizeof(_TVarNode));
}

_TVarNode *dw_var_create_new(_TTypeNode *type)
{
    if (!type)
        return NULL;
    _TVarNode *n = new_node();
    if (!n)
        return NULL;
    n->type = type;
    n->size = type->size;
    if (type->name)
        n->name = type->name;
    else if (type->ref)
        n->name = type->ref->name;
    else
        n->name = g_szNullName;
    return n;
}

void var_tree_free_chain(_TVarNode *node)
{
    if (!node || syd_loader_is_loaded_node(node))
        return;
    /* Iterative: a tree that was expanded very deep (long pointer chains)
     * must not exhaust the stack when it is released. Each step either frees
     * a node without children or rotates a child up into the chain. */
    while (node) {
        _TVarNode *c = node->child;
        if (c) {
            node->child = c->sibling;
            c->sibling = node;
            node = c;
        } else {
            _TVarNode *next = node->sibling;
            free(node);
            node = next;
        }
    }
}

void dw_var_free_new(_TVarNode *node)
{
    if (!node || syd_loader_is_loaded_node(node))
        return;
    node->sibling = NULL;
    var_tree_free_chain(node);
}

/* Creates the node's children one level deep; nothing when it has some. */
static void expand_one_level(_TVarNode *node)
{
    const _TTypeNode *t = node->type;
    if (node->child || !t)
        return;
    const uint32_t base = node->addr;
    _TVarNode *last = NULL;
    if (t->tag != DW_TAG_VALUE_ARRAY) {
        for (_TTypeNode *m = t->child; m; m = m->sibling) {
            _TVarNode *c = new_node();
            if (!c)
                continue;
            c->type = m;
            c->size = m->size;
            c->name = m->name ? m->name : g_szNullName;
            /* Behind a pointer the address is known only once the pointer's
             * value has been read. */
            if (base && t->tag != DW_TAG_VALUE_POINTER)
                c->addr = add_addr(base, m->suboff);
            if (last)
                last->sibling = c;
            else
                node->child = c;
            last = c;
        }
        return;
    }
    _TTypeNode *e = t->child;
    const uint32_t count = t->bound;
    if (!e || count == 0)
        return;
    for (uint32_t i = 0; i < count; i++) {
        _TVarNode *c = new_node();
        if (!c)
            continue;
        c->type = e;
        c->size = e->size;
        c->sub = (uint16_t)(i + 1);
        c->name = i < 128 ? g_pArraySubName[i] : g_szNullName;
        if (base)
            c->addr = add_addr(base, (uint64_t)i * e->size);
        if (last)
            last->sibling = c;
        else
            node->child = c;
        last = c;
    }
}

int dw_var_expand_var_node(_TVarNode *node)
{
    if (!node)
        return 0;
    expand_one_level(node);
    return 1;
}

/* Recursive expansion. Member lists that lead back to one already being
 * expanded on the current path (only a damaged dump has them) are not
 * followed again, and the depth is bounded. */
static void expand_recursive(_TVarNode *node, const _TTypeNode **path, int depth)
{
    if (depth >= RECURSIVE_EXPAND_DEPTH_LIMIT || !node->type)
        return;
    const _TTypeNode *list = node->type->child;
    for (int i = 0; i < depth; i++)
        if (path[i] == list)
            return;
    path[depth] = list;
    expand_one_level(node);
    for (_TVarNode *c = node->child; c; c = c->sibling) {
        if (c->type && c->type->tag == DW_TAG_VALUE_POINTER)
            expand_one_level(c);
        else
            expand_recursive(c, path, depth + 1);
    }
}

int dw_var_expand_var(_TVarNode *node)
{
    if (!node)
        return 0;
    if (node->child)
        return 1;
    const _TTypeNode *path[RECURSIVE_EXPAND_DEPTH_LIMIT];
    expand_recursive(node, path, 0);
    return 1;
}

_TVarNode *dw_var_get_or_create_sub_node(_TVarNode *node, const char *name, int32_t throughPointer)
{
    (void)throughPointer;
    if (!node || !name)
        return NULL;
    if (!node->child)
        expand_one_level(node);
    for (_TVarNode *c = node->child; c; c = c->sibling)
        if (c->name && strcmp(c->name, name) == 0)
            return c;
    return NULL;
}

int32_t dw_var_get_sub_var_address(_TVarNode *parent, _TVarNode *child)
{
    if (!parent || !child)
        return -1;
    const _TTypeNode *pt = parent->type;
    const _TTypeNode *ct = child->type;
    if (!pt || !ct)
        return -2;
    if (pt->tag == DW_TAG_VALUE_POINTER) {
        if (parent->val == 0)
            return -3;
        child->addr = add_addr(parent->val, ct->suboff);
    } else if (pt->tag == DW_TAG_VALUE_ARRAY && pt->child) {
        /* An element without index is no element of this array. */
        if (child->sub == 0)
            return -1;
        child->addr = add_addr(parent->addr, (uint64_t)(child->sub - 1u) * pt->child->size);
    } else {
        child->addr = add_addr(parent->addr, ct->suboff);
    }
    return 0;
}

int dw_var_get_sub_address(_TVarNode *base, _TVarNode *target, const _TDwSubStep *steps, uint32_t stepCount)
{
    if (!base || !target)
        return 0;
    if (stepCount == 0) {
        target->addr = base->addr;
        return 1;
    }
    if (!steps)
        return 0;
    const uint16_t tag = base->type ? base->type->tag : 0;
    uint32_t addr = base->addr;
    for (uint32_t i = 0; i < stepCount; i++) {
        const _TDwSubStep *s = &steps[i];
        if (s->kind == DW_SUB_STEP_MEMBER) {
            if (!s->member)
                return 0;
            if (tag == DW_TAG_VALUE_POINTER) {
                if (base->val == 0)
                    return 0;
                addr = add_addr(base->val, s->member->suboff);
            } else if (tag == DW_TAG_VALUE_STRUCT) {
                addr = add_addr(addr, s->member->suboff);
            } else if (s->member != target->type) {
                return 0;
            }
        } else if (tag == DW_TAG_VALUE_POINTER || tag == DW_TAG_VALUE_STRUCT || target->type != NULL) {
            return 0;
        }
    }
    target->addr = addr;
    return 1;
}
