#include "servicelink/ServiceProtocol.h"

#include <QRandomGenerator>

namespace ServiceProtocol {

bool isOpenRoute(const QString& method, const QString& path)
{
    if (method != QLatin1String("GET") && method != QLatin1String("HEAD"))
        return false;
    return path == QLatin1String("/api/v1/version") || path == QLatin1String("/api/v1/health");
}

QByteArray authorizationValue(const QString& token) { return QByteArrayLiteral("Bearer ") + token.toLatin1(); }

QString generateToken()
{
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex());
}

bool authorizationMatches(const QByteArray& received, const QByteArray& expected)
{
    // Every byte of the expected value is compared, whatever the received
    // one holds, so the time taken tells nothing about the token.
    unsigned difference = received.size() == expected.size() ? 0u : 1u;
    for (int i = 0; i < expected.size(); ++i) {
        const char r = i < received.size() ? received.at(i) : '\0';
        difference |= unsigned(static_cast<unsigned char>(r ^ expected.at(i)));
    }
    return difference == 0 && !expected.isEmpty();
}

} // namespace ServiceProtocol
