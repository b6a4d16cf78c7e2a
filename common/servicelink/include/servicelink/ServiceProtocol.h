#pragma once

#include <QByteArray>
#include <QString>

// The fixed figures of the REST API between the workbench and the analysis
// service program, and the access token that every request but the version
// and health checks must carry.
namespace ServiceProtocol {

constexpr const char* SERVICE_VERSION = "1.0.0";
constexpr const char* API_VERSION = "1";
constexpr int API_MAJOR = 1;
constexpr int API_MINOR = 0;
constexpr int API_PATCH = 0;
constexpr const char* BIND_ADDRESS = "127.0.0.1";
constexpr const char* API_PREFIX = "/api/v1";
// Request bodies and inline replies: larger inputs travel as stored series,
// larger replies as reply files.
constexpr int BODY_LIMIT_BYTES = 0x500000;
constexpr const char* JSON_CONTENT_TYPE = "application/json; charset=utf-8";

// The routes a caller may use without the token: a probe of whether a
// service answers at all reveals nothing and changes nothing.
bool isOpenRoute(const QString& method, const QString& path);

// The request header that carries the token, and its value.
constexpr const char* AUTHORIZATION_HEADER = "Authorization";
QByteArray authorizationValue(const QString& token);

// A new token: 32 bytes of the system's cryptographic random source as 64
// lower-case hexadecimal digits.
QString generateToken();

// Whether a received header value is exactly the expected one; takes the
// same time wherever the first difference lies.
bool authorizationMatches(const QByteArray& received, const QByteArray& expected);

} // namespace ServiceProtocol
