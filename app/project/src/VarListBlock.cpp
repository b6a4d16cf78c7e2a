/*
 * Creates, copies and frees the C variable lists. The structs come from calloc and the keys from
 * new, so an item must go through releaseItem() and a list through destroy(); a bare free would
 * leak the keys.
 */
#include "VarListBlock.h"

#include <cstdlib>

namespace varlist {

_TXcpVarList* allocate() { return static_cast<_TXcpVarList*>(std::calloc(1, sizeof(_TXcpVarList))); }

_TXcpVarItem* makeItem(const QString& key, quint32 address, quint16 size)
{
    auto* item = static_cast<_TXcpVarItem*>(std::calloc(1, sizeof(_TXcpVarItem)));
    if (!item) return nullptr;
    item->userPtr = new QString(key);
    item->address = address;
    item->size = size;
    return item;
}

void releaseItem(_TXcpVarItem* item)
{
    if (!item) return;
    delete static_cast<QString*>(item->userPtr);
    item->userPtr = nullptr;
    std::free(item);
}

void releaseItems(_TXcpVarList* list)
{
    if (!list) return;
    // Visits all slots whatever the count says, so gaps are fine; releaseItem() ignores null.
    for (int i = 0; i < XCP_MASTER_VAR_LIST_SLOTS; ++i) {
        releaseItem(list->items[i]);
        list->items[i] = nullptr;
    }
    list->count = 0;
}

_TXcpVarList* clone(const _TXcpVarList* list)
{
    _TXcpVarList* copy = allocate();
    if (!copy || !list) return copy;
    copy->count = list->count;
    for (int i = 0; i < XCP_MASTER_VAR_LIST_SLOTS; ++i) {
        const _TXcpVarItem* item = list->items[i];
        if (!item) continue;
        // The copy gets a QString of its own, so either list can be released first.
        const QString key = item->userPtr ? *static_cast<const QString*>(item->userPtr) : QString();
        copy->items[i] = makeItem(key, item->address, item->size);
    }
    return copy;
}

void destroy(_TXcpVarList* list)
{
    releaseItems(list);
    std::free(list);
}

} // namespace varlist
