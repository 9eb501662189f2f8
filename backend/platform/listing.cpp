#include "backend/platform/listing.hpp"

#include "backend/platform/files.hpp"

namespace drovale::platform {

namespace {

EntryKind kind_of(FileKind kind) {
  switch (kind) {
    case FileKind::file: return EntryKind::file;
    case FileKind::folder: return EntryKind::folder;
    case FileKind::special: return EntryKind::special;
    case FileKind::missing:
    case FileKind::unknown: break;  // nothing the walk could read
  }
  return EntryKind::missing;
}

}  // namespace

// One reading of what a path is, the file calls' own, on every system.
EntryFacts entry_facts(const std::string& path, bool follow) {
  const FileFacts facts = file_facts(path, follow);
  if (!follow && facts.link) return {EntryKind::missing, true};
  return {kind_of(facts.kind), false};
}

}  // namespace drovale::platform
