/*
 * Turns acquisition variables into JSON objects and back, and picks the text by which a variable
 * is identified and shown. The base record holds the shared keys. The watch, scope, recorder and
 * power-on recorder kinds extend it: their toJson calls the base version and adds a few keys,
 * while their fromJson parses the base record first, converts it and then reads the extra keys
 * from the same object.
 */
#include "acquisition/AcquisitionVariable.h"

#include "JsonRead.h"

#include "foundation/Logger.h"

using namespace jsonread;

// The first non-empty text wins: symbolName, then path, then name. With all three empty the key is
// empty too, so a caller has to expect that.
QString AcquisitionVariable::key() const
{
    if (!symbolName.isEmpty()) return symbolName;
    if (!path.isEmpty()) return path;
    return name;
}

QString AcquisitionVariable::getDisplayName() const
{
    if (!customDisplayName.isEmpty()) return customDisplayName;
    // The two-argument arg() fills both places in one pass, so a "%2" inside paramName stays as it
    // is. With paramName "Kp", sourceType 1 and symbolName "ctrl.kp" the result is "Kp [ctrl.kp]".
    if (!paramName.isEmpty() && sourceType == 1) return QStringLiteral("%1 [%2]").arg(paramName, key());
    return key();
}

QJsonObject AcquisitionVariable::toJson() const
{
    // An unset colour is written as black; red, green, blue only.
    const QString colorText = color.isValid() ? color.name(QColor::HexRgb) : QStringLiteral("#000000");
    return QJsonObject{
        {"symbolName", symbolName},
        {"paramName", paramName},
        {"physicalName", physicalName},
        {"customDisplayName", customDisplayName},
        {"address", address},
        {"type", type},
        {"color", colorText},
        {"isVisible", isVisible},
        {"sampleRate", sampleRate},
        {"displayFormat", displayFormat},
        {"unit", unit},
        {"sourceType", sourceType},
        {"sourceInfo", sourceInfo},
        {"path", path},
        {"name", name},
    };
}

AcquisitionVariable AcquisitionVariable::fromJson(const QJsonObject& json)
{
    AcquisitionVariable v;
    v.symbolName = text(json, "symbolName");
    v.paramName = text(json, "paramName");
    v.physicalName = text(json, "physicalName");
    v.customDisplayName = text(json, "customDisplayName");
    v.address = text(json, "address");
    v.type = text(json, "type");
    const QString colorText = text(json, "color");
    if (!colorText.isEmpty()) v.color = QColor(colorText); // unrecognised text: invalid, no colour
    v.isVisible = flag(json, "isVisible", true);
    v.sampleRate = int32(json, "sampleRate", 0);
    v.displayFormat = text(json, "displayFormat");
    v.unit = text(json, "unit");
    v.sourceType = int32(json, "sourceType", 0);
    v.sourceInfo = text(json, "sourceInfo");
    // Has to follow the reads above, since it fills just what they left empty. A record holding
    // only path "a.b" and name "B" ends with symbolName "a.b" and paramName "B", and keeps path
    // and name as well.
    if (v.symbolName.isEmpty()) v.symbolName = text(json, "path");
    if (v.paramName.isEmpty() && json.contains(QLatin1String("name"))) v.paramName = text(json, "name");
    v.path = text(json, "path");
    v.name = text(json, "name");
    return v;
}

QJsonObject WatchVariable::toJson() const
{
    // The qualified call runs the base version; a plain toJson() here would call this method again
    // without end.
    QJsonObject json = AcquisitionVariable::toJson();
    json.insert("writeValue", writeValue);
    json.insert("pendingWrite", pendingWrite);
    return json;
}

WatchVariable WatchVariable::fromJson(const QJsonObject& json)
{
    WatchVariable v = convertVariable<WatchVariable>(AcquisitionVariable::fromJson(json));
    v.writeValue = text(json, "writeValue");
    v.pendingWrite = flag(json, "pendingWrite", false);
    return v;
}

QJsonObject ScopeVariable::toJson() const
{
    QJsonObject json = AcquisitionVariable::toJson();
    json.insert("synchronized", synchronized);
    return json;
}

ScopeVariable ScopeVariable::fromJson(const QJsonObject& json)
{
    ScopeVariable v = convertVariable<ScopeVariable>(AcquisitionVariable::fromJson(json));
    v.synchronized = flag(json, "synchronized", true);
    return v;
}

QJsonObject RecorderVariable::toJson() const
{
    QJsonObject json = AcquisitionVariable::toJson();
    json.insert("recordEnabled", recordEnabled);
    return json;
}

RecorderVariable RecorderVariable::fromJson(const QJsonObject& json)
{
    RecorderVariable v = convertVariable<RecorderVariable>(AcquisitionVariable::fromJson(json));
    v.recordEnabled = flag(json, "recordEnabled", true);
    return v;
}

QJsonObject PoweronRecorderVariable::toJson() const
{
    QJsonObject json = AcquisitionVariable::toJson();
    json.insert("size", int(size));
    return json;
}

namespace {
quint8 sampleSizeOfType(const QString& type)
{
    // Looks for substrings, so "uint8_t" and "unsigned char" give 1 and "uint16_t" gives 2. Any
    // other text, the empty one included, falls through to 4.
    if (type.contains("int8") || type.contains("uint8") || type.contains("char")) return 1;
    if (type.contains("int16") || type.contains("uint16") || type.contains("short")) return 2;
    return 4;
}
} // namespace

PoweronRecorderVariable PoweronRecorderVariable::fromJson(const QJsonObject& json)
{
    PoweronRecorderVariable v = convertVariable<PoweronRecorderVariable>(AcquisitionVariable::fromJson(json));
    const qint32 read = int32(json, "size", 4);
    v.size = quint8(read & 0xFF);
    // A size of 1, 2 or 4 is kept. A stored 3 with type "int16" becomes 2, which relies on the
    // base parse having filled v.type; the warning reports the number as it was read.
    if (v.size == 1 || v.size == 2 || v.size == 4) return v;
    v.size = sampleSizeOfType(v.type);
    Logger::logWarning(QStringLiteral("[PoweronRec] fromJson: var '%1' jsonSize=%2 invalid, correcting to %3 (type='%4')")
                           .arg(v.name)
                           .arg(read)
                           .arg(v.size)
                           .arg(v.type));
    return v;
}
