#pragma once
// The binary form of a cloud map kept in SQLite files (the in-process
// server's documents, the client's pending writes): a tagged encoding that
// keeps every kind apart, the server-timestamp sentinel included.

#include <QByteArray>

#include "platform/cloud/cloud_value.h"

namespace korvanta::platform::cloud_stored {

QByteArray encodeMap(const CloudMap& map);
// Throws CloudError data-loss for a damaged or too deeply nested form.
CloudMap decodeMap(const QByteArray& bytes);

}  // namespace korvanta::platform::cloud_stored
