/*
 * Holds one shared, immutable table that publish() swaps atomically for a new one, so readers keep
 * the snapshot current() gave them, however often it is replaced.
 */
#include "data/VariableFormatTable.h"

#include <atomic>

namespace {
std::shared_ptr<const VariableFormatTable::Map>& slot()
{
    static std::shared_ptr<const VariableFormatTable::Map> table =
        std::make_shared<const VariableFormatTable::Map>();
    return table;
}
} // namespace

std::shared_ptr<const VariableFormatTable::Map> VariableFormatTable::current()
{
    return std::atomic_load(&slot());
}

void VariableFormatTable::publish(Map table)
{
    std::atomic_store(&slot(), std::shared_ptr<const Map>(std::make_shared<const Map>(std::move(table))));
}
