/*
 * Converts variable bindings and source-data records to JSON objects and back. Each toJson() and
 * fromJson() pair shares its key strings, so a renamed key must change in both or the field is
 * lost on reading. Reading reports no errors: a missing key, or a value of the wrong JSON type,
 * falls back to a default.
 */
#include "project/ProjectRecords.h"

#include "xcp/ElfFileReference.h"

QJsonObject VariableBinding::toJson() const
{
    QJsonObject json;
    json.insert("bindingId", bindingId);
    json.insert("physicalName", physicalName);
    json.insert("parameterName", parameterName);
    json.insert("elfVariable", elfVariable);
    json.insert("dataType", dataType);
    json.insert("unit", unit);
    json.insert("address", address);
    json.insert("color", color);
    json.insert("visible", visible);
    json.insert("order", order);
    return json;
}

VariableBinding VariableBinding::fromJson(const QJsonObject& json)
{
    VariableBinding binding;
    binding.bindingId = json.value("bindingId").toString();
    binding.physicalName = json.value("physicalName").toString();
    binding.parameterName = json.value("parameterName").toString();
    binding.elfVariable = json.value("elfVariable").toString();
    binding.dataType = json.value("dataType").toString();
    binding.unit = json.value("unit").toString();
    // The address is kept as text. A JSON number here would read as an empty string, because
    // toString() does not convert numbers.
    binding.address = json.value("address").toString();
    binding.color = json.value("color").toString();
    // A record without this key is shown, not hidden; the order falls back to 0 in the same way.
    binding.visible = json.value("visible").toBool(true);
    binding.order = json.value("order").toInt(0);
    return binding;
}

QJsonObject SourceDataInfo::toJson() const
{
    QJsonObject json;
    json.insert("dataId", dataId);
    json.insert("displayName", displayName);
    json.insert("fileName", fileName);
    json.insert("filePath", filePath);
    json.insert("originalPath", originalPath);
    json.insert("sourceType", sourceType);
    json.insert("sourceProject", sourceProject);
    json.insert("importedAt", elfReferenceTimeText(importedAt));
    json.insert("importedBy", importedBy);
    json.insert("checksum", checksum);
    return json;
}

SourceDataInfo SourceDataInfo::fromJson(const QJsonObject& json)
{
    SourceDataInfo info;
    info.dataId = json.value("dataId").toString();
    info.displayName = json.value("displayName").toString();
    info.fileName = json.value("fileName").toString();
    info.filePath = json.value("filePath").toString();
    info.originalPath = json.value("originalPath").toString();
    info.sourceType = json.value("sourceType").toString();
    info.sourceProject = json.value("sourceProject").toString();
    // The text written by toJson() has to stay readable as an ISO date. Missing or other text
    // gives an invalid QDateTime.
    info.importedAt = QDateTime::fromString(json.value("importedAt").toString(), Qt::ISODate);
    info.importedBy = json.value("importedBy").toString();
    info.checksum = json.value("checksum").toString();
    return info;
}
