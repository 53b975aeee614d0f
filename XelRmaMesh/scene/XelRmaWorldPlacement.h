// Placing a mesh's vertices in world space by its node's world matrix, for the formats that hold
// no node tree.
#pragma once

#include <array>
#include <cmath>

namespace xelrma
{
class WorldPlacement
{
public:
  // `world` row-major, acting on column vectors. Normals go by the inverse transpose of the linear
  // part; a singular linear part leaves them as they are.
  explicit WorldPlacement(const std::array<double, 16>& world) : _M(world)
  {
    _Identity = true;
    for (int k = 0; k < 16; ++k)
      _Identity = _Identity && world[k] == ((k % 5 == 0) ? 1.0 : 0.0);
    const double* m = _M.data();
    // The cofactor matrix of the linear part is the inverse transpose times the determinant; the
    // determinant's sign keeps the normals' side, its size drops out in the normalization.
    _N[0] = m[5] * m[10] - m[6] * m[9], _N[1] = m[6] * m[8] - m[4] * m[10], _N[2] = m[4] * m[9] - m[5] * m[8];
    _N[3] = m[2] * m[9] - m[1] * m[10], _N[4] = m[0] * m[10] - m[2] * m[8], _N[5] = m[1] * m[8] - m[0] * m[9];
    _N[6] = m[1] * m[6] - m[2] * m[5], _N[7] = m[2] * m[4] - m[0] * m[6], _N[8] = m[0] * m[5] - m[1] * m[4];
    const double det = (m[0] * _N[0] + m[1] * _N[1]) + m[2] * _N[2];
    _Singular = !(det != 0.0) || !std::isfinite(det);
    if (det < 0.0)
      for (double& c : _N)
        c = -c;
  }

  bool Identity() const { return _Identity; }

  // x' = m p + t in double, rounded once to float.
  void Position(const float* p, float* out) const
  {
    if (_Identity)
    {
      out[0] = p[0], out[1] = p[1], out[2] = p[2];
      return;
    }
    const double* m = _M.data();
    for (int r = 0; r < 3; ++r)
      out[r] = static_cast<float>(((m[4 * r] * p[0] + m[4 * r + 1] * p[1]) + m[4 * r + 2] * p[2]) + m[4 * r + 3]);
  }

  // The normal turned by the inverse transpose and normalized in double, rounded once; a normal
  // that maps to zero stays zero.
  void Normal(const float* n, float* out) const
  {
    if (_Identity || _Singular)
    {
      out[0] = n[0], out[1] = n[1], out[2] = n[2];
      return;
    }
    double v[3];
    for (int r = 0; r < 3; ++r)
      v[r] = (_N[3 * r] * n[0] + _N[3 * r + 1] * n[1]) + _N[3 * r + 2] * n[2];
    const double length = std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]);
    for (int r = 0; r < 3; ++r)
      out[r] = static_cast<float>(length > 0.0 ? v[r] / length : v[r]);
  }

private:
  std::array<double, 16> _M;
  double _N[9];
  bool _Identity = false;
  bool _Singular = false;
};
}  // namespace xelrma
