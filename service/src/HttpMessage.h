#pragma once

#include <map>
#include <string>
#include <vector>

// One request as the routes see it, read whole by the HTTP server before a
// route runs: method, the path percent-decoded once, the query parameters
// decoded ('+' as a blank), the header fields, the body and, once a route
// matched, the captures of its pattern (index 0 is the whole path).
struct HttpRequest {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> params;
    std::multimap<std::string, std::string> headers; // names in lower case
    std::string body;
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
