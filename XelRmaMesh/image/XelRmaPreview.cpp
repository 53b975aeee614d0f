// A small software rasterizer for the preview: edge functions over each triangle's bounding box,
// a depth buffer of 1/depth, attributes interpolated with weights divided by depth (perspective
// correct), rendered at twice the size and averaged down for smooth edges. The texture is sampled
// trilinearly from a box-filtered mip-map, the level chosen from how far (s, t) moves between
// neighbouring pixels, so that a dense mesh far away shows the texture's average, not moiré.

#include "XelRmaPreview.h"

#include "XelRmaMesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace xelrma
{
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
Vec3 Unit(Vec3 a)
{
  const double length = std::sqrt(Dot(a, a));
  return length > 0.0 ? a * (1.0 / length) : a;
}
Vec3 Point(const float* p) { return {p[0], p[1], p[2]}; }
bool Finite(double v) { return std::isfinite(v); }
// Whether `st` is the mesh's use-normal marker pair, bit for bit.
bool IsMarker(const PreviewMesh& mesh, const float* st)
{
  return mesh.marker != nullptr && std::memcmp(st, mesh.marker, 2 * sizeof(float)) == 0;
}

// The texture and its halvings down to one texel, each level the 2 x 2 average of the one above.
class MipMap
{
public:
  explicit MipMap(const Image& texture)
  {
    _Levels.push_back(texture);
    while (_Levels.back().width > 1 || _Levels.back().height > 1)
    {
      const Image& above = _Levels.back();
      Image level{std::max(1, above.width / 2), std::max(1, above.height / 2), {}};
      level.rgb.resize(3 * static_cast<std::size_t>(level.width) * level.height);
      for (int y = 0; y < level.height; ++y)
        for (int x = 0; x < level.width; ++x)
        {
          const int x0 = std::min(2 * x, above.width - 1), x1 = std::min(2 * x + 1, above.width - 1);
          const int y0 = std::min(2 * y, above.height - 1), y1 = std::min(2 * y + 1, above.height - 1);
          for (int c = 0; c < 3; ++c)
            level.At(x, y)[c] = static_cast<unsigned char>(
              (above.At(x0, y0)[c] + above.At(x1, y0)[c] + above.At(x0, y1)[c] + above.At(x1, y1)[c] + 2) / 4);
        }
      _Levels.push_back(std::move(level));
    }
  }

  // The colour at (s, t), repeating, t growing upwards in the texture; `footprint` is the distance
  // in (s, t) between neighbouring pixels.
  void Sample(double s, double t, double footprint, double rgb[3]) const
  {
    if (!Finite(s) || !Finite(t))
    {
      rgb[0] = 255.0, rgb[1] = 0.0, rgb[2] = 255.0;
      return;
    }
    const double texels = footprint * std::max(_Levels[0].width, _Levels[0].height);
    const double level = Finite(texels) && texels > 1.0 ? std::min(std::log2(texels), double(_Levels.size() - 1)) : 0.0;
    const int lower = static_cast<int>(std::floor(level));
    const int upper = std::min(lower + 1, static_cast<int>(_Levels.size()) - 1);
    const double w = level - lower;
    double a[3], b[3];
    Bilinear(_Levels[lower], s, t, a);
    Bilinear(_Levels[upper], s, t, b);
    for (int c = 0; c < 3; ++c)
      rgb[c] = a[c] * (1.0 - w) + b[c] * w;
  }

private:
  static void Bilinear(const Image& texture, double s, double t, double rgb[3])
  {
    const double u = (s - std::floor(s)) * texture.width - 0.5;
    const double v = ((1.0 - t) - std::floor(1.0 - t)) * texture.height - 0.5;
    const double fu = std::floor(u), fv = std::floor(v);
    const double wu = u - fu, wv = v - fv;
    const auto wrap = [](long long i, int n) { return static_cast<int>(((i % n) + n) % n); };
    const long long iu = static_cast<long long>(fu), iv = static_cast<long long>(fv);
    const int x0 = wrap(iu, texture.width), x1 = wrap(iu + 1, texture.width);
    const int y0 = wrap(iv, texture.height), y1 = wrap(iv + 1, texture.height);
    for (int c = 0; c < 3; ++c)
      rgb[c] = (1 - wv) * ((1 - wu) * texture.At(x0, y0)[c] + wu * texture.At(x1, y0)[c]) +
               wv * ((1 - wu) * texture.At(x0, y1)[c] + wu * texture.At(x1, y1)[c]);
  }

  std::vector<Image> _Levels;
};

// Whether a mesh's own texture can be sampled: at least one texel, its bytes all there.
bool UsableTexture(const Image* texture)
{
  return texture != nullptr && texture->width > 0 && texture->height > 0 &&
         texture->rgb.size() == 3 * static_cast<std::size_t>(texture->width) * texture->height;
}

void Fill(Image& image, int x0, int x1, const unsigned char colour[3])
{
  for (int y = 0; y < image.height; ++y)
    for (int x = x0; x < x1; ++x)
      std::copy(colour, colour + 3, image.At(x, y));
}

// A mesh's seam edges (each seam once per triangle that names it) and the counts that tell
// whether they help the picture.
struct MeshSeams
{
  std::vector<std::array<std::uint32_t, 2>> edges;
  std::size_t seamEdges = 0;    // shared edges whose triangles give them different (s, t)
  std::size_t sharedEdges = 0;  // edges that two triangles share in the source mesh
};

MeshSeams SeamEdges(const PreviewMesh& mesh)
{
  // Without the source map, vertices at the same place are one source vertex: a mesh as a file
  // stores it splits its vertices wherever an attribute changes.
  std::vector<std::uint32_t> welded;
  const std::uint32_t* source = mesh.sourceVertex;
  if (source == nullptr)
  {
    std::vector<float> places(mesh.positions, mesh.positions + 3 * mesh.vertexCount);
    for (float& value : places)
      value += 0.0f;  // -0 and +0 are the same place
    welded = WeldVertices(places.data(), mesh.vertexCount).remap;
    source = welded.data();
  }
  const SharedEdges shared = FindSharedEdges(mesh.triangles, mesh.triangleCount, source);
  MeshSeams out;
  out.sharedEdges = shared.sharedEdges;
  // The pairings of one edge follow each other: its first triangle's ends are drawn with the first
  // of them that is a seam, then each later triangle's.
  const std::uint32_t* last = nullptr;
  for (std::size_t k = 0; k < shared.split.size(); k += 4)
  {
    const std::uint32_t* edge = &shared.split[k];
    if (!IsSeamEdge(edge, mesh.textureCoords))
      continue;
    if (last == nullptr || last[0] != edge[0] || last[1] != edge[1])
    {
      out.edges.push_back({edge[0], edge[1]});
      ++out.seamEdges;
    }
    out.edges.push_back({edge[2], edge[3]});
    last = edge;
  }
  return out;
}

// The seams to draw of each mesh, as `mode` says; counts in `report` the meshes left out.
std::vector<std::vector<std::array<std::uint32_t, 2>>> SeamsToDraw(const std::vector<PreviewMesh>& meshes,
                                                                   PreviewSeams mode, PreviewReport& report)
{
  std::vector<std::vector<std::array<std::uint32_t, 2>>> drawn(meshes.size());
  if (mode == PreviewSeams::Off)
    return drawn;
  for (std::size_t m = 0; m < meshes.size(); ++m)
  {
    MeshSeams seams = SeamEdges(meshes[m]);
    if (seams.seamEdges == 0)
      continue;  // nothing to draw, nothing left out
    if (mode == PreviewSeams::On || SeamsHelp(seams.seamEdges, seams.sharedEdges))
      drawn[m] = std::move(seams.edges);
    else
      ++report.meshesWithSeamsLeftOut;
  }
  return drawn;
}

// The meshes in perspective, into columns [0, panel) of `image`.
using Seams = std::vector<std::vector<std::array<std::uint32_t, 2>>>;

void RenderScene(const std::vector<PreviewMesh>& meshes, const Seams& seams, const std::vector<const MipMap*>& textures,
                 Image& image, int panel, const std::array<double, 3>& upAxis)
{
  const int height = image.height;
  Vec3 low{INFINITY, INFINITY, INFINITY}, high{-INFINITY, -INFINITY, -INFINITY};
  for (const PreviewMesh& mesh : meshes)
    for (std::size_t v = 0; v < mesh.vertexCount; ++v)
    {
      const Vec3 p = Point(mesh.positions + 3 * v);
      if (!Finite(p.x) || !Finite(p.y) || !Finite(p.z))
        continue;
      low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
      high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
    }
  if (!(low.x <= high.x))
    return;  // nothing finite to show
  const Vec3 centre = (low + high) * 0.5;
  // Half the box's diagonal: a sphere around the centre that holds every vertex.
  const double radius = std::max(std::sqrt(Dot(high - low, high - low)) * 0.5, 1e-30);

  // The up axis and two directions across it: the axis least along `up`, made perpendicular.
  Vec3 up = Unit(Vec3{upAxis[0], upAxis[1], upAxis[2]});
  if (Dot(up, up) == 0.0)
    up = {0.0, 0.0, 1.0};
  const double along[3] = {std::fabs(up.x), std::fabs(up.y), std::fabs(up.z)};
  const int least = static_cast<int>(std::min_element(along, along + 3) - along);
  const Vec3 axis{least == 0 ? 1.0 : 0.0, least == 1 ? 1.0 : 0.0, least == 2 ? 1.0 : 0.0};
  const Vec3 across = Unit(axis - up * Dot(axis, up));
  const Vec3 depthwise = Cross(up, across);
  // Seen from above and in front, a little from the side.
  const Vec3 forward = Unit(across * -1.0 + depthwise * 1.7 - up * 1.3);
  const Vec3 right = Unit(Cross(forward, up));
  const Vec3 cameraUp = Cross(right, forward);
  // The half angle of the panel's narrower side; the sphere seen under it touches that side's
  // edges, with 4 % to spare.
  const double halfFov = 0.3;
  const double distance = 1.04 * radius / std::sin(halfFov);
  const Vec3 eye = centre - forward * distance;
  const double focal = 0.5 * std::min(panel, height) / std::tan(halfFov);
  const Vec3 light = Unit(cameraUp * 0.8 - forward + right * 0.4);

  struct Projected
  {
    double x, y, depth;
  };
  std::vector<double> nearest(static_cast<std::size_t>(panel) * height, 0.0);  // 1/depth, 0 = nothing
  std::vector<Projected> screen;
  for (std::size_t m = 0; m < meshes.size(); ++m)
  {
    const PreviewMesh& mesh = meshes[m];
    const MipMap& texture = *textures[m];
    screen.resize(mesh.vertexCount);
    for (std::size_t v = 0; v < mesh.vertexCount; ++v)
    {
      const Vec3 d = Point(mesh.positions + 3 * v) - eye;
      const double depth = Dot(d, forward);
      screen[v] = {0.5 * panel + focal * Dot(d, right) / depth, 0.5 * height - focal * Dot(d, cameraUp) / depth, depth};
    }
    for (std::size_t t = 0; t < mesh.triangleCount; ++t)
    {
      const std::uint32_t* corner = mesh.triangles + 3 * t;
      const Projected& a = screen[corner[0]];
      const Projected& b = screen[corner[1]];
      const Projected& c = screen[corner[2]];
      bool usable = true;
      for (const Projected* p : {&a, &b, &c})
        usable = usable && Finite(p->x) && Finite(p->y) && p->depth > 0.0;
      const float* st[3] = {mesh.textureCoords + 2 * corner[0], mesh.textureCoords + 2 * corner[1],
                            mesh.textureCoords + 2 * corner[2]};
      for (int k = 0; k < 3 && usable; ++k)
        usable = Finite(st[k][0]) && Finite(st[k][1]);
      if (!usable)
        continue;
      const double area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
      if (!(std::fabs(area) > 1e-12))
        continue;
      const int x0 = std::max(0, static_cast<int>(std::floor(std::min({a.x, b.x, c.x}))));
      const int x1 = std::min(panel - 1, static_cast<int>(std::ceil(std::max({a.x, b.x, c.x}))));
      const int y0 = std::max(0, static_cast<int>(std::floor(std::min({a.y, b.y, c.y}))));
      const int y1 = std::min(height - 1, static_cast<int>(std::ceil(std::max({a.y, b.y, c.y}))));
      const Vec3 pa = Point(mesh.positions + 3 * corner[0]), pb = Point(mesh.positions + 3 * corner[1]),
                 pc = Point(mesh.positions + 3 * corner[2]);
      const Vec3 faceNormal = Unit(Cross(pb - pa, pc - pa));
      // (s, t) at a screen point, perspective-correct; also gives 1/depth there.
      const auto at = [&](double px, double py, double& s, double& tt, double& inverse) {
        double w0 = ((b.x - px) * (c.y - py) - (b.y - py) * (c.x - px)) / area;
        double w1 = ((c.x - px) * (a.y - py) - (c.y - py) * (a.x - px)) / area;
        double w2 = 1.0 - w0 - w1;
        inverse = w0 / a.depth + w1 / b.depth + w2 / c.depth;
        w0 = w0 / a.depth / inverse, w1 = w1 / b.depth / inverse, w2 = w2 / c.depth / inverse;
        s = w0 * st[0][0] + w1 * st[1][0] + w2 * st[2][0];
        tt = w0 * st[0][1] + w1 * st[1][1] + w2 * st[2][1];
        return std::array<double, 3>{w0, w1, w2};
      };
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
        {
          const double px = x + 0.5, py = y + 0.5;
          const double e0 = ((b.x - px) * (c.y - py) - (b.y - py) * (c.x - px)) / area;
          const double e1 = ((c.x - px) * (a.y - py) - (c.y - py) * (a.x - px)) / area;
          if (e0 < 0.0 || e1 < 0.0 || 1.0 - e0 - e1 < 0.0)
            continue;
          double s, tt, inverse;
          const std::array<double, 3> w = at(px, py, s, tt, inverse);
          double& stored = nearest[static_cast<std::size_t>(y) * panel + x];
          if (inverse <= stored)
            continue;
          stored = inverse;
          // The pixel's footprint: how far (s, t) moves to the next pixel right and down.
          double sx, tx, sy, ty, unused;
          at(px + 1.0, py, sx, tx, unused);
          at(px, py + 1.0, sy, ty, unused);
          const double footprint = std::max(std::hypot(sx - s, tx - tt), std::hypot(sy - s, ty - tt));
          Vec3 normal{0.0, 0.0, 0.0};
          if (mesh.normals != nullptr)
            for (int k = 0; k < 3; ++k)
              normal = normal + Point(mesh.normals + 3 * corner[k]) * w[k];
          normal = Dot(normal, normal) > 1e-12 ? Unit(normal) : faceNormal;
          const double shade = 0.3 + 0.7 * std::fabs(Dot(normal, light));
          double rgb[3];
          texture.Sample(s, tt, footprint, rgb);
          unsigned char* pixel = image.At(x, y);
          for (int k = 0; k < 3; ++k)
            pixel[k] = static_cast<unsigned char>(std::clamp(rgb[k] * shade, 0.0, 255.0));
        }
    }
  }

  // The seams over the surface where it does not hide them: 1/depth is affine along the screen, so
  // the edge's own 1/depth is compared with the depth buffer, with room for the surface's rounding.
  // Their opacity falls as their length on the screen grows past a twenty-fifth of the panel's area, so
  // that a model cut into many parts still shows its texture.
  const auto project = [&](const PreviewMesh& mesh, std::uint32_t v) {
    const Vec3 d = Point(mesh.positions + 3 * v) - eye;
    const double depth = Dot(d, forward);
    return Projected{0.5 * panel + focal * Dot(d, right) / depth, 0.5 * height - focal * Dot(d, cameraUp) / depth,
                     depth};
  };
  double inked = 0.0;
  for (std::size_t m = 0; m < meshes.size(); ++m)
    for (const auto& seam : seams[m])
    {
      const Projected a = project(meshes[m], seam[0]), b = project(meshes[m], seam[1]);
      const double length = std::hypot(b.x - a.x, b.y - a.y);
      if (Finite(length))
        inked += 2.0 * std::max(length, 1.0);
    }
  const double opacity = std::clamp(0.04 * panel * height / std::max(inked, 1.0), 0.12, 0.8);
  for (std::size_t m = 0; m < meshes.size(); ++m)
    for (const auto& seam : seams[m])
    {
      const Projected a = project(meshes[m], seam[0]), b = project(meshes[m], seam[1]);
      const double steps = std::ceil(std::max(std::fabs(b.x - a.x), std::fabs(b.y - a.y)));
      if (!(a.depth > 0.0) || !(b.depth > 0.0) || !(steps < 1e5))
        continue;
      for (int k = 0; k <= static_cast<int>(steps); ++k)
      {
        const double f = steps > 0 ? k / steps : 0.0;
        const int x0 = static_cast<int>(std::floor(a.x + (b.x - a.x) * f));
        const int y0 = static_cast<int>(std::floor(a.y + (b.y - a.y) * f));
        const double inverse = (1.0 - f) / a.depth + f / b.depth;
        // Two pixels wide at twice the size: one pixel in the picture.
        for (int y = y0; y <= y0 + 1; ++y)
          for (int x = x0; x <= x0 + 1; ++x)
            if (x >= 0 && x < panel && y >= 0 && y < height &&
                inverse * 1.002 >= nearest[static_cast<std::size_t>(y) * panel + x])
              for (int c = 0; c < 3; ++c)
              {
                unsigned char* pixel = image.At(x, y);
                pixel[c] = static_cast<unsigned char>(
                  std::lround(pixel[c] * (1.0 - opacity) + kPreviewSeam[c] * opacity));
              }
      }
    }
}

void Blend(unsigned char* pixel, const unsigned char colour[3], double alpha)
{
  for (int k = 0; k < 3; ++k)
    pixel[k] = static_cast<unsigned char>(std::lround(pixel[k] * (1.0 - alpha) + colour[k] * alpha));
}

// Digits, point and minus sign, 3 x 5 pixels, a row per entry (bit 2 the left pixel).
const unsigned char kGlyphs[12][5] = {{7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7},
                                      {5, 5, 7, 1, 1}, {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1},
                                      {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}, {0, 0, 0, 0, 2}, {0, 0, 7, 0, 0}};

// Draws `text` with its top left at (x, y), each font pixel `size` pixels wide.
void Label(Image& image, int left, const std::string& text, int x, int y, int size, const unsigned char colour[3])
{
  for (const char ch : text)
  {
    const int glyph = ch == '.' ? 10 : (ch == '-' ? 11 : (ch >= '0' && ch <= '9' ? ch - '0' : -1));
    if (glyph >= 0)
      for (int row = 0; row < 5; ++row)
        for (int column = 0; column < 3; ++column)
          if (kGlyphs[glyph][row] & (4 >> column))
            for (int dy = 0; dy < size; ++dy)
              for (int dx = 0; dx < size; ++dx)
              {
                const int px = x + column * size + dx, py = y + row * size + dy;
                if (px >= left && px < image.width && py >= 0 && py < image.height)
                  std::copy(colour, colour + 3, image.At(px, py));
              }
    x += 4 * size;
  }
}

std::string TickText(double value, double step)
{
  char text[32];
  const int decimals = step >= 1.0 ? 0 : std::min(6, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
  std::snprintf(text, sizeof text, "%.*f", decimals, std::fabs(value) < step * 1e-6 ? 0.0 : value);
  return text;
}

// A tick spacing of 1, 2 or 5 times a power of ten giving about five ticks over `span`.
double TickStep(double span)
{
  const double raw = span / 5.0;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double k : {1.0, 2.0, 5.0, 10.0})
    if (k * power >= raw)
      return k * power;
  return 10.0 * power;
}

// The triangles in (s, t) space over the texture, into columns [left, image.width).
void RenderPlane(const std::vector<PreviewMesh>& meshes, const Seams& seams, const MipMap& texture, Image& image,
                 int left)
{
  const int width = image.width - left, height = image.height;
  // The range: the [0, 1] square and every finite coordinate but the markers.
  double s0 = 0.0, s1 = 1.0, t0 = 0.0, t1 = 1.0;
  for (const PreviewMesh& mesh : meshes)
    for (std::size_t k = 0; k < 3 * mesh.triangleCount; ++k)
    {
      const float* st = mesh.textureCoords + 2 * mesh.triangles[k];
      if (!Finite(st[0]) || !Finite(st[1]) || IsMarker(mesh, st))
        continue;
      s0 = std::min<double>(s0, st[0]), s1 = std::max<double>(s1, st[0]);
      t0 = std::min<double>(t0, st[1]), t1 = std::max<double>(t1, st[1]);
    }
  const int font = std::max(1, std::min(width, height) / 160);
  const double margin = std::max(4.0, 0.04 * std::min(width, height));
  const double labelRoom = 4.0 * font * 7 + 2 * font;  // up to 7 characters left of the square
  const double spanS = std::max(s1 - s0, 1e-30), spanT = std::max(t1 - t0, 1e-30);
  const double scale = std::min((width - 2 * margin - labelRoom) / spanS, (height - 2 * margin - 7.0 * font) / spanT);
  const double ox = left + labelRoom + 0.5 * (width - labelRoom) - 0.5 * spanS * scale;
  const double oy = 0.5 * (height - 7.0 * font) + 0.5 * spanT * scale;
  const auto toX = [&](double s) { return ox + (s - s0) * scale; };
  const auto toY = [&](double t) { return oy - (t - t0) * scale; };

  // The texture over the range, dimmed, so that the edges stand out.
  const int bx0 = std::max(left, static_cast<int>(std::floor(toX(s0))));
  const int bx1 = std::min(image.width - 1, static_cast<int>(std::ceil(toX(s1))));
  const int by0 = std::max(0, static_cast<int>(std::floor(toY(t1))));
  const int by1 = std::min(height - 1, static_cast<int>(std::ceil(toY(t0))));
  for (int y = by0; y <= by1; ++y)
    for (int x = bx0; x <= bx1; ++x)
    {
      double rgb[3];
      texture.Sample(s0 + (x + 0.5 - ox) / scale, t0 + (oy - (y + 0.5)) / scale, 1.0 / scale, rgb);
      for (int k = 0; k < 3; ++k)
        image.At(x, y)[k] = static_cast<unsigned char>(rgb[k] * 0.55);
    }

  const auto line = [&](double xa, double ya, double xb, double yb, const unsigned char colour[3], double alpha) {
    const double steps = std::ceil(std::max(std::fabs(xb - xa), std::fabs(yb - ya)));
    if (!(steps < 1e5))
      return;
    for (int k = 0; k <= static_cast<int>(steps); ++k)
    {
      const double f = steps > 0 ? k / steps : 0.0;
      const int x = static_cast<int>(std::floor(xa + (xb - xa) * f)),
                y = static_cast<int>(std::floor(ya + (yb - ya) * f));
      if (x >= left && x < image.width && y >= 0 && y < height)
        Blend(image.At(x, y), colour, alpha);
    }
  };
  const auto usable = [&](const PreviewMesh& mesh, std::uint32_t v) {
    const float* st = mesh.textureCoords + 2 * v;
    return Finite(st[0]) && Finite(st[1]) && !IsMarker(mesh, st);
  };

  // Edges drawn over each other add up: their opacity falls as their total length grows past the
  // panel's area, so that a dense layout still shows the texture under it.
  double inked = 0.0;
  for (const PreviewMesh& mesh : meshes)
    for (std::size_t k = 0; k < 3 * mesh.triangleCount; ++k)
    {
      const std::uint32_t a = mesh.triangles[k], b = mesh.triangles[k % 3 == 2 ? k - 2 : k + 1];
      const float* p = mesh.textureCoords + 2 * a;
      const float* q = mesh.textureCoords + 2 * b;
      const double length = std::hypot(double(p[0]) - q[0], double(p[1]) - q[1]) * scale;
      if (usable(mesh, a) && usable(mesh, b) && Finite(length))
        inked += std::max(length, 1.0);
    }
  const unsigned char edge[3] = {255, 236, 120};
  const double alpha = std::clamp(0.5 * width * height / std::max(inked, 1.0), 0.08, 0.6);
  for (const PreviewMesh& mesh : meshes)
    for (std::size_t t = 0; t < mesh.triangleCount; ++t)
    {
      const std::uint32_t* corner = mesh.triangles + 3 * t;
      if (!usable(mesh, corner[0]) || !usable(mesh, corner[1]) || !usable(mesh, corner[2]))
        continue;
      for (int k = 0; k < 3; ++k)
      {
        const float* p = mesh.textureCoords + 2 * corner[k];
        const float* q = mesh.textureCoords + 2 * corner[(k + 1) % 3];
        line(toX(p[0]), toY(p[1]), toX(q[0]), toY(q[1]), edge, alpha);
      }
    }
  // Seams stand out from the edges: twice as opaque, but a dense cut still lets the layout through.
  const double seamAlpha = std::clamp(2.0 * alpha, 0.15, 0.9);
  for (std::size_t m = 0; m < meshes.size(); ++m)
    for (const auto& seam : seams[m])
      if (const PreviewMesh& mesh = meshes[m]; usable(mesh, seam[0]) && usable(mesh, seam[1]))
      {
        const float* p = mesh.textureCoords + 2 * seam[0];
        const float* q = mesh.textureCoords + 2 * seam[1];
        line(toX(p[0]), toY(p[1]), toX(q[0]), toY(q[1]), kPreviewSeam, seamAlpha);
      }

  // The [0, 1] square, and ticks with their values below and left of the range.
  const unsigned char white[3] = {235, 235, 235};
  line(toX(0), toY(0), toX(1), toY(0), white, 1.0);
  line(toX(1), toY(0), toX(1), toY(1), white, 1.0);
  line(toX(1), toY(1), toX(0), toY(1), white, 1.0);
  line(toX(0), toY(1), toX(0), toY(0), white, 1.0);
  const unsigned char grey[3] = {170, 170, 170};
  const double stepS = TickStep(spanS), stepT = TickStep(spanT);
  for (double s = std::ceil(s0 / stepS) * stepS; s <= s1 + stepS * 1e-9; s += stepS)
  {
    const double x = toX(s), y = toY(t0);
    line(x, y, x, y + 2 * font, grey, 1.0);
    const std::string text = TickText(s, stepS);
    Label(image, left, text, static_cast<int>(x) - 2 * font * static_cast<int>(text.size()),
          static_cast<int>(y) + 3 * font, font, grey);
  }
  for (double t = std::ceil(t0 / stepT) * stepT; t <= t1 + stepT * 1e-9; t += stepT)
  {
    const double x = toX(s0), y = toY(t);
    line(x - 2 * font, y, x, y, grey, 1.0);
    const std::string text = TickText(t, stepT);
    Label(image, left, text, static_cast<int>(x) - 3 * font - 4 * font * static_cast<int>(text.size()),
          static_cast<int>(y) - 2 * font, font, grey);
  }
}
}  // namespace

bool PreviewSeamsFromName(const std::string& name, PreviewSeams& out)
{
  if (name == "auto")
    out = PreviewSeams::Auto;
  else if (name == "on")
    out = PreviewSeams::On;
  else if (name == "off")
    out = PreviewSeams::Off;
  else
    return false;
  return true;
}

bool SeamsHelp(std::size_t seamEdges, std::size_t sharedEdges)
{
  if (sharedEdges == 0)
    return false;
  return seamEdges <= 64 || 4 * seamEdges <= sharedEdges;
}

Image MakeCheckerTexture()
{
  Image texture{256, 256, std::vector<unsigned char>(256 * 256 * 3)};
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
    {
      const bool dark = ((x / 32) + (y / 32)) % 2 == 1;
      unsigned char* p = texture.At(x, y);
      p[0] = dark ? 40 : 235, p[1] = dark ? 90 : 235, p[2] = dark ? 160 : 225;
    }
  return texture;
}

Image MakeUVGridTexture()
{
  Image texture{256, 256, std::vector<unsigned char>(256 * 256 * 3)};
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
    {
      unsigned char* p = texture.At(x, y);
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

Image RenderPreview(const std::vector<PreviewMesh>& meshes, const Image& texture, int width, int height,
                    const std::array<double, 3>& up, const PreviewOptions& options, PreviewReport* report)
{
  // Each mesh's own texture where it has one, else the preview's; each mip-mapped once.
  std::vector<std::unique_ptr<MipMap>> mipmaps;
  std::vector<const Image*> sources;
  const auto mipmapOf = [&](const Image* source) -> const MipMap* {
    const auto found = std::find(sources.begin(), sources.end(), source);
    if (found != sources.end())
      return mipmaps[static_cast<std::size_t>(found - sources.begin())].get();
    sources.push_back(source);
    mipmaps.push_back(std::make_unique<MipMap>(*source));
    return mipmaps.back().get();
  };
  std::vector<const MipMap*> textures;
  for (const PreviewMesh& mesh : meshes)
    textures.push_back(mipmapOf(UsableTexture(mesh.texture) ? mesh.texture : &texture));
  // The layout shows the texture every mesh shows, when they all show one; else the preview's.
  const bool one = !textures.empty() && std::all_of(textures.begin(), textures.end(),
                                                    [&](const MipMap* t) { return t == textures.front(); });
  const MipMap& mipmap = one ? *textures.front() : *mipmapOf(&texture);
  // Twice the size, averaged down: smooth edges without a second rasterizer.
  Image big{2 * width, 2 * height, std::vector<unsigned char>(12 * static_cast<std::size_t>(width) * height)};
  const int panel = 2 * (width / 2);
  Fill(big, 0, panel, kPreviewSceneBackground);
  Fill(big, panel, big.width, kPreviewPlaneBackground);
  PreviewReport leftOut;
  const Seams seams = SeamsToDraw(meshes, options.seams, leftOut);
  if (report != nullptr)
    *report = leftOut;
  RenderScene(meshes, seams, textures, big, panel, up);
  RenderPlane(meshes, seams, mipmap, big, panel);

  Image image{width, height, std::vector<unsigned char>(3 * static_cast<std::size_t>(width) * height)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < 3; ++k)
      {
        const int sum = big.At(2 * x, 2 * y)[k] + big.At(2 * x + 1, 2 * y)[k] + big.At(2 * x, 2 * y + 1)[k] +
                        big.At(2 * x + 1, 2 * y + 1)[k];
        image.At(x, y)[k] = static_cast<unsigned char>((sum + 2) / 4);
      }
  return image;
}
}  // namespace xelrma
