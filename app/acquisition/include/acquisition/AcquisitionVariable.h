#pragma once

#include <QColor>
#include <QJsonObject>
#include <QList>
#include <QString>

// One variable of an acquisition configuration: an ELF variable (source type
// 0) named by its path text, or a hardware-configuration parameter bound to an
// ELF variable (source type 1). Plain value record.
struct AcquisitionVariable {
    QString symbolName;
    QString paramName;
    QString physicalName;
    QString customDisplayName;
    QString address;  // "0x" and hex digits
    QString type;     // C type name
    QColor color;     // invalid: no colour
    bool isVisible = true;
    qint32 sampleRate = 0;  // Hz; 0 is the default rate
    QString displayFormat;
    QString unit;
    qint32 sourceType = 0;  // 0 ELF variable, 1 hardware parameter
    QString sourceInfo;     // source type 1: the hardware configuration's name
    QString path;
    QString name;

    // The identity of the variable inside one list: the first non-empty of
    // symbolName, path and name.
    QString key() const;
    QString getDisplayName() const;

    QJsonObject toJson() const;
    static AcquisitionVariable fromJson(const QJsonObject& json);
};

struct WatchVariable : AcquisitionVariable {
    QString writeValue;
    bool pendingWrite = false;

    QJsonObject toJson() const;
    static WatchVariable fromJson(const QJsonObject& json);
};

struct ScopeVariable : AcquisitionVariable {
    bool synchronized = true;

    QJsonObject toJson() const;
    static ScopeVariable fromJson(const QJsonObject& json);
};

struct RecorderVariable : AcquisitionVariable {
    bool recordEnabled = true;

    QJsonObject toJson() const;
    static RecorderVariable fromJson(const QJsonObject& json);
};

struct PoweronRecorderVariable : AcquisitionVariable {
    quint8 size = 4;  // bytes of one sample on the target: 1, 2 or 4

    QJsonObject toJson() const;
    static PoweronRecorderVariable fromJson(const QJsonObject& json);
};

// The list operations every configuration uses; keys are compared exactly.
namespace AcquisitionVarHelper {

// Appends a copy unless an entry with the same key is present (then false).
template <typename T>
bool addVariable(QList<T>& list, const T& variable)
{
    const QString key = variable.key();
    for (const T& entry : list) {
        if (entry.key() == key) return false;
    }
    list.append(variable);
    return true;
}

// Removes the first entry with the key.
template <typename T>
bool removeVariable(QList<T>& list, const QString& key)
{
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).key() == key) {
            list.removeAt(i);
            return true;
        }
    }
    return false;
}

// The first entry with the key, changeable in place until the list changes.
template <typename T>
T* findVariable(QList<T>& list, const QString& key)
{
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).key() == key) return &list[i];
    }
    return nullptr;
}

} // namespace AcquisitionVarHelper

// A variable of one mode as a variable of another: the common fields copied,
// the target's own fields at their defaults.
template <typename Target>
Target convertVariable(const AcquisitionVariable& source)
{
    Target target;
    static_cast<AcquisitionVariable&>(target) = source;
    return target;
}
