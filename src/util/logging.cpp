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

// A directive whose level is no level is left out and handed back in
// `unusable`, so that it can be reported.
std::vector<Directive> parse_filter(std::string_view filter, std::vector<std::string>& unusable) {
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
    } else {
      unusable.emplace_back(part);
    }
  }
  return out;
}

// Control characters in outside texts (names, file contents) would split a
// record over several lines, where a show file could forge records, or steer
// the terminal. They are written as escapes: \n, \r, \t, \xNN for the other
// ASCII controls and DEL, \u0080 to \u009F for the C1 controls that UTF-8
// spells C2 80 to C2 9F. Everything else, UTF-8 text included, stays as it
// is. Backslashes are not doubled: a record is read by people, paths with
// backslashes stay readable, and an escape spelled out in a name splits no line.
void append_one_line(std::string_view text, spdlog::memory_buf_t& dest) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto put = [&](std::string_view s) { dest.append(s.data(), s.data() + s.size()); };
  auto hex = [&](std::string_view prefix, unsigned char c) {
    put(prefix);
    const char digits[] = {kHex[c >> 4], kHex[c & 0xF]};
    put({digits, sizeof digits});
  };
  std::size_t plain = 0;  // start of the run not yet appended
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool ascii_control = c < 0x20 || c == 0x7F;
    const bool c1_control = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                            static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (!ascii_control && !c1_control) continue;
    put(text.substr(plain, i - plain));
    if (c1_control) {
      hex("\\u00", static_cast<unsigned char>(text[++i]));
    } else if (c == '\n') {
      put("\\n");
    } else if (c == '\r') {
      put("\\r");
    } else if (c == '\t') {
      put("\\t");
    } else {
      hex("\\x", c);
    }
    plain = i + 1;
  }
  put(text.substr(plain));
}

// The record's message on one line, cut to a bounded length first, so that
// no input however large makes a huge line (escapes make it at most four
// times the bound).
class BoundedMessage : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view text(msg.payload.data(), msg.payload.size());
    if (text.size() > kMessageBytes) {
      append_one_line(bounded_message(text), dest);
    } else {
      append_one_line(text, dest);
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
  std::vector<std::string> unusable;
  r.directives = parse_filter(filter, unusable);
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
  // Reported whatever the filter lets through: it is the filter that is wrong.
  for (const auto& directive : unusable) {
    const std::string text = fmt::format(
        "Ignoring log directive '{}': its level is none of error, warn, info, debug, trace, off", directive);
    r.stderr_sink->log(spdlog::details::log_msg("orvi_lib::logging", spdlog::level::warn, text));
  }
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
