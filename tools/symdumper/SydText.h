// The SYD text's own writer: numbers and names are put into a buffer of its
// own and written out in large pieces. printf's format parsing and the
// stream's small buffer cost more than the DWARF walk on large files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

class SydText {
public:
    explicit SydText(FILE *out) : m_out(out) {}
    SydText(const SydText &) = delete;
    SydText &operator=(const SydText &) = delete;

    SydText &put(const char *text) { return put(text, std::strlen(text)); }

    SydText &put(const char *text, size_t len)
    {
        if (m_used + len > sizeof m_buf)
            flush();
        if (len > sizeof m_buf)
            return writeThrough(text, len);
        std::memcpy(m_buf + m_used, text, len);
        m_used += len;
        return *this;
    }

    SydText &put(char c)
    {
        if (m_used == sizeof m_buf)
            flush();
        m_buf[m_used++] = c;
        return *this;
    }

    // Decimal, as %u and PRIu64 print it.
    SydText &dec(uint64_t v)
    {
        char digits[20];
        size_t n = 0;
        do {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        } while (v);
        return reversed(digits, n);
    }

    // Lower-case hexadecimal without leading zeros, as PRIx64 prints it;
    // `minDigits` pads with zeros (%02x).
    SydText &hex(uint64_t v, size_t minDigits = 1)
    {
        static const char kDigits[] = "0123456789abcdef";
        char digits[16];
        size_t n = 0;
        do {
            digits[n++] = kDigits[v & 0xf];
            v >>= 4;
        } while (v);
        while (n < minDigits && n < sizeof digits)
            digits[n++] = '0';
        return reversed(digits, n);
    }

    // Writes out what is buffered; false when the stream failed.
    bool finish()
    {
        flush();
        return !m_failed && !std::ferror(m_out);
    }

private:
    SydText &reversed(const char *digits, size_t n)
    {
        if (m_used + n > sizeof m_buf)
            flush();
        while (n)
            m_buf[m_used++] = digits[--n];
        return *this;
    }

    SydText &writeThrough(const char *text, size_t len)
    {
        if (std::fwrite(text, 1, len, m_out) != len)
            m_failed = true;
        return *this;
    }

    void flush()
    {
        if (m_used && std::fwrite(m_buf, 1, m_used, m_out) != m_used)
            m_failed = true;
        m_used = 0;
    }

    FILE *m_out;
    char m_buf[1 << 16];
    size_t m_used = 0;
    bool m_failed = false;
};
