// The window-free parts of the desktop shell: which window may call which
// built-in operation, the context thread, what the About box shows, and
// what the application context offers the windows.
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "app/about.hpp"
#include "app/app_context.hpp"
#include "app/capability.hpp"
#include "app/context_thread.hpp"

using namespace orvi;

// Each row's operation must parse, map back to the same name, and be allowed for the main and help
// labels exactly as the row says. Any other label, including case or spacing variants and the
// empty label, takes the third column, which is false in every row.
TEST(Capability, OperationsPerWindowLabel) {
  struct Case {
    const char* op;
    bool main, help, other;
  } cases[] = {
      {"window.destroy", true, true, false},   {"window.setTitle", true, false, false},
      {"window.close", false, true, false},    {"dialog.open", true, true, false},
      {"dialog.save", true, true, false},      {"dialog.confirm", true, true, false},
      {"dialog.ask", true, true, false},       {"dialog.message", true, true, false},
      {"opener.openPath", true, true, false},  {"opener.openUrl", true, true, false},
  };
  for (const auto& c : cases) {
    auto op = parse_shell_operation(c.op);
    ASSERT_TRUE(op) << c.op;
    EXPECT_EQ(shell_operation_name(*op), c.op);
    EXPECT_EQ(shell_operation_allowed("main", *op), c.main) << c.op;
    EXPECT_EQ(shell_operation_allowed("help", *op), c.help) << c.op;
    for (const char* label : {"settings", "Main", "main ", ""}) {
      EXPECT_EQ(shell_operation_allowed(label, *op), c.other) << c.op << " in '" << label << "'";
    }
  }
  // Names outside the table, including a case variant of a listed one, must not parse.
  for (const char* unknown : {"window.setSize", "window.hide", "window.minimize", "Window.destroy", "invoke", ""}) {
    EXPECT_FALSE(parse_shell_operation(unknown)) << unknown;
  }
  // A refusal message for an operation that help may not use begins with "refused".
  EXPECT_TRUE(refusal_message("help", "window.setTitle").starts_with("refused"));
}

TEST(Capability, OnlyTheProgramsOwnPagesCount) {
  EXPECT_TRUE(is_own_page("orvi://localhost/index.html", ""));
  EXPECT_TRUE(is_own_page("orvi://localhost/help.html#sec-tracks", ""));
  for (const char* foreign : {"https://example.com/", "orvi://localhost.evil/x", "orvi://other/index.html",
                              "http://localhost:1420/index.html", "file:///index.html", "about:blank", ""}) {
    EXPECT_FALSE(is_own_page(foreign, "")) << foreign;
  }
  // A development address adds its own origin, and the port must match exactly: 14200, or a host
  // that merely begins with localhost:1420, is rejected.
  const char* dev = "http://localhost:1420/";
  EXPECT_TRUE(is_own_page("http://localhost:1420/index.html", dev));
  EXPECT_FALSE(is_own_page("http://localhost:14200/index.html", dev));
  EXPECT_FALSE(is_own_page("http://localhost:1420.evil.com/", dev));
}

// The callback runs on the thread that build_context_on_thread starts. It reads that thread's
// stack size, which must be at least 8 * 1024 * 1024 bytes, and then builds the context.
TEST(ContextThread, BuildsOnAnEightMebibyteStack) {
  std::size_t stack = 0;
  auto context = build_context_on_thread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return build_app_context();
  });
  ASSERT_TRUE(context) << context.error();
  EXPECT_GE(stack, std::size_t{8} * 1024 * 1024);
  EXPECT_EQ(context->version, "1.0.3");
  EXPECT_EQ(context->identifier, "com.orvi.app");
  EXPECT_EQ(context->main_window.label, "main");
}

TEST(ContextThread, AFailedBuildIsReported) {
  // An exception thrown by the builder comes back as an error that holds its message, not as a
  // throw.
  auto context = build_context_on_thread([]() -> AppContext { throw std::runtime_error("no context today"); });
  ASSERT_FALSE(context);
  EXPECT_NE(context.error().find("no context today"), std::string::npos) << context.error();
}

// The About data is derived from the built context, so the version shown matches the context's
// version.
TEST(About, ShowsTheProgramsOwnVersion) {
  const auto info = about_info(build_app_context());
  EXPECT_EQ(info.version, "1.0.3");
  EXPECT_EQ(info.name, "ORVI");
  EXPECT_EQ(info.title, "About ORVI");
  EXPECT_FALSE(info.comment.empty());
}

// Outside release builds the tools are on whatever the variable holds. In release builds only the
// exact value "1" turns them on, so an empty value, "yes" or "1 " with a trailing space leaves
// them off.
TEST(AppContext, DeveloperToolsOutsideReleaseOrWhenAskedFor) {
  struct Case {
    bool release;
    const char* env;
    bool on;
  } cases[] = {
      {false, nullptr, true}, {false, "0", true},  {true, nullptr, false}, {true, "1", true},
      {true, "0", false},     {true, "", false},   {true, "yes", false},   {true, "1 ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(developer_tools_on(c.release, c.env), c.on)
        << (c.release ? "release" : "other") << " build, ORVI_DEVTOOLS=" << (c.env ? c.env : "(unset)");
  }
}
