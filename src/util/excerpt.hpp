#pragma once
// Texts from outside (file contents, ids, names, paths, command names) reach
// messages and log lines only in part, so a huge input never makes a huge
// message.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvi {

inline constexpr std::size_t kExcerptChars = 64;
// The most a message or a log record may hold, whatever went into it.
inline constexpr std::size_t kMessageBytes = 768;

// The text itself when it has at most `limit` characters, else its first
// `limit` characters and "…". Characters are UTF-8 sequences; none is split.
std::string excerpt(std::string_view text, std::size_t limit = kExcerptChars);

// A path keeps its end, which names the file: at most `limit` characters,
// the middle given as "…". Real paths are longer than other quoted inputs.
inline constexpr std::size_t kPathExcerptChars = 128;
std::string excerpt_path(std::string_view path, std::size_t limit = kPathExcerptChars);

// A whole message of at most `limit` bytes: a longer one keeps its start
// (what failed) and its end (where), with "…" between.
std::string bounded_message(std::string_view message, std::size_t limit = kMessageBytes);

}  // namespace orvi
