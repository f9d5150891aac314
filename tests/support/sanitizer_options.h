// Sanitizer settings shared by the sanitized test binaries and the plugin runs they start.
#pragma once

namespace breltaphase_test {

inline constexpr const char *asan_options = "halt_on_error=1:exitcode=86:detect_leaks=1:strict_string_checks=1";
inline constexpr const char *ubsan_options = "halt_on_error=1:print_stacktrace=1:exitcode=87";

}  // namespace breltaphase_test
