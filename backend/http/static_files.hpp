#pragma once
// Static files: content types by extension and file answers confined to one folder.
#include "backend/http/route.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace drovale::http {

// The content type for a file name's extension ("text/javascript; charset=utf-8" for .js);
// text types carry the UTF-8 charset, unknown extensions answer as plain text.
std::string content_type_for(const std::filesystem::path& file);

// The regular file that `relative` (a decoded URL path below the folder) names inside `root`,
// or nothing: no component may be "..", and the resolved file (symbolic links followed) must
// lie inside the resolved `root`.
std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& root, std::string_view relative);

// The file's bytes with its content type (or `content_type` when given); 404 when unreadable.
Response file_response(const std::filesystem::path& file, std::string content_type = {});

// GET/HEAD `prefix`/{path} from the folder `root` (any other method: 405); a path with no
// regular file behind it answers 404. Left out of the API description.
void add_static_mount(Router& router, const std::string& prefix, std::filesystem::path root, std::string name);

}  // namespace drovale::http
