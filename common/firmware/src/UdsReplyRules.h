#pragma once

#include "firmware/UdsCommunicator.h"

// How a reply of the serial bootloader is framed and matched: requests and
// replies have no length field, so the length of a reply follows from its
// service (ISO 14229-1 positive response layouts, as this bootloader sends
// them), and its echoed bytes must equal those of the request it answers.
namespace udsreply {

// Length of the reply at the front of `buffer` to `request`: > 0 its total
// length, 0 more bytes are needed to tell, -1 the first byte cannot start a
// reply to it.
int frameLength(const UdsCommunicator::UdsRequest& request, const QByteArray& buffer, int seedLength);
// Whether the framed reply echoes the request (service, sub-function,
// identifier, routine or block counter).
bool matches(const UdsCommunicator::UdsRequest& request, const QByteArray& reply);
// One reply as a record.
UdsCommunicator::UdsResponse parse(const QByteArray& reply);

} // namespace udsreply
