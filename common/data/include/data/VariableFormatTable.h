#pragma once

#include "data/IqFormatConfig.h"

#include <QHash>
#include <QString>

#include <memory>

// How the bytes of a measured variable are read.
enum class ValueEncoding : quint8 {
    Unsigned, // unsigned integer of the variable's size (also the fallback)
    Signed,   // two's-complement integer of the variable's size
    Float,    // IEEE 754 float of 4 bytes or double of 8 bytes
};

// What the protocol thread needs to know of one registered variable.
struct VariableFormat {
    quint16 size = 0;
    ValueEncoding encoding = ValueEncoding::Unsigned;
    IqFormatConfig iqFormat;
};

// The facts of the registered variables as the protocol thread reads them.
// The registry, which lives on the GUI thread, builds a new immutable table
// after every change and publishes it whole; readers take the current table
// and keep it for as long as they use it, so they never see a registry in the
// middle of a change and never block the GUI thread.
class VariableFormatTable {
public:
    using Map = QHash<QString, VariableFormat>;

    static std::shared_ptr<const Map> current();
    static void publish(Map table);
};
