// A small software rasterizer for the preview: edge functions over each triangle's bounding box,
// a depth buffer of 1/depth, attributes interpolated with weights divided by depth (perspective
// correct), rendered at twice the size and averaged down for smooth edges.

#include "XelMapPreview.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
struct Vec3
{
  double x, y, z;
};

Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator*(Vec3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// Scales to length 1. A zero vector, such as the cross product of a triangle with no area, comes
// back unchanged, because dividing by its length would fill it with NaN.
Vec3 Unit(Vec3 a)
{
  const double length = std::sqrt(Dot(a, a));
  return length > 0.0 ? a * (1.0 / length) : a;
}

bool Finite(double v) { return std::isfinite(v); }

// Bilinear, repeating; t grows upwards in the picture.
void Sample(const XelMapImage& texture, double s, double t, double rgb[3])
{
  // A coordinate that is NaN or infinite gives plain magenta. It has to leave here, since the
  // casts to an integer further down are undefined for such values.
  if (!Finite(s) || !Finite(t))
  {
    rgb[0] = 255.0, rgb[1] = 0.0, rgb[2] = 255.0;
    return;
  }
  // Dropping the whole part makes the texture repeat, and the half texel puts texel centres on
  // whole numbers. With 256 columns, s = 0.25, 1.25 and -0.75 all give u = 63.5, an equal mix of
  // columns 63 and 64.
  const double u = (s - std::floor(s)) * texture.width - 0.5;
  // Row 0 is the top of the picture while t grows upwards, so t is mirrored before it is wrapped.
  const double v = ((1.0 - t) - std::floor(1.0 - t)) * texture.height - 0.5;
  const double fu = std::floor(u), fv = std::floor(v);
  const double wu = u - fu, wv = v - fv;
  // At s = 0, u is -0.5 and its floor -1. The C++ remainder keeps that sign, so n is added and the
  // remainder taken again: -1 becomes column 255 of 256, and 256 becomes 0.
  const auto wrap = [](long long i, int n) { return static_cast<int>(((i % n) + n) % n); };
  const int x0 = wrap(static_cast<long long>(fu), texture.width), x1 = wrap(static_cast<long long>(fu) + 1, texture.width);
  const int y0 = wrap(static_cast<long long>(fv), texture.height), y1 = wrap(static_cast<long long>(fv) + 1, texture.height);
  for (int c = 0; c < 3; ++c)
    rgb[c] = (1 - wv) * ((1 - wu) * texture.At(x0, y0)[c] + wu * texture.At(x1, y0)[c]) +
             wv * ((1 - wu) * texture.At(x0, y1)[c] + wu * texture.At(x1, y1)[c]);
}

void Fill(XelMapImage& image, int x0, int x1, const unsigned char colour[3])
{
  for (int y = 0; y < image.height; ++y)
    for (int x = x0; x < x1; ++x)
      std::copy(colour, colour + 3, image.At(x, y));
}

// The mesh in perspective, into columns [0, panel) of `image`.
void RenderScene(const XelMapMesh& mesh, const std::vector<float>& st, const XelMapImage& texture, XelMapImage& image,
                 int panel)
{
  const int height = image.height;
  const std::size_t vertices = mesh.VertexCount();
  Vec3 low{INFINITY, INFINITY, INFINITY}, high{-INFINITY, -INFINITY, -INFINITY};
  for (std::size_t v = 0; v < vertices; ++v)
  {
    const Vec3 p{mesh.positions[3 * v], mesh.positions[3 * v + 1], mesh.positions[3 * v + 2]};
    // One infinite vertex would stretch the box without limit and push the camera away with it, so
    // such vertices have no say in the framing.
    if (!Finite(p.x) || !Finite(p.y) || !Finite(p.z))
      continue;
    low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
  }
  if (!(low.x <= high.x))
    return;  // nothing finite to show
  const Vec3 centre = (low + high) * 0.5;
  // The lower bound keeps the camera distance and the near limit above zero when all finite
  // vertices coincide.
  const double radius = std::max(std::sqrt(Dot(high - low, high - low)) * 0.5, 1e-30);
  const double halfFov = 0.3;  // radians
  const Vec3 forward = Unit(Vec3{-1.0, 1.7, -1.3});
  // The bounding sphere would just fit the view cone at radius / sin(0.3), about 3.38 radii. The
  // factor 0.85 moves the eye in to about 2.88 radii, so the sphere can reach past the panel's
  // border; what falls outside is cut by the pixel ranges below.
  const Vec3 eye = centre - forward * (radius / std::sin(halfFov) * 0.85);
  const Vec3 right = Unit(Cross(forward, Vec3{0.0, 0.0, 1.0}));
  // No Unit needed: right and forward are perpendicular and both have length 1.
  const Vec3 up = Cross(right, forward);
  // Pixels per unit of sideways offset over depth, chosen so that the half angle reaches half of
  // the panel's shorter side. For 640 pixels that is 320 / tan(0.3), about 1034.
  const double focal = 0.5 * std::min(panel, height) / std::tan(halfFov);
  const double near = radius * 1e-3;
  const Vec3 light = Unit(up * 0.8 - forward + right * 0.4);

  struct Projected
  {
    double x, y, depth;
  };
  std::vector<Projected> screen(vertices);
  for (std::size_t v = 0; v < vertices; ++v)
  {
    const Vec3 d = Vec3{mesh.positions[3 * v], mesh.positions[3 * v + 1], mesh.positions[3 * v + 2]} - eye;
    const double depth = Dot(d, forward);
    // The up term is subtracted because rows grow downwards. A vertex that is not finite ends up
    // with NaN here and is sorted out with its triangles below.
    screen[v] = {0.5 * panel + focal * Dot(d, right) / depth, 0.5 * height - focal * Dot(d, up) / depth, depth};
  }

  // 1/depth changes linearly across the screen, so the plain screen weights interpolate it
  // exactly. Larger means closer, and the initial 0 stands for infinitely far.
  std::vector<double> nearest(static_cast<std::size_t>(panel) * height, 0.0);  // 1/depth, 0 = nothing
  for (std::size_t t = 0; t < mesh.TriangleCount(); ++t)
  {
    const std::uint32_t* corner = &mesh.triangles[3 * t];
    const Projected& a = screen[corner[0]];
    const Projected& b = screen[corner[1]];
    const Projected& c = screen[corner[2]];
    bool usable = true;
    for (const Projected* p : {&a, &b, &c})
      usable = usable && Finite(p->x) && Finite(p->y) && p->depth > near;
    for (int k = 0; k < 3 && usable; ++k)
      usable = Finite(st[3 * corner[k]]) && Finite(st[3 * corner[k] + 1]);
    if (!usable)
      continue;
    // Twice the signed area. Either sign is accepted, so triangles seen from behind are drawn too;
    // zero is refused because the weights are divided by it.
    const double area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (area == 0.0)
      continue;
    // The box is cut to the panel. For a triangle wholly outside, the start lies beyond the end
    // and the loops do nothing.
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min({a.x, b.x, c.x}))));
    const int x1 = std::min(panel - 1, static_cast<int>(std::ceil(std::max({a.x, b.x, c.x}))));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min({a.y, b.y, c.y}))));
    const int y1 = std::min(height - 1, static_cast<int>(std::ceil(std::max({a.y, b.y, c.y}))));
    const Vec3 pa{mesh.positions[3 * corner[0]], mesh.positions[3 * corner[0] + 1], mesh.positions[3 * corner[0] + 2]};
    const Vec3 pb{mesh.positions[3 * corner[1]], mesh.positions[3 * corner[1] + 1], mesh.positions[3 * corner[1] + 2]};
    const Vec3 pc{mesh.positions[3 * corner[2]], mesh.positions[3 * corner[2] + 1], mesh.positions[3 * corner[2] + 2]};
    const Vec3 faceNormal = Unit(Cross(pb - pa, pc - pa));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
      {
        const double px = x + 0.5, py = y + 0.5;
        // Each weight is the signed area opposite its corner over the whole, so inside the
        // triangle it is positive for both windings. With a = (0, 0), b = (4, 0), c = (0, 4),
        // pixel (1, 1) has its centre at (1.5, 1.5) and the weights 0.25, 0.375 and 0.375.
        double w0 = ((b.x - px) * (c.y - py) - (b.y - py) * (c.x - px)) / area;
        double w1 = ((c.x - px) * (a.y - py) - (c.y - py) * (a.x - px)) / area;
        double w2 = 1.0 - w0 - w1;
        if (w0 < 0.0 || w1 < 0.0 || w2 < 0.0)
          continue;
        const double inverse = w0 / a.depth + w1 / b.depth + w2 / c.depth;
        double& stored = nearest[static_cast<std::size_t>(y) * panel + x];
        // At equal depth the triangle drawn first stays, which settles the pixels that two
        // neighbours both cover along a shared edge.
        if (inverse <= stored)
          continue;
        stored = inverse;
        // Perspective-correct weights: screen weights divided by depth, renormalized.
        w0 = w0 / a.depth / inverse;
        // With screen weights of one half each at depths 1 and 3, inverse is 2/3 and the weights
        // become 0.75 and 0.25: the nearer corner counts for more.
        w1 = w1 / b.depth / inverse;
        w2 = w2 / c.depth / inverse;
        const double s = w0 * st[3 * corner[0]] + w1 * st[3 * corner[1]] + w2 * st[3 * corner[2]];
        const double tt = w0 * st[3 * corner[0] + 1] + w1 * st[3 * corner[1] + 1] + w2 * st[3 * corner[2] + 1];
        Vec3 normal{0.0, 0.0, 0.0};
        for (int k = 0; k < 3; ++k)
        {
          const float* n = &mesh.normals[3 * corner[k]];
          const double w = k == 0 ? w0 : (k == 1 ? w1 : w2);
          normal = normal + Vec3{n[0], n[1], n[2]} * w;
        }
        // Corner normals can be zero or cancel each other out; the triangle's own normal then
        // takes over.
        normal = Dot(normal, normal) > 1e-12 ? Unit(normal) : faceNormal;
        // The absolute value lights both sides of a face alike. The result runs from 0.3 facing
        // across the light to 1.0 along it.
        const double shade = 0.3 + 0.7 * std::fabs(Dot(normal, light));
        double rgb[3];
        Sample(texture, s, tt, rgb);
        unsigned char* pixel = image.At(x, y);
        for (int k = 0; k < 3; ++k)
          pixel[k] = static_cast<unsigned char>(std::clamp(rgb[k] * shade, 0.0, 255.0));
      }
  }
}

void Blend(unsigned char* pixel, const unsigned char colour[3], double alpha)
{
  for (int k = 0; k < 3; ++k)
    pixel[k] = static_cast<unsigned char>(std::lround(pixel[k] * (1.0 - alpha) + colour[k] * alpha));
}

// Triangles in (s, t) space over the texture, into columns [left, image.width).
void RenderPlane(const XelMapMesh& mesh, const std::vector<float>& st, const XelMapImage& texture, XelMapImage& image,
                 int left)
{
  const int width = image.width - left, height = image.height;
  double s0 = INFINITY, s1 = -INFINITY, t0 = INFINITY, t1 = -INFINITY;
  // Goes through the triangles' corners and not the vertex list, so a vertex no triangle uses does
  // not widen the range.
  for (const std::uint32_t v : mesh.triangles)
  {
    const double s = st[3 * v], t = st[3 * v + 1];
    if (!Finite(s) || !Finite(t))
      continue;
    s0 = std::min(s0, s), s1 = std::max(s1, s), t0 = std::min(t0, t), t1 = std::max(t1, t);
  }
  if (!(s0 <= s1))
    return;
  const double margin = std::max(2.0, 0.04 * std::min(width, height));
  // Keeps the divisions below away from zero when all corners share one s or one t.
  const double spanS = std::max(s1 - s0, 1e-30), spanT = std::max(t1 - t0, 1e-30);
  // One scale for both axes, so that the layout keeps its proportions; the tighter direction
  // decides.
  const double scale = std::min((width - 2 * margin) / spanS, (height - 2 * margin) / spanT);
  // The pixel position of (s0, t0), with the range centred in the panel. For a 640 x 640 panel at
  // left = 640 and a range of [0, 1] on both axes, margin is 25.6, scale 588.8, ox 665.6 and oy
  // 614.4.
  const double ox = left + 0.5 * width - 0.5 * spanS * scale, oy = 0.5 * height + 0.5 * spanT * scale;
  const auto toX = [&](double s) { return ox + (s - s0) * scale; };
  const auto toY = [&](double t) { return oy - (t - t0) * scale; };

  // The texture over the range, dimmed, so that the edges stand out.
  const int bx0 = std::max(left, static_cast<int>(std::floor(toX(s0)))), bx1 = std::min(image.width - 1, static_cast<int>(std::ceil(toX(s1))));
  const int by0 = std::max(0, static_cast<int>(std::floor(toY(t1)))), by1 = std::min(height - 1, static_cast<int>(std::ceil(toY(t0))));
  for (int y = by0; y <= by1; ++y)
    for (int x = bx0; x <= bx1; ++x)
    {
      double rgb[3];
      // Undoes toX and toY at the pixel's centre.
      Sample(texture, s0 + (x + 0.5 - ox) / scale, t0 + (oy - (y + 0.5)) / scale, rgb);
      for (int k = 0; k < 3; ++k)
        image.At(x, y)[k] = static_cast<unsigned char>(rgb[k] * 0.55);
    }

  // Edges drawn over each other add up: their opacity falls as their total length grows past the
  // panel's area, so that a dense layout still shows the texture under it.
  double inked = 0.0;
  // An edge shared by two triangles is counted twice, just as it is drawn twice below.
  for (std::size_t t = 0; t < mesh.TriangleCount(); ++t)
    for (int k = 0; k < 3; ++k)
    {
      const std::uint32_t a = mesh.triangles[3 * t + k], b = mesh.triangles[3 * t + (k + 1) % 3];
      const double length = std::hypot(st[3 * a] - st[3 * b], st[3 * a + 1] - st[3 * b + 1]) * scale;
      if (Finite(length))
        inked += std::max(length, 1.0);
    }
  const unsigned char edge[3] = {255, 236, 120};
  // On a 640 x 640 panel, a million pixels of edges give 204800 / 1000000, about 0.2. A sparse
  // layout is held at 0.6 and a very dense one at 0.08, so edges never vanish.
  const double alpha = std::clamp(0.5 * width * height / std::max(inked, 1.0), 0.08, 0.6);
  const auto line = [&](double xa, double ya, double xb, double yb) {
    // One step per pixel of the longer direction leaves no gaps.
    const double steps = std::ceil(std::max(std::fabs(xb - xa), std::fabs(yb - ya)));
    // Written as a negation so that NaN is refused as well, before the cast to int.
    if (!(steps < 1e5))
      return;
    for (int k = 0; k <= static_cast<int>(steps); ++k)
    {
      const double f = steps > 0 ? k / steps : 0.0;
      const int x = static_cast<int>(std::floor(xa + (xb - xa) * f)), y = static_cast<int>(std::floor(ya + (yb - ya) * f));
      // The test against left keeps edges out of the scene's half.
      if (x >= left && x < image.width && y >= 0 && y < height)
        Blend(image.At(x, y), edge, alpha);
    }
  };
  for (std::size_t t = 0; t < mesh.TriangleCount(); ++t)
  {
    const std::uint32_t* corner = &mesh.triangles[3 * t];
    double xs[3], ys[3];
    bool usable = true;
    for (int k = 0; k < 3; ++k)
    {
      xs[k] = toX(st[3 * corner[k]]);
      ys[k] = toY(st[3 * corner[k] + 1]);
      usable = usable && Finite(xs[k]) && Finite(ys[k]);
    }
    if (!usable)
      continue;
    for (int k = 0; k < 3; ++k)
      line(xs[k], ys[k], xs[(k + 1) % 3], ys[(k + 1) % 3]);
  }
}
}  // namespace

XelMapImage MakeCheckerTexture()
{
  XelMapImage texture{256, 256, std::vector<unsigned char>(256 * 256 * 3)};
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
    {
      // Squares of 32 texels, with a light one at the top left: x = 40, y = 0 gives 1 + 0, which
      // is odd and therefore dark.
      const bool dark = ((x / 32) + (y / 32)) % 2 == 1;
      unsigned char* p = texture.At(x, y);
      p[0] = dark ? 40 : 235, p[1] = dark ? 90 : 235, p[2] = dark ? 160 : 225;
    }
  return texture;
}

XelMapImage MakeUVGridTexture()
{
  XelMapImage texture{256, 256, std::vector<unsigned char>(256 * 256 * 3)};
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
    {
      unsigned char* p = texture.At(x, y);
      // Texels 31 and 32 both count, so the inner lines are two texels wide and centred on the
      // boundary between cells.
      const bool lineX = x % 32 == 0 || x % 32 == 31, lineY = y % 32 == 0 || y % 32 == 31;
      const bool border = x < 3 || x > 252 || y < 3 || y > 252;
      if (border)
        p[0] = 20, p[1] = 20, p[2] = 20;
      else if (lineX || lineY)
        p[0] = 250, p[1] = 250, p[2] = 250;
      else
        p[0] = static_cast<unsigned char>(60 + x * 3 / 4), p[1] = static_cast<unsigned char>(60 + (255 - y) * 3 / 4),
        p[2] = 110;
    }
  return texture;
}

XelMapImage RenderPreview(const XelMapMesh& mesh, const std::vector<float>& textureCoords, const XelMapImage& texture,
                          int width, int height)
{
  // Twice the size, averaged down: smooth edges without a second rasterizer.
  XelMapImage big{2 * width, 2 * height, std::vector<unsigned char>(12 * static_cast<std::size_t>(width) * height)};
  // An even number of columns, so that each 2 x 2 block averaged below lies within one panel. At
  // width 5 the left panel gets 2 final columns and the right one 3.
  const int panel = 2 * (width / 2);
  // The backgrounds go first, since the two renderers touch just the pixels they cover.
  Fill(big, 0, panel, kXelMapSceneBackground);
  Fill(big, panel, big.width, kXelMapPlaneBackground);
  RenderScene(mesh, textureCoords, texture, big, panel);
  RenderPlane(mesh, textureCoords, texture, big, panel);

  XelMapImage image{width, height, std::vector<unsigned char>(3 * static_cast<std::size_t>(width) * height)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < 3; ++k)
      {
        // Adding 2 before the division rounds to nearest: 10, 10, 11 and 11 sum to 42 and give 11.
        // The largest sum, 1020, gives 255 and still fits a byte.
        const int sum = big.At(2 * x, 2 * y)[k] + big.At(2 * x + 1, 2 * y)[k] + big.At(2 * x, 2 * y + 1)[k] +
                        big.At(2 * x + 1, 2 * y + 1)[k];
        image.At(x, y)[k] = static_cast<unsigned char>((sum + 2) / 4);
      }
  return image;
}
