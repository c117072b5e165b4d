#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/save_name.hpp"

using namespace orvi;

TEST(SaveName, ABareNameGetsTheFiltersOneExtension) {
  const std::vector<std::string> show{"orvi"};
  const std::vector<std::string> json{"json"};
  struct Case {
    std::string typed;
    std::vector<std::string> filter;
    std::string expected;
  } cases[] = {
      {"/home/me/club", show, "/home/me/club.orvi"},
      {"/home/me/orvi-settings", json, "/home/me/orvi-settings.json"},
      {"/home/me/Friday Gig", show, "/home/me/Friday Gig.orvi"},
      {"club", show, "club.orvi"},
      // A dot in a folder's name is not the file's extension.
      {"/home/me/shows.2024/club", show, "/home/me/shows.2024/club.orvi"},
      // A leading dot hides a file; it starts no extension.
      {"/home/me/.club", show, "/home/me/.club.orvi"},
      // Names with an extension of their own stay as typed, whatever it is.
      {"/home/me/club.orvi", show, "/home/me/club.orvi"},
      {"/home/me/Club.ORVI", show, "/home/me/Club.ORVI"},
      {"/home/me/club.json", show, "/home/me/club.json"},
      {"/home/me/my.show", show, "/home/me/my.show"},
      {"/home/me/club.", show, "/home/me/club."},
      {"/home/me/.club.orvi", show, "/home/me/.club.orvi"},
      // No single plain extension to add: the name stays.
      {"/home/me/club", {}, "/home/me/club"},
      {"/home/me/club", {"orvi", "json"}, "/home/me/club"},
      {"/home/me/club", {"*"}, "/home/me/club"},
      {"/home/me/club", {"o*"}, "/home/me/club"},
      {"/home/me/club", {""}, "/home/me/club"},
      {"/home/me/club", {".orvi"}, "/home/me/club"},
      {"/home/me/club", {"x/../../etc/passwd"}, "/home/me/club"},
      // A folder is not a file name.
      {"/home/me/", show, "/home/me/"},
      {"", show, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with_filter_extension(c.typed, c.filter), c.expected) << c.typed << " with " << c.filter.size();
  }
}
