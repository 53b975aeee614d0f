// A direct reader for the plainest binary PLY files (little-endian floats, triangles only), which
// are the big ones: it gives the very scene Assimp's PLY reader gives for them, in a fraction of
// the time and memory. Every other PLY, and every other format, goes to Assimp.
#pragma once

#include <cstddef>
#include <cstdint>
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

// How far into a PLY file its header must end.
constexpr std::size_t kPlyHeaderLimit = 64 * 1024;

// Why a PLY file cannot be what its header says, found before any reader allocates for it; "" when
// it may be (or when `head` is no PLY header: the other readers decide).
// - `head` holds the file's first min(kPlyHeaderLimit, fileBytes) bytes, `fileBytes` its size.
// - Refused: a header without an "end_header" line within kPlyHeaderLimit bytes, and counts whose
//   elements cannot fit the bytes after the header (binary: each record at least its scalars and
//   list counts; ASCII: at least one byte per value).
// - A header this check does not understand (unknown property types) is left to the readers.
std::string CheckPlyHeader(const char* head, std::size_t size, std::uint64_t fileBytes);
}  // namespace xelrma
