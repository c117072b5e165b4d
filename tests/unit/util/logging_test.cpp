#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "support/files.hpp"
#include "support/test_app.hpp"
#include "util/logging.hpp"

using namespace orvi;

// Whatever a message holds, the line on standard error stays short and keeps
// what failed (its start) and where (its end).
TEST(Logging, AHugeMessageMakesAShortLine) {
  test::TempDir dir;
  const auto file = dir.path() / "stderr";
  const int saved = ::dup(2);
  const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(saved, 0);
  ASSERT_GE(out, 0);
  ::dup2(out, 2);
  log::init("info", "never");
  log::get("orvi_lib::persistence")->error("Failed to read: {} at line 1 column 2", std::string(5'000'000, 'q'));
  log::get("orvi_lib::persistence")->flush();
  ::dup2(saved, 2);
  ::close(out);
  ::close(saved);

  const std::string text = test::slurp(file);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line";
  EXPECT_LT(text.size(), 1024u);
  EXPECT_NE(text.find(" error orvi_lib::persistence: Failed to read: qqq"), std::string::npos) << text;
  EXPECT_NE(text.find("qqq\xE2\x80\xA6qqq"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("qqq at line 1 column 2\n")) << text;
}
