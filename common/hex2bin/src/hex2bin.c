/* Intel HEX parser: two passes over the text. The first checks every record
 * and finds the lowest and highest data address, so that the image can be
 * indexed from the lowest address and sized once; the second copies the data
 * and records the runs. Nothing is handed out unless the whole text is sound. */
#define _POSIX_C_SOURCE 200809L
#include "hex2bin/hex2bin.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Lies above the largest digit value, 15, so parse_hex_byte can tell a non-digit from a nibble
   with one comparison. */
#define D99 99
#define ROW16 D99, D99, D99, D99, D99, D99, D99, D99, D99, D99, D99, D99, D99, D99, D99, D99
/* The index is the character code, so the rows must stay 16 and in order. C fills missing entries
   with 0, so a dropped row would make the last characters read as the digit 0. */
const uint8_t g_hexVal[256] = {
    ROW16, ROW16, ROW16,
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, D99, D99, D99, D99, D99, D99,           /* 0x30 */
    D99, 10, 11, 12, 13, 14, 15, D99, D99, D99, D99, D99, D99, D99, D99, D99, /* 0x40 */
    ROW16,                                                                  /* 0x50 */
    D99, 10, 11, 12, 13, 14, 15, D99, D99, D99, D99, D99, D99, D99, D99, D99, /* 0x60 */
    ROW16, ROW16, ROW16, ROW16, ROW16, ROW16, ROW16, ROW16, ROW16}; /* 0x70 to 0xFF */

/* walk_records refuses a record of a type not listed here as a format error. */
enum RecordType {
    REC_DATA = 0x00,
    REC_EOF = 0x01,
    REC_EXT_SEGMENT = 0x02,
    REC_START_SEGMENT = 0x03,
    REC_EXT_LINEAR = 0x04,
    REC_START_LINEAR = 0x05
};

/* One parsed record. It is a view into the text, not a copy, so it is usable only while the text
   lives. */
typedef struct Record {
    unsigned count;
    unsigned address;
    unsigned type;
    const char* data; /* 2 x count hex digits */
} Record;

/* Read position in the text: `pos` is the start of the next unread line, and `number` also counts
   blank lines, so that it matches the line shown in an editor. */
typedef struct LineCursor {
    const char* text;
    size_t size;
    size_t pos;
    int32_t number;
} LineCursor;

/* Joins two digits, so "4F" gives 4 << 4 | 15 = 79. Both characters are read without a length
   check, which is the caller's duty; `out` is untouched on failure. */
static int parse_hex_byte(const char* p, unsigned* out)
{
    /* Plain char may be signed; without the cast a byte above 0x7F would index before the table. */
    const uint8_t hi = g_hexVal[(unsigned char)p[0]];
    const uint8_t lo = g_hexVal[(unsigned char)p[1]];
    if (hi == D99 || lo == D99) return HEX2BIN_ERR_FORMAT;
    *out = (unsigned)(hi << 4 | lo);
    return HEX2BIN_OK;
}

/* Next line without its LF and one CR before it; 0 at the end of the text. */
static int next_line(LineCursor* c, const char** line, size_t* len)
{
    /* A text that ends in LF yields no extra empty line after it. */
    if (c->pos >= c->size) return 0;
    const char* start = c->text + c->pos;
    const char* lf = memchr(start, '\n', c->size - c->pos);
    size_t n = lf ? (size_t)(lf - start) : c->size - c->pos;
    /* Advanced before the CR is trimmed, because n must still count it here. */
    c->pos += n + (lf ? 1 : 0);
    c->number++;
    if (n > 0 && start[n - 1] == '\r') n--;
    *line = start;
    *len = n;
    return 1;
}

/* An empty line counts as blank too. 0x1A is the Ctrl-Z that DOS tools put at the end of a text. */
static int is_blank(const char* line, size_t len)
{
    for (size_t i = 0; i < len; i++) {
        const char ch = line[i];
        if (ch != ' ' && ch != '\t' && ch != '\r' && ch != 0x1A) return 0;
    }
    return 1;
}

/* Checks one line completely before anything uses it. ":0100000041BE" has count 1 and 13
   characters, and 0x01 + 0x41 + 0xBE = 0x100, whose low byte is 0 as required. */
static int parse_record(const char* line, size_t len, Record* rec)
{
    /* 11 is the shortest record: the colon, then 2 digits of count, 4 of address, 2 of type and 2
       of checksum. */
    if (len < 11 || line[0] != ':') return HEX2BIN_ERR_FORMAT;
    unsigned b[4];
    for (int i = 0; i < 4; i++)
        if (parse_hex_byte(line + 1 + 2 * i, &b[i]) != HEX2BIN_OK) return HEX2BIN_ERR_FORMAT;
    rec->count = b[0];
    rec->address = b[1] << 8 | b[2];
    rec->type = b[3];
    rec->data = line + 9;
    /* Must come before the loop below, which trusts the count and would otherwise read past the
       line. */
    if (len < 11 + 2 * (size_t)rec->count) return HEX2BIN_ERR_FORMAT;
    unsigned sum = b[0] + b[1] + b[2] + b[3];
    for (unsigned i = 0; i <= rec->count; i++) { /* data bytes, then the checksum */
        unsigned v;
        if (parse_hex_byte(rec->data + 2 * i, &v) != HEX2BIN_OK) return HEX2BIN_ERR_FORMAT;
        sum += v;
    }
    return (sum & 0xFF) == 0 ? HEX2BIN_OK : HEX2BIN_ERR_CHECKSUM;
}

/* Only for a record that parse_record accepted, with i below its count; the parse result is
   ignored for that reason. */
static unsigned record_byte(const Record* rec, unsigned i)
{
    unsigned v = 0;
    parse_hex_byte(rec->data + 2 * i, &v); /* checked by parse_record */
    return v;
}

/* What a walk finds out. `low` and `high` mean something only once has_data is set; `high` is one
   past the last byte, so it can reach 0x100000000 and needs 64 bits. */
typedef struct Scan {
    uint64_t low;
    uint64_t high;
    int has_data;
    int eof_seen;
    int32_t error_line;
} Scan;

/* Walks every record up to the end-of-file record. `visit` sees each data
 * record with its absolute address; it may stop the walk with an error. */
typedef int (*DataVisitor)(void* ctx, uint64_t address, const Record* rec, int32_t line);

/* Both passes go through here, so they see the same records at the same addresses. Text without an
   end-of-file record still succeeds, with eof_seen left at 0. */
static int walk_records(const char* text, size_t size, DataVisitor visit, void* ctx, Scan* scan)
{
    LineCursor cursor = {text, size, 0, 0};
    const char* line;
    size_t len;
    /* Stays in force for the data records that follow until another extended address record
       replaces it. */
    uint64_t base = 0;
    while (next_line(&cursor, &line, &len)) {
        if (is_blank(line, len)) continue;
        Record rec;
        int rc = parse_record(line, len, &rec);
        if (rc == HEX2BIN_OK) {
            switch (rec.type) {
            case REC_DATA:
                rc = visit(ctx, base + rec.address, &rec, cursor.number);
                break;
            case REC_EOF:
                scan->eof_seen = 1;
                /* Lines after the end-of-file record are not even checked. */
                return HEX2BIN_OK;
            case REC_EXT_SEGMENT:
            case REC_EXT_LINEAR:
                if (rec.count != 2) {
                    rc = HEX2BIN_ERR_FORMAT;
                    break;
                }
                /* A linear record holding 0x0800 gives base 0x08000000; a segment record holding
                   0x1000 gives 0x10000. */
                base = (uint64_t)(record_byte(&rec, 0) << 8 | record_byte(&rec, 1))
                       << (rec.type == REC_EXT_LINEAR ? 16 : 4);
                break;
            case REC_START_SEGMENT:
            case REC_START_LINEAR:
                break; /* an entry point: nothing to place in the image */
            default:
                rc = HEX2BIN_ERR_FORMAT;
                break;
            }
        }
        if (rc != HEX2BIN_OK) {
            /* Errors from the visitor get the line number here as well, not just parse errors. */
            scan->error_line = cursor.number;
            return rc;
        }
    }
    return HEX2BIN_OK;
}

/* First-pass visitor: widens low and high to take in the record and stores no data. */
static int measure_record(void* ctx, uint64_t address, const Record* rec, int32_t line)
{
    (void)line;
    Scan* scan = ctx;
    const uint64_t end = address + rec->count;
    if (end > 0x100000000ull) return HEX2BIN_ERR_FORMAT; /* would cross the 4 GiB boundary */
    if (rec->count == 0) return HEX2BIN_OK;
    /* The first record sets both bounds, since the zeros they start with are not real addresses. */
    if (!scan->has_data || address < scan->low) scan->low = address;
    if (!scan->has_data || end > scan->high) scan->high = end;
    scan->has_data = 1;
    /* Tested at each record, so the reported line is the one that stretched the span too far, and
       this happens before an image is allocated. */
    if (scan->high - scan->low > HEX2BIN_MAX_SPAN) return HEX2BIN_ERR_FORMAT;
    return HEX2BIN_OK;
}

/* State of the second pass. `sections` holds finished runs; the run_ fields describe the one still
   growing, which is not in the array yet. */
typedef struct Fill {
    uint8_t* image;
    uint64_t low;
    HexSection* sections;
    int32_t count;
    int32_t capacity;
    int run_open;
    uint64_t run_start;
    uint64_t run_size;
} Fill;

/* Closes the growing run and appends it to the array; does nothing when no run is open, as before
   the first data record. */
static int record_run(Fill* f)
{
    if (!f->run_open) return HEX2BIN_OK;
    if (f->count == f->capacity) {
        const int32_t capacity = f->capacity ? f->capacity * 2 : 256;
        /* Kept apart from f->sections, so that on failure the old array is still reachable and
           hex2bin_from_data can free it. */
        HexSection* grown = realloc(f->sections, (size_t)capacity * sizeof(HexSection));
        if (!grown) return HEX2BIN_ERR_MEMORY;
        f->sections = grown;
        f->capacity = capacity;
    }
    HexSection* s = &f->sections[f->count++];
    s->vma = s->lma = (uint32_t)f->run_start;
    s->size = (uint32_t)f->run_size;
    f->run_open = 0;
    return HEX2BIN_OK;
}

/* Second-pass visitor. It has no bounds check: the image fits because measure_record has already
   seen every one of these records. */
static int fill_record(void* ctx, uint64_t address, const Record* rec, int32_t line)
{
    (void)line;
    Fill* f = ctx;
    if (rec->count == 0) return HEX2BIN_OK;
    /* With low 0x08000000, a record at 0x08000010 lands at image[16]. */
    uint8_t* out = f->image + (address - f->low);
    for (unsigned i = 0; i < rec->count; i++) out[i] = (uint8_t)record_byte(rec, i);
    /* Runs follow the order of the text: 16 bytes at 0x100 are extended by a record at 0x110,
       while a record anywhere else starts a new run, even if it fills a gap. */
    if (f->run_open && address == f->run_start + f->run_size) {
        f->run_size += rec->count;
        return HEX2BIN_OK;
    }
    const int rc = record_run(f);
    if (rc != HEX2BIN_OK) return rc;
    f->run_open = 1;
    f->run_start = address;
    f->run_size = rec->count;
    return HEX2BIN_OK;
}

/* Overwrites the pointers without freeing them, so a record that still owns an image must go
   through hex2bin_free before it is used again. */
static void clear_result(Hex2BinResult* result)
{
    memset(result, 0, sizeof(*result));
    result->padding_byte = 0xFF;
}

int hex2bin_from_data(const char* hex_data, size_t hex_size, Hex2BinResult* result)
{
    if (!hex_data || !result) return HEX2BIN_ERR_ARGUMENT;
    clear_result(result);
    Scan scan = {0};
    /* The same Scan serves as the visitor's context and as the walk's own output. */
    int rc = walk_records(hex_data, hex_size, measure_record, &scan, &scan);
    if (rc != HEX2BIN_OK) {
        result->error_line = scan.error_line;
        return rc;
    }
    Fill fill = {0};
    /* Text without data bytes is a success with a null image of size 0. */
    const size_t span = scan.has_data ? (size_t)(scan.high - scan.low) : 0;
    if (span > 0) {
        fill.image = malloc(span);
        if (!fill.image) return HEX2BIN_ERR_MEMORY;
        /* Filled up front, so gaps between records keep the padding value. */
        memset(fill.image, 0xFF, span);
        fill.low = scan.low;
    }
    Scan second = {0};
    rc = walk_records(hex_data, hex_size, fill_record, &fill, &second);
    if (rc == HEX2BIN_OK) rc = record_run(&fill); /* the run open at the end counts too */
    if (rc != HEX2BIN_OK) {
        free(fill.image);
        free(fill.sections);
        return rc;
    }
    /* Ownership passes to the caller here; on the error paths above, the result keeps its cleared
       state. */
    result->data = fill.image;
    result->size = span;
    result->start_addr = (uint32_t)fill.low;
    result->sections = fill.sections;
    result->section_count = fill.count;
    result->eof_seen = scan.eof_seen;
    return HEX2BIN_OK;
}

int hex2bin_from_file(const char* hex_file_path, Hex2BinResult* result)
{
    if (!hex_file_path || !result) return HEX2BIN_ERR_ARGUMENT;
    clear_result(result);
    /* Binary mode keeps the ftell length equal to the number of bytes fread delivers. */
    FILE* file = fopen(hex_file_path, "rb");
    if (!file) return HEX2BIN_ERR_FILE;
    int rc = HEX2BIN_ERR_FILE;
    char* text = NULL;
    long length = -1;
    if (fseek(file, 0, SEEK_END) == 0) length = ftell(file);
    if (length >= 0 && fseek(file, 0, SEEK_SET) == 0) {
        /* malloc(0) may return null, which would make an empty file look like a lack of memory. */
        text = malloc(length > 0 ? (size_t)length : 1);
        if (!text) {
            rc = HEX2BIN_ERR_MEMORY;
        } else if (fread(text, 1, (size_t)length, file) == (size_t)length) {
            rc = hex2bin_from_data(text, (size_t)length, result);
        }
    }
    /* The image is a copy, so the text can go whatever the outcome. */
    free(text);
    fclose(file);
    return rc;
}

/* Frees the buffers but not the record itself. The pointers are nulled, so a second call does
   nothing. */
void hex2bin_free(Hex2BinResult* result)
{
    if (!result) return;
    free(result->data);
    free(result->sections);
    result->data = NULL;
    result->sections = NULL;
    result->size = 0;
    result->start_addr = 0;
    result->section_count = 0;
}

/* Returns string literals, which the caller must not free. */
const char* hex2bin_strerror(int error_code)
{
    switch (error_code) {
    case HEX2BIN_OK: return "Success";
    case HEX2BIN_ERR_ARGUMENT: return "Invalid argument";
    case HEX2BIN_ERR_MEMORY: return "Memory allocation failed";
    case HEX2BIN_ERR_FORMAT: return "Invalid HEX format";
    case HEX2BIN_ERR_CHECKSUM: return "Checksum error";
    case HEX2BIN_ERR_FILE: return "File operation failed";
    default: return "Unknown error";
    }
}
