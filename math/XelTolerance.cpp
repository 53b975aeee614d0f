/*
 * Hands out one shared tolerance, built on the first call.
 */
#include "XelTolerance.h"

const XelTolerance& XelGetDefaultTolerance()
{
  static const XelTolerance defaultTolerance(1e-10);
  return defaultTolerance;
}
