#include "RequestParser.h"

#include "HttpText.h"
#include "data/HugePages.h"

#include <limits>

namespace http = boost::beast::http;

namespace {

// What a field takes on the wire besides its name and value: ": " and CRLF.
constexpr std::size_t FIELD_FRAMING = 4;

} // namespace

RequestParser::RequestParser(HttpRequest& request, std::size_t headLimit) : m_request(request), m_headLimit(headLimit)
{
    header_limit(std::uint32_t(headLimit));
    // Checked on the head, then set before the body (limitBody). An empty
    // optional would compare below every length, so the largest number it is.
    body_limit(std::numeric_limits<std::uint64_t>::max());
    m_bodyLimit = std::numeric_limits<std::uint64_t>::max();
}

void RequestParser::limitBody(std::uint64_t limit)
{
    body_limit(limit);
    m_bodyLimit = limit;
}

void RequestParser::on_request_impl(http::verb method, boost::beast::string_view methodText,
                                    boost::beast::string_view target, int, error_code&)
{
    m_request.method = std::string(methodText);
    HttpText::splitTarget(std::string(target), m_request.path, m_request.params);
    m_headRequest = method == http::verb::head;
}

void RequestParser::on_response_impl(int, boost::beast::string_view, int, error_code& ec)
{
    ec = http::error::bad_version; // a request parser never reads a status line
}

void RequestParser::on_field_impl(http::field name, boost::beast::string_view nameText,
                                  boost::beast::string_view value, error_code& ec)
{
    if (m_headDone) {
        // A trailer of a chunked body: counted with the head, not kept (no
        // route reads trailers).
        m_trailerBytes += nameText.size() + value.size() + FIELD_FRAMING;
        if (m_headBytes + m_trailerBytes > m_headLimit)
            ec = http::error::header_limit;
        return;
    }
    if (name == http::field::expect)
        m_expect = std::string(value);
    m_request.headers.emplace(HttpText::lowerCase(std::string(nameText)), std::string(value));
}

void RequestParser::on_header_impl(error_code&) { m_headDone = true; }

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&)
{
    // Reached only once the length was found within the body limit. A body
    // of megabytes is written into memory fresh from the system: huge pages
    // spare it a page fault per 4 KiB.
    if (length && *length <= m_bodyLimit) {
        m_request.body.reserve(std::size_t(*length));
        hugepages::advise(m_request.body.data(), m_request.body.capacity());
    }
}

std::size_t RequestParser::on_body_impl(boost::beast::string_view body, error_code&)
{
    m_request.body.append(body.data(), body.size());
    return body.size();
}

void RequestParser::on_chunk_header_impl(std::uint64_t size, boost::beast::string_view extensions, error_code& ec)
{
    m_bodyBytes += size + extensions.size();
    if (m_bodyBytes > m_bodyLimit)
        ec = http::error::body_limit;
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, error_code&)
{
    m_request.body.append(body.data(), body.size());
    return body.size();
}

void RequestParser::on_finish_impl(error_code&) {}
