/* A host built against the installed library: scans a small white image and finds nothing. */
#include <stdio.h>
#include <string.h>

#include <brontive.h>

int main(void) {
    static uint8_t pixels[16 * 16];
    memset(pixels, 255, sizeof pixels);
    brontive_options options = {BRONTIVE_MODE_MEDIUM, BRONTIVE_FORMAT_ALL, BRONTIVE_EAN_ADDON_IGNORE};
    brontive_image image = {pixels, sizeof pixels, 16, 16, 1, 0};
    char error[BRONTIVE_ERROR_BUFFER_SIZE];
    uint64_t scanner = 0, result = 0;
    /* Starts at 1 so that a count call that reports success but leaves the variable untouched
       cannot pass for an empty result. */
    size_t count = 1;
    /* The || chain stops at the first failure, so scanner and result are used only after the call
       that fills them has reported success. */
    if (brontive_abi_version() != BRONTIVE_ABI_VERSION ||
        brontive_scanner_create(&options, &scanner, error) != BRONTIVE_STATUS_OK ||
        brontive_scan(scanner, &image, NULL, &result, error) != BRONTIVE_STATUS_OK ||
        brontive_result_count(result, &count) != BRONTIVE_STATUS_OK || count != 0) {
        fprintf(stderr, "host: the installed library failed\n");
        return 1;
    }
    brontive_result_destroy(result);
    brontive_scanner_destroy(scanner);
    puts("host: scanned");
    return 0;
}
