#pragma once
// The file a save dialog answers for the name typed into it.
#include <string>
#include <vector>

namespace orvi {

// A file name typed without an extension gets the extension of the dialog's
// chosen filter, when that filter names exactly one plain one ("orvi", not
// "*" and not a path): "club" becomes "club.orvi". A name with an extension
// of its own, whatever it is and whatever its letter case, stays as typed,
// and so does every name when the filter names no single extension.
// A name has an extension when a dot follows its first character, so
// "my.show" and "club." have one and ".hidden" has none.
std::string with_filter_extension(const std::string& path, const std::vector<std::string>& filter_extensions);

}  // namespace orvi
