// Projection frames along a direction, the normal-projection helpers, and the adaptive sector
// tables: their builders, the operator's upkeep of its own table, and the sector lookup.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "XelMathConstants.h"
#include "XelMathLine.h"
#include "XelMathPlane.h"
#include "XelMathPoint.h"
#include "XelRmaCorrectlyRounded.h"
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
  const std::uint64_t magnitude = coefficient < 0 ? std::uint64_t(-(static_cast<std::int64_t>(coefficient)))
                                                  : std::uint64_t(coefficient);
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
// sector's centre direction (cos(e)*cos(a), cos(e)*sin(a), sin(e)) at azimuth a = (i*sigma +
// sigma/2) - pi and elevation e = (j*sigma + sigma/2) - pi/2, with the correctly rounded sines and
// cosines. The azimuths depend on i alone and the elevations on j alone, so each angle's sine and
// cosine is computed once. False, nothing visited, when the E elevations cannot be allocated.
template <typename Visit>
bool ForEachSectorDirection(int coefficient, Visit visit)
{
  const double sigma = XelPI / coefficient;
  const double halfStep = 0.5 * sigma;
  std::unique_ptr<double[]> elevations;  // cos e, sin e for each j
  try
  {
    elevations.reset(new double[2 * static_cast<std::size_t>(coefficient)]);
  }
  catch (const std::bad_alloc&)
  {
    return false;
  }
  for (long long j = 0; j < coefficient; ++j)
  {
    const double elevation = (static_cast<double>(j) * sigma + halfStep) - XelPIBY2;
    elevations[2 * j] = xelrma::detail::rounding::Cosine(elevation);
    elevations[2 * j + 1] = xelrma::detail::rounding::Sine(elevation);
  }
  const long long longitudes = 2LL * coefficient;
  for (long long i = 0; i < longitudes; ++i)
  {
    const double azimuth = (static_cast<double>(i) * sigma + halfStep) - XelPI;
    const double cosAzimuth = xelrma::detail::rounding::Cosine(azimuth),
                 sinAzimuth = xelrma::detail::rounding::Sine(azimuth);
    for (long long j = 0; j < coefficient; ++j)
    {
      // As XelMathVector::SetSphericalCoord with radius 1: (1 * cos e) * cos a, ..., 1 * sin e.
      const double horizontal = 1.0 * elevations[2 * j];
      const XelMathVector direction(horizontal * cosAzimuth, horizontal * sinAzimuth, 1.0 * elevations[2 * j + 1]);
      visit(i * coefficient + j, direction);
    }
  }
  return true;
}

// The truncated sector indices of an azimuth and an elevation, as AdaptiveSectorEntry describes.
// Both are monotonic in their angle (each step rounds monotonically), non-increasing for E < 0.
void SectorIndices(double azimuth, double elevation, int coefficient, long long& longitude, long long& latitude)
{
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
  longitude = static_cast<long long>(azimuth / sigma + static_cast<double>(coefficient));
  const int halfCoefficient = coefficient / 2;
  latitude = static_cast<long long>(static_cast<double>(halfCoefficient) + elevation / sigma);
  // azimuth pi and elevation pi/2 land one past the last cell: they belong to it.
  if (longitude >= 2LL * coefficient)
    longitude = 2LL * coefficient - 1;
  if (latitude >= coefficient)
    latitude = coefficient - 1LL;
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
  // The azimuth atan2(y, x) and the elevation atan2(z, sqrt(x*x + y*y)), as GetSphericalCoord
  // writes them, but correctly rounded: the C library's values decide the indices when both ends of
  // their intervals give the same index (the indices are monotonic in the angles), and the 128-bit
  // evaluation decides otherwise, when an angle lies next to a sector boundary.
  const double x = direction.GetX(), y = direction.GetY(), z = direction.GetZ();
  const double planar = std::sqrt(x * x + y * y);
  const xelrma::detail::rounding::LibraryArctangent azimuth = xelrma::detail::rounding::LibraryArctangentOf(y, x);
  const xelrma::detail::rounding::LibraryArctangent elevation = xelrma::detail::rounding::LibraryArctangentOf(z,
                                                                                                              planar);
  if (std::isnan(azimuth.value) || std::isnan(elevation.value))
    return -1;  // a NaN normal has no sector; the caller falls back to its own frame

  long long longitude = 0, latitude = 0, longitudeHigh = 0, latitudeHigh = 0;
  SectorIndices(azimuth.low, elevation.low, coefficient, longitude, latitude);
  SectorIndices(azimuth.high, elevation.high, coefficient, longitudeHigh, latitudeHigh);
  if (longitude != longitudeHigh || latitude != latitudeHigh)
  {
    long long unused = 0;
    if (longitude != longitudeHigh)
      SectorIndices(xelrma::detail::rounding::Arctangent(y, x), 0.0, coefficient, longitude, unused);
    if (latitude != latitudeHigh)
      SectorIndices(0.0, xelrma::detail::rounding::Arctangent(z, planar), coefficient, unused, latitude);
  }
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
  const bool built = ForEachSectorDirection(coefficient, [&](long long k, const XelMathVector& direction) {
    ComputeProjectionTransformation(direction, orientation, table[k]);
  });
  if (!built)
  {
    delete[] table;  // no memory for the angles: as a failed allocation of the table
    table = nullptr;
  }
}

void ComputeAdaptiveTransformations(int coefficient, const XelMath3x3Matrix& orientation, double*& coefficients)
{
  coefficients = AllocateSectorArray<double>(coefficient, 12);
  if (coefficient <= 0 || !coefficients)
    return;
  const bool built = ForEachSectorDirection(coefficient, [&](long long k, const XelMathVector& direction) {
    XelMathTransformation frame;
    ComputeProjectionTransformation(direction, orientation, frame);
    double entry[12];
    frame.GetCoef(entry, 12);
    for (int c = 0; c < 12; ++c)
      coefficients[12 * k + c] = entry[c];
  });
  if (!built)
  {
    delete[] coefficients;
    coefficients = nullptr;
  }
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
