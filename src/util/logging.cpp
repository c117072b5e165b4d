#include "util/logging.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "util/excerpt.hpp"

namespace orvi::log {
namespace {

struct Directive {
  std::string target;  // empty: every target
  spdlog::level::level_enum level;
};

struct Registry {
  std::mutex mutex;
  std::vector<Directive> directives;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<spdlog::sinks::sink> stderr_sink;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::optional<spdlog::level::level_enum> parse_level(std::string_view s) {
  if (s == "error") return spdlog::level::err;
  if (s == "warn") return spdlog::level::warn;
  if (s == "info") return spdlog::level::info;
  if (s == "debug") return spdlog::level::debug;
  if (s == "trace") return spdlog::level::trace;
  if (s == "off") return spdlog::level::off;
  return std::nullopt;
}

std::vector<Directive> parse_filter(std::string_view filter) {
  std::vector<Directive> out;
  while (!filter.empty()) {
    auto comma = filter.find(',');
    std::string_view part = filter.substr(0, comma);
    filter = comma == std::string_view::npos ? "" : filter.substr(comma + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = parse_level(part)) {
        out.push_back({"", *level});
      } else {
        out.push_back({std::string(part), spdlog::level::trace});  // a bare target: everything
      }
    } else if (auto level = parse_level(part.substr(eq + 1))) {
      out.push_back({std::string(part.substr(0, eq)), *level});
    }
  }
  return out;
}

// The record's message, cut to a bounded length, so that no input however
// large makes a huge line.
class BoundedMessage : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view text(msg.payload.data(), msg.payload.size());
    if (text.size() > kMessageBytes) {
      const std::string cut = bounded_message(text);
      dest.append(cut.data(), cut.data() + cut.size());
    } else {
      dest.append(text.data(), text.data() + text.size());
    }
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<BoundedMessage>(); }
};

bool target_matches(std::string_view target, std::string_view prefix) {
  if (prefix.empty()) return true;
  if (target.substr(0, prefix.size()) != prefix) return false;
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

spdlog::level::level_enum level_for(const std::vector<Directive>& directives, std::string_view target) {
  std::optional<Directive> best;
  for (const auto& d : directives) {
    if (target_matches(target, d.target) && (!best || d.target.size() >= best->target.size())) best = d;
  }
  return best ? best->level : spdlog::level::err;
}

}  // namespace

void init(std::string_view filter, std::string_view style) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.directives = parse_filter(filter);
  auto mode = style == "always" ? spdlog::color_mode::always
              : style == "never" ? spdlog::color_mode::never
                                 : spdlog::color_mode::automatic;
  if (r.stderr_sink) r.dist->remove_sink(r.stderr_sink);
  r.stderr_sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  formatter->add_flag<BoundedMessage>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%eZ %^%-5l%$ %n: %*");
  r.stderr_sink->set_formatter(std::move(formatter));
  r.dist->add_sink(r.stderr_sink);
  for (auto& [name, logger] : r.loggers) logger->set_level(level_for(r.directives, name));
}

void init_from_env() {
  const char* filter = std::getenv("ORVI_LOG");
  const char* style = std::getenv("ORVI_LOG_STYLE");
  init(filter ? filter : "", style ? style : "");
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(target);
  if (it != r.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), r.dist);
  logger->set_level(level_for(r.directives, target));
  r.loggers.emplace(std::string(target), logger);
  return logger;
}

std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks() { return registry().dist; }

}  // namespace orvi::log
