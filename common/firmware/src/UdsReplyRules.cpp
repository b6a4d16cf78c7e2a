/*
 * Three stateless steps lead from received bytes to a response record. frameLength uses the
 * pending request and the first bytes of the buffer to tell how many bytes to take, matches
 * compares those bytes with the request, and parse turns them into a record without looking at the
 * request. matches does not compare the service byte of a positive reply, so it relies on
 * frameLength having accepted that byte first.
 */
#include "UdsReplyRules.h"

namespace udsreply {

namespace {

constexpr quint8 NEGATIVE = 0x7F;
constexpr quint8 POSITIVE_OFFSET = 0x40;
constexpr quint16 ROUTINE_CHECKSUM = 0x0202;

// Reads past the end give 0, so a short request or reply can be examined without a size check.
// Where a missing byte must differ from a zero one, the caller checks the size itself, as
// RequestDownload does.
quint8 at(const QByteArray& bytes, int i)
{
    return i < bytes.size() ? static_cast<quint8>(bytes.at(i)) : 0;
}

} // namespace

int frameLength(const UdsCommunicator::UdsRequest& request, const QByteArray& buffer, int seedLength)
{
    if (buffer.isEmpty())
        return 0;
    const quint8 first = at(buffer, 0);
    if (first == NEGATIVE)
        return 3;
    // The sum is an int, so the cast brings it back to one byte before comparing: service 0x10
    // expects 0x50.
    if (first != static_cast<quint8>(request.service + POSITIVE_OFFSET))
        return -1;
    const QByteArray& req = request.data;
    switch (request.service) {
    case UdsCommunicator::DiagnosticSessionControl:
        return 6; // sub-function, P2server_max (2 bytes), P2*server_max (2 bytes)
    case UdsCommunicator::EcuReset:
        // Bit 7 is masked off first, so 0x04 and 0x84 both expect the longer reply.
        return (at(req, 0) & 0x7F) == 0x04 ? 3 : 2;
    case UdsCommunicator::SecurityAccess:
        // An odd sub-function asks for a seed, which follows the two echoed bytes; an even one
        // sends the key and gets no data back.
        return (at(req, 0) & 0x01) ? 2 + seedLength : 2;
    case UdsCommunicator::ReadDataByIdentifier: {
        // The identifier's text ends with a zero byte.
        const int end = buffer.indexOf('\0', 3);
        // The search starts at index 3 because an identifier byte may itself be zero. For 62 F1 90
        // 41 00 the end is 4 and the length 5.
        return end < 0 ? 0 : end + 1;
    }
    case UdsCommunicator::WriteDataByIdentifier:
        return 3;
    case UdsCommunicator::RoutineControl: {
        const quint16 routine = static_cast<quint16>((at(req, 1) << 8) | at(req, 2));
        return routine == ROUTINE_CHECKSUM ? 8 : 4;
    }
    case UdsCommunicator::RequestDownload: {
        if (buffer.size() < 2)
            return 0;
        // The high four bits count the bytes that follow: 0x20 gives 2, so the reply is 4 bytes
        // long.
        const int lengthBytes = at(buffer, 1) >> 4;
        if (lengthBytes < 1 || lengthBytes > 4)
            return -1;
        return 2 + lengthBytes;
    }
    case UdsCommunicator::TransferData:
        return 2;
    case UdsCommunicator::RequestTransferExit:
        return 1;
    case UdsCommunicator::TesterPresent:
        return 2;
    }
    return -1;
}

bool matches(const UdsCommunicator::UdsRequest& request, const QByteArray& reply)
{
    const QByteArray& req = request.data;
    if (at(reply, 0) == NEGATIVE)
        return reply.size() == 3 && at(reply, 1) == request.service;
    switch (request.service) {
    case UdsCommunicator::DiagnosticSessionControl:
    case UdsCommunicator::EcuReset:
    case UdsCommunicator::SecurityAccess:
    case UdsCommunicator::TesterPresent:
        // Only the request is masked: a request for 0x81 is answered by an echo of 0x01.
        return at(reply, 1) == (at(req, 0) & 0x7F);
    case UdsCommunicator::ReadDataByIdentifier:
    case UdsCommunicator::WriteDataByIdentifier:
        return reply.mid(1, 2) == req.left(2);
    case UdsCommunicator::RoutineControl:
        return reply.mid(1, 3) == req.left(3);
    case UdsCommunicator::TransferData:
        return at(reply, 1) == at(req, 0);
    case UdsCommunicator::RequestDownload:
    case UdsCommunicator::RequestTransferExit:
        return true;
    }
    return false;
}

UdsCommunicator::UdsResponse parse(const QByteArray& reply)
{
    UdsCommunicator::UdsResponse response;
    if (reply.isEmpty()) {
        response.errorMessage = QStringLiteral("Empty response");
        return response;
    }
    const quint8 first = at(reply, 0);
    if (first == NEGATIVE) {
        if (reply.size() < 3) {
            response.errorMessage = QStringLiteral("Invalid negative response length");
            return response;
        }
        response.serviceId = at(reply, 1);
        response.nrc = at(reply, 2);
        response.errorMessage = UdsCommunicator::nrcToString(response.nrc);
        return response;
    }
    // 0x7F was handled above, so this range maps to services 0x00 to 0x3E. The data keeps the
    // echoed bytes and drops just the service byte.
    if (first >= 0x40 && first <= 0x7E) {
        response.isPositive = true;
        response.serviceId = static_cast<quint8>(first - POSITIVE_OFFSET);
        response.data = reply.mid(1);
        return response;
    }
    response.errorMessage = QStringLiteral("Unknown response format");
    return response;
}

} // namespace udsreply
