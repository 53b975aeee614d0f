// Projection frames along a direction, the normal-projection helpers, and the adaptive sector
// tables: their builders, the operator's upkeep of its own table, and the sector lookup.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>

#include "XelMathConstants.h"
#include "XelMathLine.h"
#include "XelMathPlane.h"
#include "XelMathPoint.h"
#include "XelRmaMappingOperator.h"
#include "XelRmaProjection.h"
#include "XelTolerance.h"

namespace
{
XelMathVector Column(const XelMath3x3Matrix& m, int index)
{
  XelMathVector column;
  if (index == 0)
    m.GetFirstColumn(column);
  else if (index == 1)
    m.GetSecondColumn(column);
  else
    m.GetThirdColumn(column);
  return column;
}

// Exactly the zero vector; a NaN component compares unequal to 0, so it is not zero.
bool IsZero(const XelMathVector& v) { return v.GetX() == 0.0 && v.GetY() == 0.0 && v.GetZ() == 0.0; }

// The number of elements of a table of 2*E*E sectors with `perSector` elements each, or 0 with
// `representable` false when that many elements of `elementSize` bytes cannot be addressed.
std::size_t SectorArrayLength(int coefficient, std::uint64_t perSector, std::uint64_t elementSize, bool& representable)
{
  const std::uint64_t magnitude =
    coefficient < 0 ? std::uint64_t(-(static_cast<std::int64_t>(coefficient))) : std::uint64_t(coefficient);
  const std::uint64_t sectors = 2 * (magnitude * magnitude);  // at most 2^63: no overflow
  const std::uint64_t limit = static_cast<std::uint64_t>(PTRDIFF_MAX) / (perSector * elementSize);
  representable = sectors <= limit;
  return representable ? static_cast<std::size_t>(sectors * perSector) : 0;
}

template <typename Element>
Element* AllocateSectorArray(int coefficient, std::uint64_t perSector)
{
  bool representable = false;
  const std::size_t length = SectorArrayLength(coefficient, perSector, sizeof(Element), representable);
  if (!representable)
    return nullptr;
  return new (std::nothrow) Element[length];
}

// Calls visit(k, direction) for every sector k = i*E + j in table order, direction being the
// sector's centre direction: azimuth (i*sigma + sigma/2) - pi, elevation (j*sigma + sigma/2) - pi/2.
template <typename Visit>
void ForEachSectorDirection(int coefficient, Visit visit)
{
  const double sigma = XelPI / coefficient;
  const double halfStep = 0.5 * sigma;
  const long long longitudes = 2LL * coefficient;
  for (long long i = 0; i < longitudes; ++i)
  {
    const double azimuth = static_cast<double>(i) * sigma + halfStep;
    for (long long j = 0; j < coefficient; ++j)
    {
      XelMathVector direction;
      direction.SetSphericalCoord(1.0, azimuth - XelPI, (static_cast<double>(j) * sigma + halfStep) - XelPIBY2);
      visit(i * coefficient + j, direction);
    }
  }
}
}  // namespace

void ComputeProjectionTransformation(const XelMathVector& direction, const XelMath3x3Matrix& orientation,
                                     XelMathTransformation& frame)
{
  const XelMathPoint origin(0.0, 0.0, 0.0);
  const XelMathPlane plane(origin, direction);
  XelMath3x3Matrix inverse;
  orientation.Inverse(inverse);
  const XelMathVector columns[3] = {Column(inverse, 0), Column(inverse, 1), Column(inverse, 2)};
  const double tolerance = XelGetDefaultTolerance().GetDefaultValue();

  // U is found by projecting the tip of one column onto the plane, along another column: first the
  // first column along the third, then the second along the first, then the third along the
  // second. An attempt fails when its line is parallel to the plane or passes through the origin.
  XelMathVector u, v;
  for (int attempt = 0; attempt < 3; ++attempt)
  {
    const XelMathVector& through = columns[attempt];
    const XelMathVector& along = columns[(attempt + 2) % 3];
    const XelMathLine line(XelMathPoint(origin.GetX() + through.GetX(), origin.GetY() + through.GetY(),
                                        origin.GetZ() + through.GetZ()),
                           along);
    double w = 0.0, pu = 0.0, pv = 0.0;
    const int met = plane.Intersect(line, w, pu, pv, tolerance);
    // Evaluated whatever the intersection said: a failed last attempt still gives the frame's U.
    XelMathPoint hit(0.0, 0.0, 0.0);
    plane.EvalPoint(pu, pv, hit);
    u = XelMathVector(hit.GetX() - origin.GetX(), hit.GetY() - origin.GetY(), hit.GetZ() - origin.GetZ());
    u.Normalize();
    v = Cross(direction, u);
    if (met != 0 && !IsZero(u))
      break;
  }

  // G = F^-1 with F = (U, V, N) as columns. A zero direction or a zero U make F singular; G then
  // keeps its default, the identity.
  const XelMath3x3Matrix axes(u, v, direction);
  XelMath3x3Matrix projection;
  axes.Inverse(projection);
  frame.SetMatrix(projection);
}

float ProjectionSizeFactor(float size)
{
  if (size == 0.0f)
    return 1.0f;  // a size of 0 means "unscaled", not a division by zero
  return static_cast<float>(1.0 / double(size));
}

XelMathTransformation ProjectionScaling(float sizeFactor)
{
  return XelMathTransformation(XelMathPoint(0.0, 0.0, 0.0), double(sizeFactor));
}

XelMathTransformation ProjectionFrameAlong(const XelMathVector& direction, const XelMathTransformation& mappingTransfo)
{
  XelMathTransformation frame;
  XelMath3x3Matrix orientation;
  mappingTransfo.GetMatrix(orientation);
  ComputeProjectionTransformation(direction, orientation, frame);
  return frame;
}

long long AdaptiveSectorEntry(const XelMathVector& direction, int coefficient)
{
  double radius = 0.0, azimuth = 0.0, elevation = 0.0;
  direction.GetSphericalCoord(radius, azimuth, elevation);
  if (std::isnan(azimuth) || std::isnan(elevation))
    return -1;  // a NaN normal has no sector; the caller falls back to its own frame

  if (azimuth < -XelPI)
    azimuth = -XelPI;
  if (azimuth > XelPI)
    azimuth = XelPI;
  if (elevation < -XelPIBY2)
    elevation = -XelPIBY2;
  if (elevation > XelPIBY2)
    elevation = XelPIBY2;

  const double sigma = XelPI / coefficient;
  // Both indices truncate toward zero. The latitude offset is E/2 in integers: for odd E it lies
  // half a step below the middle, so latitude cells run from one sector centre to the next.
  long long longitude = static_cast<long long>(azimuth / sigma + static_cast<double>(coefficient));
  const int halfCoefficient = coefficient / 2;
  long long latitude = static_cast<long long>(static_cast<double>(halfCoefficient) + elevation / sigma);
  // azimuth pi and elevation pi/2 land one past the last cell: they belong to it.
  if (longitude >= 2LL * coefficient)
    longitude = 2LL * coefficient - 1;
  if (latitude >= coefficient)
    latitude = coefficient - 1LL;
  return longitude * coefficient + latitude;
}

long long AdaptiveTableLength(int coefficient)
{
  const long long magnitude = coefficient < 0 ? -static_cast<long long>(coefficient) : coefficient;
  return 2 * magnitude * magnitude;
}

XelMathTransformation* AllocateAdaptiveTable(int coefficient)
{
  return AllocateSectorArray<XelMathTransformation>(coefficient, 1);
}

void ComputeAdaptiveTransformations(int coefficient, const XelMath3x3Matrix& orientation, XelMathTransformation*& table)
{
  table = AllocateAdaptiveTable(coefficient);
  if (coefficient <= 0 || !table)
    return;
  ForEachSectorDirection(coefficient, [&](long long k, const XelMathVector& direction) {
    ComputeProjectionTransformation(direction, orientation, table[k]);
  });
}

void ComputeAdaptiveTransformations(int coefficient, const XelMath3x3Matrix& orientation, double*& coefficients)
{
  coefficients = AllocateSectorArray<double>(coefficient, 12);
  if (coefficient <= 0 || !coefficients)
    return;
  ForEachSectorDirection(coefficient, [&](long long k, const XelMathVector& direction) {
    XelMathTransformation frame;
    ComputeProjectionTransformation(direction, orientation, frame);
    double entry[12];
    frame.GetCoef(entry, 12);
    for (int c = 0; c < 12; ++c)
      coefficients[12 * k + c] = entry[c];
  });
}

void XelRmaMappingOperator::ComputeAdaptiveTransfo()
{
  if (_AdaptiveCoeff == 0)
    return;  // no sectors: a table built for an earlier coefficient stays, unused
  delete[] _AdaptiveTransfos;
  _AdaptiveTransfos = nullptr;
  XelMath3x3Matrix orientation;
  _MappingTransfo.GetMatrix(orientation);
  ComputeAdaptiveTransformations(_AdaptiveCoeff, orientation, _AdaptiveTransfos);
}
