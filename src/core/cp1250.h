#pragma once

#include <string>
#include <string_view>

namespace norva {

// The agent's texts are Windows-1250 bytes; these convert at the edges that
// need Unicode (widgets, the standard-error log, the system log).
std::string cp1250ToUtf8(std::string_view text);
// Characters the code page lacks become '?'.
std::string utf8ToCp1250(std::string_view text);

// File names: the agent's texts name files in Windows-1250, the file system
// spells them in UTF-8. A path held as text (a setting, a dialog's field)
// reaches the file system, or a library that opens it, only through
// fileSystemPath; a path the system hands out becomes a setting through
// pathText.
inline std::string fileSystemPath(std::string_view path) { return cp1250ToUtf8(path); }
inline std::string pathText(std::string_view systemPath) { return utf8ToCp1250(systemPath); }

}  // namespace norva
