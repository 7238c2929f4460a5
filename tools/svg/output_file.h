// Files the tool writes (the --svg pictures): written whole to a temporary beside the path and
// renamed into place, so that a reader never sees half a picture and a symlink at the path is
// replaced rather than followed (one planted by another user would make root overwrite the
// file it points to). A FIFO, a device, a socket or a directory at the path is refused before
// any work, since writing there would block or go elsewhere.
#pragma once

#include <string>

namespace dravtool {

// Throws ToolError (failure) naming the option and the path when nothing may be written there.
void check_output_path(const std::string &path, const std::string &option);

// Writes text to path as described above. Throws ToolError naming the path when it cannot;
// the temporary is removed then.
void write_output_file(const std::string &path, const std::string &text);

}  // namespace dravtool
