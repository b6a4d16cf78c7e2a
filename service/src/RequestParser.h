#pragma once

#include "HttpMessage.h"

#include <boost/beast/http/basic_parser.hpp>

#include <cstddef>
#include <cstdint>

// Reads one HTTP/1.1 request straight into an HttpRequest: the head's
// method, target and fields, then the body. What the parser holds is
// bounded whatever the client sends:
// - the head and the trailer fields of a chunked body together count
//   against the head limit (a trailer over it fails with header_limit);
// - the body's bytes and the chunk extensions count against the body
//   limit (body_limit);
// - field names and values are kept as plain text, never in a structure
//   with limits of its own that would throw;
// - a body is framed by Content-Length or by the chunked coding alone: a
//   Transfer-Encoding that does not end in "chunked" (or names it twice)
//   leaves the body's length unknown and fails with bad_transfer_encoding,
//   as does one on an HTTP/1.0 request; one that ends in "chunked" after
//   another coding (which the service does not decode) fails too, and
//   unsupportedCoding() tells it apart. Either way the body is never read
//   as a request of its own.
class RequestParser : public boost::beast::http::basic_parser<true> {
public:
    using error_code = boost::beast::error_code;

    RequestParser(HttpRequest& request, std::size_t headLimit);

    // The bytes the head took on the wire, told by the read that parsed it.
    void setHeadBytes(std::size_t bytes) { m_headBytes = bytes; }
    // The body limit, from now on (the head has been looked at).
    void limitBody(std::uint64_t limit);

    bool isHeadRequest() const { return m_headRequest; }
    // Room in the body for the next bytes of a body whose length is known,
    // to be read straight into it and then handed to put(): null, 0 where
    // the bytes must come through a buffer (a chunked body, no room).
    char* bodyRoom(std::size_t* bytes);
    // Whether the head was refused for a transfer coding the service does
    // not decode (before a final "chunked").
    bool unsupportedCoding() const { return m_unsupportedCoding; }
    // The value of "Expect" (as sent), empty without one.
    const std::string& expect() const { return m_expect; }

private:
    void on_request_impl(boost::beast::http::verb method, boost::beast::string_view methodText,
                         boost::beast::string_view target, int version, error_code& ec) override;
    void on_response_impl(int, boost::beast::string_view, int, error_code& ec) override;
    void on_field_impl(boost::beast::http::field name, boost::beast::string_view nameText,
                       boost::beast::string_view value, error_code& ec) override;
    void on_header_impl(error_code& ec) override;
    void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& ec) override;
    std::size_t on_body_impl(boost::beast::string_view body, error_code& ec) override;
    void on_chunk_header_impl(std::uint64_t size, boost::beast::string_view extensions, error_code& ec) override;
    std::size_t on_chunk_body_impl(std::uint64_t remain, boost::beast::string_view body, error_code& ec) override;
    void on_finish_impl(error_code& ec) override;

    HttpRequest& m_request;
    const std::size_t m_headLimit;
    std::size_t m_headBytes = 0;
    std::size_t m_trailerBytes = 0;
    std::uint64_t m_bodyLimit = 0;
    std::uint64_t m_bodyBytes = 0; // body bytes and chunk extensions so far
    bool m_headDone = false;
    bool m_headRequest = false;
    bool m_http10 = false;
    bool m_unsupportedCoding = false;
    std::string m_expect;
    std::string m_transferEncoding; // every Transfer-Encoding field, joined by commas
    bool m_hasTransferEncoding = false;
};

// Whether `bytes`, the unread part of a head or of a chunked body's framing
// (each begins at the start of a line), hold a line feed without its
// carriage return: such a line would never end for the parser, which waits
// for CRLF.
bool hasBareLineFeed(boost::beast::string_view bytes);
