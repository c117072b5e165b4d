#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "support/files.hpp"
#include "support/test_app.hpp"
#include "util/logging.hpp"

using namespace orvi;

namespace {

// What `write` puts on the process's real standard error.
std::string stderr_of(const std::function<void()>& write) {
  test::TempDir dir;
  const auto file = dir.path() / "stderr";
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(saved, 0);
  EXPECT_GE(out, 0);
  ::dup2(out, 2);
  write();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(out);
  ::close(saved);
  return test::slurp(file);
}

// Sets an environment variable for one scope.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~EnvVar() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

// Whatever a message holds, the line on standard error stays short and keeps
// what failed (its start) and where (its end).
TEST(Logging, AHugeMessageMakesAShortLine) {
  const std::string text = stderr_of([] {
    log::init("info", "never");
    log::get("orvi_lib::persistence")->error("Failed to read: {} at line 1 column 2", std::string(5'000'000, 'q'));
    log::get("orvi_lib::persistence")->flush();
  });

  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line";
  EXPECT_LT(text.size(), 1024u);
  EXPECT_NE(text.find(" error orvi_lib::persistence: Failed to read: qqq"), std::string::npos) << text;
  EXPECT_NE(text.find("qqq\xE2\x80\xA6qqq"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("qqq at line 1 column 2\n")) << text;
}

// A directive with a level the logger does not know is named on standard
// error; the directives around it still filter.
TEST(Logging, AnUnusableDirectiveIsReportedAndTheRestApplies) {
  const std::string text = stderr_of([] {
    EnvVar filter("ORVI_LOG", "warn,foo=loud");
    EnvVar style("ORVI_LOG_STYLE", "never");
    log::init_from_env();
    log::get("orvi_lib::persistence")->info("an info record");
    log::get("orvi_lib::persistence")->warn("a warn record");
  });

  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  const auto report = text.find("'foo=loud'");
  ASSERT_NE(report, std::string::npos) << text;
  EXPECT_LT(report, text.find('\n')) << "the report is the first line";
  EXPECT_EQ(text.find("foo=loud", report + 2), std::string::npos) << "named once: " << text;
  EXPECT_NE(text.find(" orvi_lib::persistence: a warn record\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("an info record"), std::string::npos) << text;
}

// A name from a file cannot add lines of its own, nor steer the terminal:
// its control characters are escaped, its other characters kept, and the
// logger's own colour codes still work.
TEST(Logging, ControlCharactersInAMessageAreEscaped) {
  const std::string name =
      "Show\n2024-05-01T20:00:00.000Z error orvi_lib: forged\r\t\x1b[31m\x7f\x01 C:\\Shows\\B\xC3\xBChne \xE2\x9C\x93 "
      "\xC2\x85\xC2\x9B";
  const std::string text = stderr_of([&] {
    log::init("info", "always");
    log::get("orvi_lib")->warn("Auto-started {} for {}", "capture", name);
  });

  EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;
  const std::string message =
      "Auto-started capture for Show\\n2024-05-01T20:00:00.000Z error orvi_lib: forged\\r\\t\\x1b[31m\\x7f\\x01 "
      "C:\\Shows\\B\xC3\xBChne \xE2\x9C\x93 \\u0085\\u009b";
  EXPECT_TRUE(text.ends_with(" orvi_lib: " + message + "\n")) << text;
  const auto message_start = text.size() - message.size() - 1;
  EXPECT_LT(text.find("\x1b["), message_start) << "the level is coloured";
  EXPECT_LT(text.rfind('\x1b'), message_start) << "no raw escape in the message";
  EXPECT_EQ(text.find('\r'), std::string::npos);
}
