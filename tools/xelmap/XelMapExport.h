// Writes the mapped mesh through Assimp's exporter, all or nothing.
#pragma once

#include <string>
#include <vector>

#include "XelMapMesh.h"

// The Assimp export format that the extension of `path` selects (case-insensitive): .obj, .ply
// (binary little-endian), .gltf, .glb, .dae, .fbx, .x, .3mf and the other extensions of Assimp's
// exporters. False with `error` for a name without extension, an extension no exporter writes, or
// a format that keeps no texture coordinates (STL).
bool ExportFormatFor(const std::string& path, std::string& formatId, std::string& error);

// Writes `mesh` (positions, normals, triangles) with `textureCoords` (s, t, 0 per vertex) as its
// first UV channel to `path` in format `formatId`. Every file the exporter writes (an OBJ's
// material file, a glTF's buffer) goes to a temporary name in the same folder first and is renamed
// into place only when the whole export succeeded: a failed run leaves no partial file.
bool ExportMesh(const std::string& path, const std::string& formatId, const XelMapMesh& mesh,
                const std::vector<float>& textureCoords, std::string& error);

// Writes `bytes` to `path` through a temporary file in the same folder and a rename.
bool WriteFileAtomically(const std::string& path, const std::vector<unsigned char>& bytes, std::string& error);
