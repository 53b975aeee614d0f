// A direct reader for the plainest binary PLY files (little-endian floats, triangles only), which
// are the big ones: it gives the very scene Assimp's PLY reader gives for them, in a fraction of
// the time and memory, in the caller's process (bounded code of ours: no importer to isolate).
// Every other PLY, and every other format, goes to Assimp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "XelRmaScene.h"

namespace xelrma
{
// Reads `file` into `scene` when it is a binary little-endian PLY of one "vertex" element of float
// properties among x y z, nx ny nz, s t (or u v, texture_u texture_v, texture_s texture_t) and red
// green blue [alpha], then one "face" element of a single list (uchar count, int or uint indices)
// named vertex_indices or vertex_index whose every face has three corners, and nothing after:
// one mesh under one root node with one default material, as Assimp's PLY reader makes them, with
// every array filled by positioned reads of the file in blocks (no mapping of the file, which a
// file that shrinks meanwhile would turn into a crash).
// - Returns false with `scene` empty and `refusal` empty for any other file (the caller then reads
//   it with Assimp), including files that end early, run on, shrink while read, or hold more
//   vertices or triangles than kSceneMaxVertices.
// - Returns false with `refusal` set to one line for a file no reader maps: a header whose counts
//   the file cannot hold (CheckPlyHeader, checked before anything is allocated), a corner naming a
//   vertex beyond the vertices, a position, normal, UV pair or colour that is not finite.
// `progress`, when not empty, hears the fraction of the file read now and then.
bool ReadPlainBinaryPly(const std::string& file, Scene& scene, std::string& refusal,
                        const std::function<void(double)>& progress = {});

// The words of the checks every import makes of a mesh before it is mapped, the same whichever
// reader read it; `which` names the mesh ("mesh 0 'wheel'").
std::string TooLargeMeshProblem(const std::string& which, std::uint64_t vertices, std::uint64_t triangles);
std::string CornerBeyondProblem(const std::string& which, std::uint64_t vertex, std::uint64_t vertices);
std::string NotFiniteProblem(const std::string& which, std::uint64_t vertex, const char* what);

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
