/* Intel HEX to flat binary image: a self-contained module with plain
 * functions and plain records, no dependency beyond the C runtime.
 *
 * The image starts at the lowest address any data record writes
 * (`start_addr`) and runs to the highest end; bytes that no record wrote are
 * 0xFF. A damaged record (non-hex digit, short line, bad checksum, a record
 * that would cross the 4 GiB boundary) fails the whole conversion and names
 * its line: flashing an image with a hole where a record was dropped would
 * put broken firmware on the target. The module writes no file: the image
 * is handed to the caller, which puts it where the user asked. */
#ifndef HEX2BIN_HEX2BIN_H
#define HEX2BIN_HEX2BIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    HEX2BIN_OK = 0,
    HEX2BIN_ERR_ARGUMENT = -1,
    HEX2BIN_ERR_MEMORY = -2,
    HEX2BIN_ERR_FORMAT = -3,
    HEX2BIN_ERR_CHECKSUM = -4,
    HEX2BIN_ERR_FILE = -5
};

/* Largest span from the lowest to the highest data address that the module
 * builds an image for; a file whose records lie further apart is refused
 * rather than allocating gigabytes of padding. */
#define HEX2BIN_MAX_SPAN (256u * 1024u * 1024u)

/* One contiguous run of data records. */
typedef struct HexSection {
    uint32_t vma;
    uint32_t lma;
    uint32_t size;
} HexSection;

typedef struct Hex2BinResult {
    uint8_t* data;          /* the image, owned by the record */
    size_t size;            /* number of valid image bytes */
    uint32_t start_addr;    /* target address of data[0] */
    int32_t section_count;  /* entries in `sections` */
    HexSection* sections;   /* every recorded run, owned by the record */
    uint8_t padding_byte;   /* value of bytes no record wrote: 0xFF */
    int32_t eof_seen;       /* 1 when an end-of-file record ended the text */
    int32_t error_line;     /* 1-based line of a damaged record, 0 when none */
} Hex2BinResult;

/* Value of a hex-digit character, 99 for every other character. */
extern const uint8_t g_hexVal[256];

int hex2bin_from_file(const char* hex_file_path, Hex2BinResult* result);
/* `hex_data` need not be terminated: the parser never reads past hex_size. */
int hex2bin_from_data(const char* hex_data, size_t hex_size, Hex2BinResult* result);
void hex2bin_free(Hex2BinResult* result);
const char* hex2bin_strerror(int error_code);

#ifdef __cplusplus
}
#endif

#endif
