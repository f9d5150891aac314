// What the run driver of +breltaphase offers beyond its entry points: the output names of
// several inputs.
#pragma once

#include <string>

namespace breltaphase {

// Output name of an input when there are several inputs: dir/base-without-ending+sfx+ext.
std::string output_name(const char *output_dir, const char *input, const char *custom_sfx, int output_type);

}  // namespace breltaphase
