// The geometric tolerance that intersection tests compare against.
#pragma once

#include "XelMathExport.h"

// A tolerance value together with a validity flag. The default tolerance is 1e-10: a relative
// measure, so that a line counts as parallel to a plane when the cosine of the angle between the
// line's direction and the plane's normal is at most 1e-10.
class XELMATH_API XelTolerance
{
public:
  explicit XelTolerance(double value = 1e-10) : _Value(value), _Valid(value >= 0.0) {}

  // The tolerance when it is valid; 0 when it was reported invalid (negative or NaN).
  double GetDefaultValue() const { return _Valid ? _Value : 0.0; }
  bool IsValid() const { return _Valid; }

private:
  double _Value;
  bool _Valid;
};

// The process-wide default tolerance, 1e-10. Never changes: safe to read from any thread.
XELMATH_API const XelTolerance& XelGetDefaultTolerance();
