// Sanitizer settings shared by the sanitized test binaries and the plugin runs they start.
#pragma once

namespace breltaphase_test {

inline constexpr const char *asan_options =
    "halt_on_error=1:exitcode=86:detect_leaks=1:strict_string_checks=1:allocator_may_return_null=1:fast_"
    "unwind_on_malloc=0";
// For the other tools the tests run (bcftools view, sh...): the runtime is preloaded only so
// that a sanitized plugin can load in them; their own leaks are not the subject.
inline constexpr const char *asan_options_tools =
    "halt_on_error=1:exitcode=86:detect_leaks=0:allocator_may_return_null=1";
inline constexpr const char *ubsan_options = "halt_on_error=1:print_stacktrace=1:exitcode=87";

}  // namespace breltaphase_test
