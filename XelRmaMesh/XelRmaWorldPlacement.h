// A mesh's vertices placed in world space by its node's world matrix: what MapMeshes maps, and
// what the formats that hold no node tree and the preview write and draw, so that a written world
// position is the mapped one.
#pragma once

#include <array>
#include <cstddef>

#include "XelMathTransformation.h"

namespace xelrma
{
class WorldPlacement
{
public:
  // `world` row-major, acting on column vectors, last row 0 0 0 1. Normals go by the inverse
  // transpose of the linear part; a singular linear part leaves them as they are.
  explicit WorldPlacement(const std::array<double, 16>& world) : WorldPlacement(world.data()) {}
  explicit WorldPlacement(const double* world)
  {
    _Identity = true;
    for (int k = 0; k < 16; ++k)
      _Identity = _Identity && world[k] == ((k % 5 == 0) ? 1.0 : 0.0);
    _World = XelMathTransformation::FromRows(world);
    _Singular = !_World.Linear().Inverse(_Inverse);
  }

  bool Identity() const { return _Identity; }
  // Whether the linear part has no inverse (a node scaled by 0), so that normals cannot follow.
  bool Singular() const { return _Singular; }

  // The linear part, then the translation, in double: ((a00 x + a01 y) + a02 z) + t0; rounded once.
  void Position(const float* p, float* out) const
  {
    if (_Identity)
    {
      out[0] = p[0], out[1] = p[1], out[2] = p[2];
      return;
    }
    const XelMathPoint moved = _World * XelMathPoint(p[0], p[1], p[2]);
    out[0] = static_cast<float>(moved.GetX());
    out[1] = static_cast<float>(moved.GetY());
    out[2] = static_cast<float>(moved.GetZ());
  }

  // (A^-1)^T n, normalized in double (a zero normal stays zero), rounded once.
  void Normal(const float* n, float* out) const
  {
    if (_Identity || _Singular)
    {
      out[0] = n[0], out[1] = n[1], out[2] = n[2];
      return;
    }
    const double nx = n[0], ny = n[1], nz = n[2];
    double v[3];
    for (int r = 0; r < 3; ++r)
      v[r] = (_Inverse.GetCoef(0, r) * nx + _Inverse.GetCoef(1, r) * ny) + _Inverse.GetCoef(2, r) * nz;
    XelMathVector turned(v[0], v[1], v[2]);
    turned.Normalize();
    out[0] = static_cast<float>(turned.GetX());
    out[1] = static_cast<float>(turned.GetY());
    out[2] = static_cast<float>(turned.GetZ());
  }

  // Position() of `count` points, 3 floats each, from `in` into `out` (which may be `in`). A count
  // of 0 writes nothing.
  void Positions(const float* in, std::size_t count, float* out) const
  {
    for (std::size_t k = 0; k < 3 * count; k += 3)
      Position(in + k, out + k);
  }
  // Normal() of `count` normals, 3 floats each, from `in` into `out` (which may be `in`). A count of
  // 0 writes nothing.
  void Normals(const float* in, std::size_t count, float* out) const
  {
    for (std::size_t k = 0; k < 3 * count; k += 3)
      Normal(in + k, out + k);
  }

private:
  XelMathTransformation _World;
  XelMath3x3Matrix _Inverse;
  bool _Identity = false;
  bool _Singular = false;
};
}  // namespace xelrma
