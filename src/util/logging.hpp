#pragma once
// Logging with module-path targets ("orvi_lib::persistence"), filtered by
// per-target directives and written to standard error.
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>

namespace orvi::log {

// `filter`: comma-separated directives, each "level" (default for every
// target) or "target=level"; the longest matching target prefix wins. A
// directive whose level is no level is reported on standard error and
// ignored; with no usable directive only errors are written. Control
// characters in messages are written as escapes, so a record is one line. `style`: exactly "always" or
// "never"; anything else colours only when standard error is a terminal.
void init(std::string_view filter, std::string_view style);

// Reads ORVI_LOG and ORVI_LOG_STYLE.
void init_from_env();

std::shared_ptr<spdlog::logger> get(std::string_view target);

// Every logger writes through this sink; tests can add a capturing sink.
std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks();

}  // namespace orvi::log
