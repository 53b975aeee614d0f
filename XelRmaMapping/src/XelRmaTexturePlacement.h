// The last step of every mapping: mirror, rotate, scale and offset a raw (s, t) pair and store the
// (s, t, 0) triple. Shared by the vertex-array path (with the mirror step) and the mesh path
// (without it). Private to the library.
#pragma once

struct XelRmaTexturePlacement
{
  unsigned char flipS;
  unsigned char flipT;
  float cosRotation;
  float sinRotation;
  float divisorS;  // the S scale, with a stored 0 counting as 1
  float divisorT;
  float offsetS;  // translation S - 0.5
  float offsetT;

  static float Divisor(float scale) { return scale == 0.0f ? 1.0f : scale; }

  // Rotation, divisors and offsets: s' = cos*s - sin*t and t' = sin*s + cos*t, each in double and
  // rounded to float; then s'/dS - offsetS and t'/dT - offsetT, each rounded once after the
  // subtraction. The third component is +0.
  void Place(float s, float t, float* out) const
  {
    const float rotatedS = static_cast<float>(double(cosRotation) * double(s) - double(sinRotation) * double(t));
    const float rotatedT = static_cast<float>(double(sinRotation) * double(s) + double(cosRotation) * double(t));
    out[0] = static_cast<float>(double(rotatedS) / double(divisorS) - double(offsetS));
    out[1] = static_cast<float>(double(rotatedT) / double(divisorT) - double(offsetT));
    out[2] = 0.0f;
  }

  // The full placement of the vertex-array path: the flips negate the pair first.
  void PlaceMirrored(float s, float t, float* out) const
  {
    if (flipS)
      s = -s;
    if (flipT)
      t = -t;
    Place(s, t, out);
  }
};
