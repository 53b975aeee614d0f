// The shape of a mesh as its principal axes see it, and the mapping type that fits it: planar for
// a nearly flat mesh, cylindrical for a tube, cubic for everything else. Computed in double in a
// fixed order, so that the choice has the same bits on every machine.
#pragma once

#include <array>
#include <cstdint>

#include "XelRmaMappingTypes.h"
#include "XelRmaScene.h"

namespace xelrma
{
// The eigenvalues of a symmetric 3 x 3 matrix (row-major) and its unit eigenvectors, by cyclic
// Jacobi rotations over the pairs (0, 1), (0, 2), (1, 2) in that order, until the off-diagonal
// part is zero or at most 1e-15 of the matrix's norm, or after 64 sweeps.
// The values come largest first; equal values keep the order of their diagonal places (ties go to
// the lower place). Each vector is turned so that its component of largest magnitude is positive
// (on a tie, the first such component). A zero matrix gives values 0 and the unit axes.
struct PrincipalAxes
{
  std::array<double, 3> values{};
  std::array<std::array<double, 3>, 3> vectors{};  // vectors[k] belongs to values[k]
};
PrincipalAxes SymmetricEigen(const std::array<double, 9>& matrix);

// Thresholds of ChooseMeshShape:
// planar when the surface's smallest principal spread (standard deviation) is at most 5 % of its
// largest;
constexpr double kPlanarSpreadRatio = 0.05;
// cylindrical when, along some axis, the area-weighted mean of (normal . axis)^2 over the faces is
// at most 0.1 (a tube's side gives 0; a closed cylinder of length four times its radius gives 0.2).
constexpr double kCylindricalNormalMoment = 0.1;

struct MeshShape
{
  XelMappingType type = CubicMapping;  // PlanarMapping, CylindricalMapping or CubicMapping
  // The gizmo frame found, as the 12 numbers of MeshMapSettings::matrix (columns x, y, z of the
  // rotation, no translation): z the plane's normal (planar), the tube's axis (cylindrical) or the
  // axis of least spread (cubic); x the axis of largest spread (the normals' for a tube); y = z x x.
  std::array<double, 12> matrix{};
  double spreadRatio = 0.0;   // the smallest principal spread over the largest
  double normalMoment = 0.0;  // the smallest area-weighted mean of (normal . axis)^2
};

// The shape of `mesh` placed by the row-major world matrix `world`: the area-weighted second
// moments of its triangles' world positions and of their face normals, their principal axes, and
// the type those thresholds choose. A mesh of no area is planar with the identity frame.
MeshShape ChooseMeshShape(const SceneMesh& mesh, const std::array<double, 16>& world);
}  // namespace xelrma
