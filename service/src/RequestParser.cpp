#include "RequestParser.h"

#include "HttpText.h"
#include "data/HugePages.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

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
                                    boost::beast::string_view target, int version, error_code&)
{
    m_http10 = version < 11;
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
    if (name == http::field::transfer_encoding) {
        if (m_hasTransferEncoding)
            m_transferEncoding += ',';
        m_transferEncoding.append(value.data(), value.size());
        m_hasTransferEncoding = true;
    }
    m_request.headers.emplace(HttpText::lowerCase(std::string(nameText)), std::string(value));
}

namespace {

// How a request's transfer codings frame its body.
enum class Coding {
    Chunked,     // the chunked coding alone
    Unsupported, // chunked after a coding the service does not decode
    Faulty,      // not ending in chunked, chunked twice, or an empty list
};

Coding codingOf(const std::string& list)
{
    std::vector<std::string> codings;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        std::string coding = HttpText::lowerCase(list.substr(start, end - start));
        const std::size_t first = coding.find_first_not_of(" \t");
        const std::size_t last = coding.find_last_not_of(" \t");
        if (first != std::string::npos)
            codings.push_back(coding.substr(first, last - first + 1));
        start = end + 1;
    }
    if (codings.empty() || codings.back() != "chunked")
        return Coding::Faulty;
    codings.pop_back();
    for (const std::string& coding : codings) {
        if (coding == "chunked")
            return Coding::Faulty;
    }
    return codings.empty() ? Coding::Chunked : Coding::Unsupported;
}

} // namespace

void RequestParser::on_header_impl(error_code& ec)
{
    m_headDone = true;
    if (!m_hasTransferEncoding)
        return;
    // RFC 9112 6.3: without chunked as the final coding the body's length
    // cannot be told; an HTTP/1.0 request has no transfer codings at all.
    const Coding coding = m_http10 ? Coding::Faulty : codingOf(m_transferEncoding);
    if (coding == Coding::Chunked)
        return;
    m_unsupportedCoding = coding == Coding::Unsupported;
    ec = http::error::bad_transfer_encoding;
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&)
{
    // Reached only once the length was found within the body limit. A body
    // of megabytes is written into memory fresh from the system (its memory
    // goes back to the system after the request): huge pages, made present
    // in one call, spare it a page fault per 4 KiB as it is read, which on a
    // virtual machine cost more than the reading.
    if (length && *length <= m_bodyLimit) {
        m_request.body.reserve(std::size_t(*length));
        hugepages::advise(m_request.body.spare(), m_request.body.room());
        hugepages::prefault(m_request.body.spare(), m_request.body.room());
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

char* RequestParser::bodyRoom(std::size_t* bytes)
{
    *bytes = 0;
    if (!is_header_done() || is_done() || chunked() || !content_length())
        return nullptr;
    *bytes = std::min<std::uint64_t>(m_request.body.room(), *content_length() - m_request.body.size());
    return *bytes > 0 ? m_request.body.spare() : nullptr;
}

bool hasBareLineFeed(boost::beast::string_view bytes)
{
    for (std::size_t at = bytes.find('\n'); at != boost::beast::string_view::npos; at = bytes.find('\n', at + 1)) {
        if (at == 0 || bytes[at - 1] != '\r')
            return true;
    }
    return false;
}
