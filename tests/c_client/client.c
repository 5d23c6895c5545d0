/* A plain C11 host: sees only the public header and the shared library. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "brontive.h"

static int failures = 0;

/* A failed check is reported and counted, and main runs on, so later lines meet whatever state the
   failed call left. The calls under test sit inside the condition, so it must be evaluated exactly
   once and in every build, unlike assert, which NDEBUG removes. */
#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond)) {                                                \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                               \
        }                                                             \
    } while (0)

int main(void) {
    char error[BRONTIVE_ERROR_BUFFER_SIZE];
    uint64_t scanner = 0, result = 0;

    CHECK(brontive_abi_version() == 6);
    CHECK(strcmp(brontive_status_message(BRONTIVE_STATUS_BUFFER_TOO_SMALL), "Result buffer is too small") == 0);
    CHECK(strcmp(brontive_format_name(BRONTIVE_FORMAT_QRCODE), "QRCode") == 0);
    CHECK(brontive_format_name(0x8000) == NULL);

    /* Aggregate initialisation in field order, as hosts write it. */
    brontive_options bad = {7, 0xF, 0};
    CHECK(brontive_scanner_create(&bad, &scanner, error) == BRONTIVE_STATUS_INVALID_ARGUMENT);
    CHECK(scanner == 0);
    CHECK(strcmp(error, "unknown scanner mode") == 0);

    brontive_options options = {1, 0xF, 0};
    CHECK(brontive_scanner_create(&options, &scanner, error) == BRONTIVE_STATUS_OK);
    CHECK(scanner != 0);
    /* The buffer still held "unknown scanner mode" from the refused create, so an empty string
       here shows that success clears it. */
    CHECK(error[0] == 0);

    enum { W = 64, H = 48 };
    static uint8_t pixels[W * H];
    memset(pixels, 255, sizeof pixels);
    brontive_image image = {pixels, sizeof pixels, W, H, 1, 0};

    CHECK(brontive_scan(scanner, &image, NULL, &result, error) == BRONTIVE_STATUS_OK);
    /* Starting at 99 makes the count of 0 below proof that the call wrote it. */
    size_t count = 99, length = 0;
    CHECK(brontive_result_count(result, &count) == BRONTIVE_STATUS_OK && count == 0);
    CHECK(brontive_result_json_length(result, &length) == BRONTIVE_STATUS_OK && length == 2);
    char json[8];
    /* The length of 2 leaves out the terminating zero, so "[]" needs 3 bytes and a capacity of 2
       is refused. */
    CHECK(brontive_result_copy_json(result, json, 2) == BRONTIVE_STATUS_BUFFER_TOO_SMALL);
    CHECK(brontive_result_copy_json(result, json, sizeof json) == BRONTIVE_STATUS_OK && strcmp(json, "[]") == 0);
    brontive_scan_info info;
    /* A result of brontive_scan carries no scan info; the same call succeeds on the
       brontive_inspect result below. */
    CHECK(brontive_result_info(result, &info) == BRONTIVE_STATUS_INVALID_ARGUMENT);
    brontive_barcode_info barcode;
    CHECK(brontive_result_barcode(result, 0, &barcode) == BRONTIVE_STATUS_INVALID_ARGUMENT);
    CHECK(brontive_result_destroy(result) == BRONTIVE_STATUS_OK);
    /* The handle is passed by value, so result still holds the destroyed number and the second
       destroy is refused. */
    CHECK(brontive_result_destroy(result) == BRONTIVE_STATUS_INVALID_HANDLE);

    uint32_t override_mask = BRONTIVE_FORMAT_ALL;
    CHECK(brontive_inspect(scanner, &image, &override_mask, &result, error) == BRONTIVE_STATUS_OK);
    CHECK(brontive_result_info(result, &info) == BRONTIVE_STATUS_OK);
    CHECK(info.width == W && info.height == H && info.mode == 1 && info.barcode_count == 0);
    CHECK(info.elapsed_ms >= 0.0);
    CHECK(brontive_result_json_length(result, &length) == BRONTIVE_STATUS_OK);
    char* report = malloc(length + 1);
    /* Testing report first turns a failed allocation into a failed check instead of a write
       through NULL. */
    CHECK(report && brontive_result_copy_json(result, report, length + 1) == BRONTIVE_STATUS_OK);
    CHECK(report && strstr(report, "\"elapsedMs\":") != NULL);
    free(report);
    brontive_undecoded region;
    CHECK(brontive_result_undecoded(result, 0, &region) == BRONTIVE_STATUS_INVALID_ARGUMENT);
    CHECK(brontive_result_destroy(result) == BRONTIVE_STATUS_OK);

    /* Layout errors carry their own text. */
    image.stride = W - 1;
    CHECK(brontive_scan(scanner, &image, NULL, &result, error) == BRONTIVE_STATUS_INVALID_ARGUMENT);
    CHECK(strcmp(error, "stride is smaller than a pixel row") == 0);
    /* The variable still held the destroyed inspect result's handle, so the refused scan must have
       zeroed it. */
    CHECK(result == 0);
    image.stride = 0;
    /* One byte short: 3071 for 64 * 48 = 3072 pixels. */
    image.data_len = sizeof pixels - 1;
    CHECK(brontive_scan(scanner, &image, NULL, &result, error) == BRONTIVE_STATUS_INVALID_ARGUMENT);
    CHECK(strcmp(error, "buffer is too short or exceeds the 128 MiB layout limit") == 0);

    CHECK(brontive_scanner_destroy(scanner) == BRONTIVE_STATUS_OK);
    /* The full length is restored so that the destroyed scanner is the only reason left to refuse
       the scan. */
    image.data_len = sizeof pixels;
    CHECK(brontive_scan(scanner, &image, NULL, &result, error) == BRONTIVE_STATUS_INVALID_HANDLE);
    CHECK(brontive_scanner_destroy(scanner) == BRONTIVE_STATUS_INVALID_HANDLE);

    if (failures) {
        fprintf(stderr, "c client: %d checks failed\n", failures);
        return 1;
    }
    puts("c client: all checks passed");
    return 0;
}
