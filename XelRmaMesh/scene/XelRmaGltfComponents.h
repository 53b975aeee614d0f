// What the glTF reader and writer both know: the numbers of accessors (the size of a component
// type, the components of an element type, one component read as a number) and the extensions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace xelrma
{
namespace gltf_components
{
// Bytes of one component of `type` (5120 byte, 5121 unsigned byte, 5122 short, 5123 unsigned short,
// 5125 unsigned int, 5126 float); 0 for any other number.
inline int ComponentSize(int type)
{
  switch (type)
  {
  case 5120:
  case 5121:
    return 1;
  case 5122:
  case 5123:
    return 2;
  case 5125:
  case 5126:
    return 4;
  default:
    return 0;
  }
}

// Components of an element type: SCALAR 1 to VEC4 4; 0 for the matrices, which are no vertex data.
inline int ComponentCount(const std::string& type)
{
  if (type == "SCALAR")
    return 1;
  if (type == "VEC2")
    return 2;
  if (type == "VEC3")
    return 3;
  if (type == "VEC4")
    return 4;
  return 0;
}

// One component at `p` as a number: normalized integers scaled to [0, 1] or [-1, 1] as glTF
// defines them (the most negative value reads as -1, like the one above it); any type that is not
// an integer type reads as a float.
inline double Component(const unsigned char* p, int type, bool normalized)
{
  switch (type)
  {
  case 5120:
  {
    const double v = static_cast<signed char>(*p);
    return normalized ? std::max(v / 127.0, -1.0) : v;
  }
  case 5121:
    return normalized ? *p / 255.0 : *p;
  case 5122:
  {
    std::int16_t v;
    std::memcpy(&v, p, 2);
    return normalized ? std::max(v / 32767.0, -1.0) : v;
  }
  case 5123:
  {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return normalized ? v / 65535.0 : v;
  }
  case 5125:
  {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  default:
  {
    float v;
    std::memcpy(&v, p, 4);
    return v;
  }
  }
}

// An extension whose meaning the reader handles or that leaves geometry alone (materials, textures,
// lights, metadata): a file may require it. `referencesKnown`: the writer knows every accessor,
// view and image it names, so that what it names can be emptied when nothing else needs it.
struct Extension
{
  const char* name;
  bool referencesKnown;
};

// The known extension called `name`, or null.
inline const Extension* KnownExtension(const std::string& name)
{
  static const Extension extensions[] = {
    {"KHR_mesh_quantization", true},
    {"EXT_meshopt_compression", true},
    {"KHR_meshopt_compression", true},
    {"KHR_draco_mesh_compression", true},
    {"EXT_mesh_gpu_instancing", true},
    {"KHR_texture_transform", true},
    {"KHR_materials_pbrSpecularGlossiness", true},
    {"KHR_materials_unlit", true},
    {"KHR_materials_clearcoat", true},
    {"KHR_materials_sheen", true},
    {"KHR_materials_transmission", true},
    {"KHR_materials_volume", true},
    {"KHR_materials_ior", true},
    {"KHR_materials_specular", true},
    {"KHR_materials_emissive_strength", true},
    {"KHR_materials_iridescence", true},
    {"KHR_materials_anisotropy", true},
    {"KHR_materials_dispersion", true},
    {"KHR_materials_variants", true},
    {"KHR_lights_punctual", true},
    {"KHR_texture_basisu", true},
    {"EXT_texture_webp", true},
    {"EXT_texture_avif", true},
    {"KHR_xmp_json_ld", true},
    // Animates any property by its JSON pointer, which may name anything: kept, never emptied.
    {"KHR_animation_pointer", false},
  };
  for (const Extension& extension : extensions)
    if (name == extension.name)
      return &extension;
  return nullptr;
}
}  // namespace gltf_components
}  // namespace xelrma
