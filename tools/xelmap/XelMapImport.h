// Reads a mesh file with Assimp into one triangle mesh, away from the tool's own process.
#pragma once

#include <string>

#include "XelMapMesh.h"

// The most vertices (and triangles) a mesh may have: the mesh path of the operator names a vertex by
// the int position 3 * its number, and unwelding makes three vertices per triangle.
constexpr unsigned long long kXelMapMaxVertices = 0x7fffffffull / 3;

// Reads `path` (any format Assimp knows) into `mesh`: every triangle mesh of the file, placed by the
// node transformations and joined into one, identical vertices welded, points and lines dropped,
// smooth normals computed where the file has none, the first UV channel kept when present.
// The import runs in a child process, so that an importer that aborts or crashes on a malformed
// file ends only the child; the child validates what it read (index ranges, counts) before it
// sends the arrays back. `progress` shows a progress line on standard error while reading.
// Returns false with a one-line `error` (without the file name) when the file is missing or
// unreadable, not a known format, malformed, empty of triangles, too large, or holds a position,
// normal or UV pair that is not finite.
bool ImportMesh(const std::string& path, bool progress, XelMapMesh& mesh, std::string& error);
