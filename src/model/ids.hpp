#pragma once
#include <string>
#include <string_view>

namespace orvi {

// "<prefix>_<unix ms><counter, at least 3 digits>". The counter is one
// process-wide atomic u32 shared by every kind, starting at 0 and wrapping.
std::string generate_id(std::string_view prefix);

}  // namespace orvi
