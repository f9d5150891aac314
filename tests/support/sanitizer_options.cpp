// Sanitizer settings of the test binaries in the sanitized build: the first report stops the
// run with a status of its own (86 for AddressSanitizer and LeakSanitizer, 87 for
// UndefinedBehaviorSanitizer), which no test expects, so that a report cannot pass for the
// plugin's own exit status 255.
#include "sanitizer_options.h"

extern "C" {

__attribute__((used, visibility("default"))) const char *__asan_default_options() {
    return breltaphase_test::asan_options;
}
__attribute__((used, visibility("default"))) const char *__ubsan_default_options() {
    return breltaphase_test::ubsan_options;
}

}  // extern "C"
