// A direct reader for the plainest binary PLY files (little-endian floats, triangles only), which
// are the big ones: it gives the very scene Assimp's PLY reader gives for them, in a fraction of
// the time and memory. Every other PLY, and every other format, goes to Assimp.
#pragma once

#include <functional>
#include <memory>
#include <string>

struct aiScene;

namespace xelrma
{
// The scene of `path` when it is a binary little-endian PLY of one "vertex" element of float
// properties among x y z, nx ny nz, s t (or u v, texture_u texture_v, texture_s texture_t) and red
// green blue [alpha], then one "face" element of a single list (uchar count, int or uint indices)
// named vertex_indices or vertex_index whose every face has three corners, and nothing after;
// the mesh, node and material are those Assimp's PLY reader makes. Null for any other file (the
// caller then reads it with Assimp), including files that end early or run on. Indices are not
// checked here. `progress`, when not empty, hears the fraction of the file read now and then.
std::unique_ptr<aiScene> ReadPlainBinaryPly(const std::string& path, const std::function<void(float)>& progress = {});
}  // namespace xelrma
