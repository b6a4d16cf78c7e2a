#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

// The bytes of a request body, in memory of their own that goes back to the
// system with them. Room is taken at once when the length is known, and the
// bytes may be read straight into it (spare()) instead of through a buffer.
class RequestBody {
public:
    const char* data() const { return m_bytes ? m_bytes.get() : ""; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // Room for `bytes` in all, keeping what is there.
    void reserve(std::size_t bytes)
    {
        if (bytes <= m_capacity)
            return;
        char* grown = static_cast<char*>(std::realloc(m_bytes.get(), bytes));
        if (!grown)
            throw std::bad_alloc();
        m_bytes.release();
        m_bytes.reset(grown);
        m_capacity = bytes;
    }
    // Where the next bytes go, and how many fit there.
    char* spare() { return m_bytes.get() + m_size; }
    std::size_t room() const { return m_capacity - m_size; }
    // `bytes` more were written at spare().
    void grow(std::size_t bytes) { m_size += bytes; }
    void append(const char* bytes, std::size_t count)
    {
        if (count > room())
            reserve(std::max(m_size + count, m_capacity * 2));
        if (bytes != spare())
            std::memcpy(spare(), bytes, count);
        m_size += count;
    }

private:
    struct Free {
        void operator()(char* bytes) const { std::free(bytes); }
    };
    std::unique_ptr<char, Free> m_bytes;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// One request as the routes see it, read whole by the HTTP server before a
// route runs: method, the path percent-decoded once, the query parameters
// decoded ('+' as a blank), the header fields, the body and, once a route
// matched, the captures of its pattern (index 0 is the whole path).
struct HttpRequest {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> params;
    std::multimap<std::string, std::string> headers; // names in lower case
    RequestBody body;
    std::vector<std::string> matches;

    bool has_param(const char* name) const { return params.find(name) != params.end(); }
    std::string get_param_value(const char* name) const
    {
        const auto it = params.find(name);
        return it == params.end() ? std::string() : it->second;
    }
    // `name` in lower case.
    std::string get_header_value(const char* name) const
    {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// The reply a route builds; the server sends it. A status without content
// goes out with an empty body.
struct HttpResponse {
    int status = 200;
    std::string body;
    std::string contentType;
    // The reply to a HEAD request: only its head goes out, so a route writes
    // nothing that only its body would name (a reply file).
    bool headOnly = false;

    void set_content(const char* data, size_t size, const char* type)
    {
        body.assign(data, size);
        contentType = type;
    }
};
