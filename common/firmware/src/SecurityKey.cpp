/*
 * Loads the constants of a seed-to-key calculation from an INI file and turns a seed into key
 * bytes. A load succeeds only if every constant is present and in range, and compute then selects
 * between the calculation with those constants and a plain bit inversion.
 */
#include "firmware/SecurityKey.h"

#include <QFileInfo>
#include <QSettings>

namespace {

bool readNumber(const QSettings& settings, const QString& key, quint32 max, quint32& value)
{
    if (!settings.contains(key))
        return false;
    bool ok = false;
    // Base 0 lets the prefix choose the notation: 0x10 is 16, 010 is octal 8, and 10 is ten. Text
    // that is not a number clears ok.
    value = settings.value(key).toString().trimmed().toUInt(&ok, 0);
    return ok && value <= max;
}

} // namespace

bool SecurityKey::load(const QString& path, QString& error)
{
    // Cleared first, so a failed reload leaves the object marked as not loaded even if an earlier
    // load succeeded.
    m_loaded = false;
    // QSettings accepts a missing file without an error, so existence is tested separately.
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        error = QStringLiteral("密钥配置文件不存在: %1").arg(path);
        return false;
    }
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        error = QStringLiteral("密钥配置文件无法读取: %1").arg(path);
        return false;
    }
    settings.beginGroup(QStringLiteral("algorithm1"));
    quint32 shift = 0, mask = 0, addend = 0, defaultKey = 0;
    if (!readNumber(settings, QStringLiteral("shift"), 15, shift) || !readNumber(settings, QStringLiteral("mask"), 0xFFFF, mask)
        || !readNumber(settings, QStringLiteral("addend"), 0xFFFF, addend)
        || !readNumber(settings, QStringLiteral("defaultKey"), 0xFFFF, defaultKey)) {
        error = QStringLiteral("密钥配置文件缺少或含有无效的算法1参数: %1").arg(path);
        return false;
    }
    m_algorithm1.shift = static_cast<int>(shift);
    m_algorithm1.mask = static_cast<quint16>(mask);
    m_algorithm1.addend = static_cast<quint16>(addend);
    m_algorithm1.defaultKey = static_cast<quint16>(defaultKey);
    m_loaded = true;
    return true;
}

quint16 SecurityKey::algorithm1(const Algorithm1& constants, const QByteArray& seed)
{
    if (seed.isEmpty())
        return constants.defaultKey;
    quint16 value = static_cast<quint8>(seed.at(0));
    if (seed.size() >= 2)
        value = static_cast<quint16>((value << 8) | static_cast<quint8>(seed.at(1)));
    // The result wraps to 16 bits. For seed 12 34 with shift 4, mask 0xFFFF and addend 1: 0x0123 -
    // 0xEDCB + 1 gives 0x1359. A one-byte seed is used as it is, and bytes after the second are
    // ignored.
    return static_cast<quint16>((value >> constants.shift) - (value ^ constants.mask) + constants.addend);
}

QByteArray SecurityKey::compute(int algorithm, const QByteArray& seed) const
{
    if (!canCompute(algorithm))
        return QByteArray();
    // This key is as long as the seed, each byte inverted: 12 34 becomes ED CB.
    if (algorithm == 2) {
        QByteArray key = seed;
        for (char& c : key)
            c = static_cast<char>(~static_cast<quint8>(c));
        return key;
    }
    const quint16 key = algorithm1(m_algorithm1, seed);
    QByteArray bytes(2, '\0');
    // High byte first: 0x1359 is returned as 13 59.
    bytes[0] = static_cast<char>(key >> 8);
    bytes[1] = static_cast<char>(key & 0xFF);
    return bytes;
}
