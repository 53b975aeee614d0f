// Principal axes by Jacobi rotations, and the mapping type a mesh's shape calls for.

#include "XelRmaSceneShape.h"

#include <algorithm>
#include <cmath>

namespace xelrma
{
namespace
{
using Vec = std::array<double, 3>;

Vec Cross(const Vec& a, const Vec& b)
{
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
}  // namespace

// The input is copied into a working matrix that the rotations drive towards diagonal form, while
// the same rotations build up the eigenvectors. Sorting and sign choice come last and only reorder
// or flip the result.
PrincipalAxes SymmetricEigen(const std::array<double, 9>& matrix)
{
  // The columns of v become the eigenvectors; starting from the identity, a matrix that is already
  // diagonal yields the unit axes.
  double a[3][3], v[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double norm = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
    {
      // The mean of the two halves, so that a matrix symmetric only up to rounding is made exactly so.
      a[i][j] = i == j ? matrix[3 * i + j] : 0.5 * (matrix[3 * i + j] + matrix[3 * j + i]);
      norm += a[i][j] * a[i][j];
    }
  // Rotations leave this norm unchanged, so one value taken up front serves as the scale for every
  // sweep.
  norm = std::sqrt(norm);
  static const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (int sweep = 0; sweep < 64; ++sweep)
  {
    const double off = std::sqrt(a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2]);
    // Written as a negation so that a NaN also ends the loop; a zero matrix stops here because 0 >
    // 0 is false.
    if (!(off > 1e-15 * norm))
      break;
    for (const auto& pair : pairs)
    {
      const int p = pair[0], q = pair[1];
      const double apq = a[p][q];
      // Already zero, and theta below would divide by it.
      if (apq == 0.0)
        continue;
      // The rotation that zeroes a[p][q]: t = tan of its angle, the smaller root.
      const double theta = (a[q][q] - a[p][p]) / (2.0 * apq);
      // For huge theta the square would overflow, so the formula's limit is used. With diagonal 2,
      // 2 and apq = 1, theta is 0 and t is 1, which gives the values 1 and 3.
      const double t = std::fabs(theta) > 1e150
                         ? 0.5 / theta
                         : (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
      const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
      a[p][p] -= t * apq;
      a[q][q] += t * apq;
      a[p][q] = a[q][p] = 0.0;
      const int r = 3 - p - q;
      // Both old values are saved first, since each of the two updates needs both of them.
      const double arp = a[r][p], arq = a[r][q];
      a[r][p] = a[p][r] = c * arp - s * arq;
      a[r][q] = a[q][r] = s * arp + c * arq;
      for (int k = 0; k < 3; ++k)
      {
        const double vkp = v[k][p], vkq = v[k][q];
        v[k][p] = c * vkp - s * vkq;
        v[k][q] = s * vkp + c * vkq;
      }
    }
  }
  int order[3] = {0, 1, 2};
  // Indices are sorted rather than values, so that each value can still find its column of v.
  std::stable_sort(order, order + 3, [&](int x, int y) { return a[x][x] > a[y][y]; });
  PrincipalAxes axes;
  for (int k = 0; k < 3; ++k)
  {
    const int column = order[k];
    axes.values[k] = a[column][column];
    int largest = 0;
    for (int i = 1; i < 3; ++i)
      if (std::fabs(v[i][column]) > std::fabs(v[largest][column]))
        largest = i;
    // An eigenvector's sign is arbitrary; fixing it keeps the resulting frame repeatable.
    const double sign = v[largest][column] < 0.0 ? -1.0 : 1.0;
    for (int i = 0; i < 3; ++i)
      axes.vectors[k][i] = sign * v[i][column] + 0.0;  // + 0.0: no negative zero
  }
  return axes;
}

MeshShape ChooseMeshShape(const SceneMesh& mesh, const std::array<double, 16>& world)
{
  // Does no range check: the vertex must be tested against VertexCount() before the call.
  const auto place = [&](std::uint32_t vertex) {
    const float* p = &mesh.positions[3 * static_cast<std::size_t>(vertex)];
    Vec out;
    for (int i = 0; i < 3; ++i)
      out[i] = world[4 * i] * p[0] + world[4 * i + 1] * p[1] + world[4 * i + 2] * p[2] + world[4 * i + 3];
    return out;
  };
  // Moments about the first corner's world position, which keeps them small for a mesh far from
  // the origin.
  Vec origin{};
  if (!mesh.triangles.empty() && mesh.triangles[0] < mesh.VertexCount())
    origin = place(mesh.triangles[0]);
  double area = 0.0;
  Vec first{};
  std::array<double, 9> second{}, normals{};
  for (std::size_t f = 0; f + 2 < mesh.triangles.size(); f += 3)
  {
    Vec corner[3];
    for (int k = 0; k < 3; ++k)
    {
      const std::uint32_t vertex = mesh.triangles[f + k];
      // One index out of range abandons the whole mesh, including the moments summed so far.
      if (vertex >= mesh.VertexCount())
        return MeshShape{PlanarMapping, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, 0.0, 0.0};
      corner[k] = place(vertex);
      for (int i = 0; i < 3; ++i)
        corner[k][i] -= origin[i];
    }
    const Vec n = Cross({corner[1][0] - corner[0][0], corner[1][1] - corner[0][1], corner[1][2] - corner[0][2]},
                        {corner[2][0] - corner[0][0], corner[2][1] - corner[0][1], corner[2][2] - corner[0][2]});
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // The negated test also catches NaN; a single such triangle would otherwise spoil every sum,
    // and a zero length would be divided by below.
    if (!(length > 0.0) || !std::isfinite(length))
      continue;
    const double a = 0.5 * length;
    area += a;
    const Vec sum{corner[0][0] + corner[1][0] + corner[2][0], corner[0][1] + corner[1][1] + corner[2][1],
                  corner[0][2] + corner[1][2] + corner[2][2]};
    for (int i = 0; i < 3; ++i)
    {
      first[i] += a * sum[i] / 3.0;
      for (int j = 0; j < 3; ++j)
      {
        // The integral of x x^T over a triangle: area / 12 (sum of the corners' products + s s^T).
        const double corners = corner[0][i] * corner[0][j] + corner[1][i] * corner[1][j] + corner[2][i] * corner[2][j];
        // For corners at 0, 0 and 1 along an axis and area 0.5, this adds 0.5 / 12 * (1 + 1) =
        // 1/12.
        second[3 * i + j] += a / 12.0 * (corners + sum[i] * sum[j]);
        // The normal enters as a product with itself, so a triangle's winding does not matter.
        normals[3 * i + j] += a * (n[i] / length) * (n[j] / length);
      }
    }
  }
  MeshShape shape;
  if (!(area > 0.0))
  {
    shape.type = PlanarMapping;
    shape.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    return shape;
  }
  std::array<double, 9> covariance;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
    {
      // Subtracting the product of the means makes the moments central, which cancels the choice
      // of origin.
      covariance[3 * i + j] = second[3 * i + j] / area - (first[i] / area) * (first[j] / area);
      normals[3 * i + j] /= area;
    }
  const PrincipalAxes spread = SymmetricEigen(covariance);
  const PrincipalAxes facing = SymmetricEigen(normals);
  // The values are variances, and rounding can push a zero one slightly negative, hence the clamp
  // before the root. Variances 4 and 0.0025 give a ratio of 0.05 / 2 = 0.025, which is planar.
  const double largest = std::sqrt(std::max(spread.values[0], 0.0));
  shape.spreadRatio = largest > 0.0 ? std::sqrt(std::max(spread.values[2], 0.0)) / largest : 0.0;
  shape.normalMoment = std::max(facing.values[2], 0.0);
  Vec x = spread.vectors[0], z = spread.vectors[2];
  // Flatness is tested first because a flat sheet's normals also have a smallest moment near 0 and
  // would pass as a tube.
  if (shape.spreadRatio <= kPlanarSpreadRatio)
    shape.type = PlanarMapping;
  else if (shape.normalMoment <= kCylindricalNormalMoment)
  {
    shape.type = CylindricalMapping;
    // A tube's axis is the direction its normals avoid. In a long tube the least spread runs
    // across it, so the spread axes would lay z sideways.
    x = facing.vectors[0], z = facing.vectors[2];
  }
  else
    shape.type = CubicMapping;
  // Derived rather than taken from the middle eigenvector, whose sign is fixed independently, so
  // that the frame is always right-handed.
  const Vec y = Cross(z, x);
  for (int i = 0; i < 3; ++i)
  {
    shape.matrix[4 * i] = x[i];
    shape.matrix[4 * i + 1] = y[i];
    shape.matrix[4 * i + 2] = z[i];
    shape.matrix[4 * i + 3] = 0.0;
  }
  return shape;
}
}  // namespace xelrma
