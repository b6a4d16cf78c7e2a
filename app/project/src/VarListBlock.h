#pragma once

#include "xcpcore/xcp_master.h"

#include <QString>

// The C variable list handed to libxcpcore: a block of one count and
// XCP_MASTER_VAR_LIST_SLOTS item pointers, items from the C heap, each
// carrying its variable's key as a QString behind userPtr (the session's
// receive callback names the samples with it).
namespace varlist {

_TXcpVarList* allocate();
_TXcpVarItem* makeItem(const QString& key, quint32 address, quint16 size);
void releaseItem(_TXcpVarItem* item);
// Frees every item below the count, clears the slots and sets the count to 0.
void releaseItems(_TXcpVarList* list);
// A new block with copies of the items (keys, addresses, sizes).
_TXcpVarList* clone(const _TXcpVarList* list);
void destroy(_TXcpVarList* list);

} // namespace varlist
