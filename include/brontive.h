/*
 * libbrontive: barcode reading through a small C interface.
 *
 * A host creates a scanner with an effort mode, a default symbology selection and an EAN add-on
 * policy, scans images in memory with it, and reads each result field by field or as JSON.
 * Scanners and results are named by 64-bit handles; 0 is never a valid handle. Every function
 * returns a status code (BRONTIVE_STATUS_*) where it can fail and never lets a failure escape
 * into the host.
 *
 * Threads: every function may be called from several threads at once. Different scanners scan in
 * parallel; concurrent scans or inspections on one scanner run one after another; result queries
 * run beside scans. The library starts no threads of its own.
 *
 * Lifetimes: a result is independent of the scanner that made it and stays valid after that
 * scanner is destroyed, until brontive_result_destroy. Destroying a handle a second time (or a
 * handle never issued) returns BRONTIVE_STATUS_INVALID_HANDLE and does nothing else.
 */
#ifndef BRONTIVE_H
#define BRONTIVE_H

#include <stddef.h>
#include <stdint.h>

/* On Windows the library's own objects export the functions (BRONTIVE_BUILDING is defined only
 * when they are compiled) and a host imports them from the DLL. */
#if defined(_WIN32)
#if defined(BRONTIVE_BUILDING)
#define BRONTIVE_API __declspec(dllexport)
#else
#define BRONTIVE_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define BRONTIVE_API __attribute__((visibility("default")))
#else
#define BRONTIVE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define BRONTIVE_ABI_VERSION 6u

/* Status codes. */
#define BRONTIVE_STATUS_OK 0
/* Invalid argument: a NULL output, image, pixel or destination pointer; options outside the
 * values below (create); an empty or unsupported format selection or override, channels other
 * than 1, 3 or 4, or an image outside the size and layout limits (scan, inspect); an index not
 * below the count (result_barcode, result_copy, result_undecoded); a field the barcode does not
 * carry or an unknown BRONTIVE_COPY_* kind (result_copy); a result of brontive_scan given to
 * result_info or result_undecoded, which need one of brontive_inspect. */
#define BRONTIVE_STATUS_INVALID_ARGUMENT 1
#define BRONTIVE_STATUS_INVALID_HANDLE 2
#define BRONTIVE_STATUS_BUFFER_TOO_SMALL 3
#define BRONTIVE_STATUS_INTERNAL 4

/* Size of the optional error buffer of create, scan and inspect. */
#define BRONTIVE_ERROR_BUFFER_SIZE 512

/* Effort modes. */
#define BRONTIVE_MODE_LOW 0u
#define BRONTIVE_MODE_MEDIUM 1u
#define BRONTIVE_MODE_HIGH 2u
#define BRONTIVE_MODE_VERY_HIGH 3u

/* Symbology bits; a selection is any non-empty combination of them. */
#define BRONTIVE_FORMAT_EAN13 0x1u
#define BRONTIVE_FORMAT_UPCA 0x2u
#define BRONTIVE_FORMAT_EAN8 0x4u
#define BRONTIVE_FORMAT_UPCE 0x8u
#define BRONTIVE_FORMAT_CODE128 0x10u
#define BRONTIVE_FORMAT_CODE39 0x20u
#define BRONTIVE_FORMAT_ITF 0x40u
#define BRONTIVE_FORMAT_CODABAR 0x80u
#define BRONTIVE_FORMAT_CODE93 0x100u
#define BRONTIVE_FORMAT_QRCODE 0x200u
#define BRONTIVE_FORMAT_DATAMATRIX 0x400u
#define BRONTIVE_FORMAT_PDF417 0x800u
#define BRONTIVE_FORMAT_AZTEC 0x1000u
#define BRONTIVE_FORMAT_DATABAR 0x2000u
#define BRONTIVE_FORMAT_DATABAR_EXPANDED 0x4000u
#define BRONTIVE_FORMAT_MAXICODE 0x20000u
#define BRONTIVE_FORMAT_ALL 0x27FFFu

/* EAN add-on policies. */
#define BRONTIVE_EAN_ADDON_IGNORE 0u
#define BRONTIVE_EAN_ADDON_READ 1u
#define BRONTIVE_EAN_ADDON_REQUIRE 2u

/* Fields that brontive_result_copy can copy. */
#define BRONTIVE_COPY_TEXT 0
#define BRONTIVE_COPY_BYTES 1
#define BRONTIVE_COPY_EAN_ADDON 2
#define BRONTIVE_COPY_STRUCTURED_APPEND_ID 3

typedef struct brontive_options {
    uint32_t mode;             /* BRONTIVE_MODE_* */
    uint32_t formats;          /* default selection, BRONTIVE_FORMAT_* bits */
    uint32_t ean_addon_policy; /* BRONTIVE_EAN_ADDON_* */
} brontive_options;

typedef struct brontive_image {
    const uint8_t *data; /* first byte of the first row */
    size_t data_len;     /* readable bytes at data */
    size_t width;        /* pixels per row */
    size_t height;       /* rows */
    uint32_t channels;   /* 1 gray, 3 RGB, 4 RGBA (fourth byte ignored) */
    size_t stride;       /* bytes between rows; 0 means width * channels */
} brontive_image;

typedef struct brontive_barcode_info {
    /* The outline's four corners x0, y0, ..., x3, y3 in image pixels, in order around it (each
     * corner shares an edge with the next, the last with the first); the starting corner and
     * the direction, clockwise or counter-clockwise, are the symbology detector's own. */
    double polygon[8];
    /* The number of agreeing observations behind the read, as its detector counts them (scan
     * lines, finder hits); the barcodes of a result come sorted by it, highest first. */
    uint64_t support;
    uint32_t format;                   /* one BRONTIVE_FORMAT_* bit */
    int32_t gs1;                       /* -1 not reported, 0 no, 1 yes */
    int32_t reader_initialization;     /* -1 not reported, 0 no, 1 yes */
    int32_t structured_append_parity;  /* 0-255, or -1 */
    uint64_t structured_append_index;  /* 0 without structured-append data */
    uint64_t structured_append_count;  /* 0 without structured-append data */
    size_t text_len;                   /* UTF-8 bytes, without terminator */
    int64_t bytes_len;                 /* raw bytes, or -1 when none */
    int64_t ean_addon_len;             /* add-on bytes, or -1 when none */
    int64_t structured_append_id_len;  /* id bytes, or -1 when none */
} brontive_barcode_info;

typedef struct brontive_scan_info {
    size_t barcode_count;
    size_t undecoded_count;
    size_t width;
    size_t height;
    double elapsed_ms;
    uint32_t mode;
} brontive_scan_info;

typedef struct brontive_undecoded {
    double polygon[8];
    uint32_t format; /* symbology bit, or 0 when unknown */
} brontive_undecoded;

/* Always BRONTIVE_ABI_VERSION. */
BRONTIVE_API uint32_t brontive_abi_version(void);
/* Static text of a status code; never NULL. */
BRONTIVE_API const char *brontive_status_message(int32_t status);
/* Static name of one symbology bit ("EAN13", "QRCode", ...), or NULL for any other value. */
BRONTIVE_API const char *brontive_format_name(uint32_t format);

/* options may be NULL (medium mode, EAN/UPC formats, no add-ons); error_buffer may be NULL or
 * must hold BRONTIVE_ERROR_BUFFER_SIZE bytes. */
BRONTIVE_API int32_t brontive_scanner_create(const brontive_options *options, uint64_t *out_scanner,
                                             char *error_buffer);
BRONTIVE_API int32_t brontive_scanner_destroy(uint64_t scanner);

/* formats may be NULL or point to 0 to use the scanner's default selection. */
BRONTIVE_API int32_t brontive_scan(uint64_t scanner, const brontive_image *image, const uint32_t *formats,
                                   uint64_t *out_result, char *error_buffer);
/* As brontive_scan, and keeps the undecoded regions, scan information and JSON report. */
BRONTIVE_API int32_t brontive_inspect(uint64_t scanner, const brontive_image *image, const uint32_t *formats,
                                      uint64_t *out_result, char *error_buffer);

BRONTIVE_API int32_t brontive_result_count(uint64_t result, size_t *out_count);
BRONTIVE_API int32_t brontive_result_barcode(uint64_t result, size_t index, brontive_barcode_info *out);
/* Copies one field (BRONTIVE_COPY_*) and a terminating 0 byte; dst_len must exceed its length
 * (text_len, bytes_len, ...), so the buffer holds length + 1 bytes. Raw bytes may contain 0. */
BRONTIVE_API int32_t brontive_result_copy(uint64_t result, size_t index, int32_t kind, char *dst,
                                          size_t dst_len);
/* The length of the result's JSON text in bytes, not counting the terminating 0 byte. */
BRONTIVE_API int32_t brontive_result_json_length(uint64_t result, size_t *out_length);
/* Copies the JSON text and a terminating 0 byte: dst_len must be at least length + 1. */
BRONTIVE_API int32_t brontive_result_copy_json(uint64_t result, char *dst, size_t dst_len);
/* Only for results of brontive_inspect. */
BRONTIVE_API int32_t brontive_result_info(uint64_t result, brontive_scan_info *out);
BRONTIVE_API int32_t brontive_result_undecoded(uint64_t result, size_t index, brontive_undecoded *out);
BRONTIVE_API int32_t brontive_result_destroy(uint64_t result);

#ifdef __cplusplus
}
#endif

#endif /* BRONTIVE_H */
