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

// Whether a file name carries a content hash as the front end's build writes them
// ("index-BkX3a9_Z.js"): such a file never changes under its name.
bool is_content_hashed(const std::filesystem::path& file);

// The answer to GET/HEAD of a file. The loop never waits on the disk: the file is looked at on
// a worker and its bytes are kept in memory once read (read again only when its size or time
// changes). Every answer carries an ETag; If-None-Match with it answers 304. Content-hashed
// files are "immutable" for a year, anything else "no-cache" (revalidated each time). A ".gz"
// sibling is sent to clients that accept gzip. 404 when no regular file is there.
// `content_type` replaces the one of the extension when given.
asio::awaitable<Response> serve_file(const Request& req, std::filesystem::path file, std::string content_type = {});

// GET/HEAD `prefix`/{path} from the folder `root` through serve_file (any other method: 405);
// a path with no regular file behind it answers 404. Left out of the API description.
void add_static_mount(Router& router, const std::string& prefix, std::filesystem::path root, std::string name);

}  // namespace drovale::http
