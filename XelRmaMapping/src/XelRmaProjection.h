// Helpers shared by the projections of the vertex-array path (types 4 and 5) and of the mesh path:
// the size factor, the frame of a direction under the operator's mapping transformation, and the
// sector lookup of the adaptive table. Private to the library.
#pragma once

#include "XelMathTransformation.h"
#include "XelMathVector.h"

// k = 1/size rounded to float; 1 when size is 0 of either sign (NaN gives NaN, infinity 0).
float ProjectionSizeFactor(float size);

// The number of entries of a sector table for coefficient E, 2*E*E (0 for E = 0).
long long AdaptiveTableLength(int coefficient);

// A new array of AdaptiveTableLength(E) identity transformations, or null when its size cannot be
// represented or the allocation fails. Released with delete[].
XelMathTransformation* AllocateAdaptiveTable(int coefficient);

// The scaling by k about the origin.
XelMathTransformation ProjectionScaling(float sizeFactor);

// The projection frame of `direction` oriented by the linear part of `mappingTransfo`: a default
// transformation filled by ComputeProjectionTransformation.
XelMathTransformation ProjectionFrameAlong(const XelMathVector& direction, const XelMathTransformation& mappingTransfo);

// The table entry i*E + j that the sector lookup gives `direction` for coefficient E (not 0):
// truncated longitude and latitude indices, bounded above by 2E - 1 and E - 1. -1 when the
// direction's azimuth or elevation is NaN: no entry can be chosen from it.
long long AdaptiveSectorEntry(const XelMathVector& direction, int coefficient);
