// MapMeshes' fit and result: the gizmo placed (centred on the box when fitting), the measuring run
// and the fitted texture placement, the fitted run, and the result's normals and source vertices;
// the parameters the operator was called with.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "XelMathConstants.h"
#include "XelRmaFanOut.h"
#include "XelRmaMappingTypes.h"
#include "XelRmaMeshCaches.h"
#include "XelRmaPreparedCall.h"
#include "XelRmaSettingsTable.h"

namespace xelrma
{
namespace meshmap
{
namespace
{
// The triple the configured operator writes for a vertex it marks (planar use-normal): the
// placement of the raw marker pair.
void PlacedMarker(const XelRmaMappingOperator& mapping, float* triple)
{
  const float raw[3] = {kXelRmaUseNormalMarker, kXelRmaUseNormalMarker, 0.0f};
  XelRmaPreparedCall(mapping, nullptr, 0, nullptr, 0, nullptr, 0, nullptr).Place(raw, 1, triple);
}

// Hands the operator other positions for the call: each mesh's preparation maps the positions it
// is given here until the call ends, and then its own world positions again.
class PositionsForCall
{
public:
  PositionsForCall() = default;
  PositionsForCall(const PositionsForCall&) = delete;
  PositionsForCall& operator=(const PositionsForCall&) = delete;
  // `positions` (3 floats per prepared vertex) outlive the call.
  void Use(PreparedMesh& p, const float* positions)
  {
    _Meshes.push_back(&p);
    _Saved.push_back(p.worldPositions);
    p.worldPositions = positions;
  }
  // Gives `p` the face normals `normals` for the call (swapped in, and back at the end).
  void UseFaceNormals(PreparedMesh& p, std::vector<float>& normals)
  {
    p.faceNormals.swap(normals);
    _Swapped.push_back({&p, &normals});
  }
  // Gives `p` the sides per triangle the call has chosen (PreparedMesh::faceSides).
  void UseFaceSides(PreparedMesh& p, const unsigned char* sides, const unsigned char* vertexSides)
  {
    p.faceSides = sides;
    p.vertexSides = vertexSides;
    _SideMeshes.push_back(&p);
  }
  // Marks the poles of `p` for the call (PreparedMesh::poles).
  void UsePoles(PreparedMesh& p, std::vector<unsigned char> poles)
  {
    _PoleStores.push_back(std::move(poles));
    _PoleMeshes.push_back(&p);
    p.poles = _PoleStores.back().data();
  }
  ~PositionsForCall()
  {
    for (std::size_t m = 0; m < _Meshes.size(); ++m)
      _Meshes[m]->worldPositions = _Saved[m];
    for (PreparedMesh* p : _PoleMeshes)
      p->poles = nullptr;
    for (PreparedMesh* p : _SideMeshes)
      p->faceSides = p->vertexSides = nullptr;
    for (const auto& [p, normals] : _Swapped)
      p->faceNormals.swap(*normals);
  }

private:
  std::vector<std::vector<unsigned char>> _PoleStores;
  std::vector<PreparedMesh*> _PoleMeshes, _SideMeshes;
  std::vector<std::pair<PreparedMesh*, std::vector<float>*>> _Swapped;
  std::vector<PreparedMesh*> _Meshes;
  std::vector<const float*> _Saved;
};

// Marks a preparation whose positions a call projects (wrap-s angle): the slots, seam fixes and
// measuring runs kept for its own positions are not those of the projected ones.
constexpr unsigned kProjectedGeneration = 0x80000000u;
}  // namespace
}  // namespace meshmap

using namespace meshmap;

bool MeshMapResult::IsMarker(const float* st) const
{
  return marksVertices && Bits(st[0]) == Bits(marker[0]) && Bits(st[1]) == Bits(marker[1]);
}

GizmoAxis UpAxisOfFormat(const std::string& extension, std::string* reason)
{
  std::string e = extension;
  for (char& c : e)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const char* why = "the format states no up axis: z";
  GizmoAxis axis = GizmoAxis::Z;
  if (e == "gltf" || e == "glb")
    axis = GizmoAxis::Y, why = "glTF is y-up";
  else if (e == "dae")
    axis = GizmoAxis::Y, why = "COLLADA, turned y-up on import";
  else if (e == "obj")
    axis = GizmoAxis::Y, why = "OBJ exporters write y-up";
  else if (e == "ply" || e == "stl")
    why = "PLY and STL are taken as z-up";
  if (reason != nullptr)
    *reason = why;
  return axis;
}

double MetresPerUnitOfFormat(const std::string& extension, std::string* reason)
{
  std::string e = extension;
  for (char& c : e)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const char* why = "the file states no unit";
  double metres = 0.0;
  if (e == "gltf" || e == "glb")
    metres = 1.0, why = "glTF is in metres";
  else if (e == "dae")
    metres = 1.0, why = "COLLADA, in metres on import";
  if (reason != nullptr)
    *reason = why;
  return metres;
}

std::array<double, 3> GizmoAxisUp(GizmoAxis axis)
{
  XelMathVector up;
  GizmoAxisTurn(axis).GetThirdColumn(up);
  return {up.GetX(), up.GetY(), up.GetZ()};
}

void WrapPositions(const MeshMapParameters& parameters, const float* positions, std::size_t count, float* out)
{
  const bool sphere = parameters.type == SphericalMapping;
  if (parameters.wrapS != WrapS::Angle || (!sphere && parameters.type != OpenCylindricalMapping))
  {
    if (out != positions && count > 0)
      std::memmove(out, positions, 3 * count * sizeof(float));
    return;
  }
  const XelMathTransformation placement = parameters.Placement();
  XelMathTransformation inverse;
  placement.Inverse(inverse);
  for (std::size_t k = 0; k < count; ++k)
  {
    const XelMathPoint g = inverse * XelMathPoint(positions[3 * k], positions[3 * k + 1], positions[3 * k + 2]);
    double x = g.GetX(), y = g.GetY(), z = g.GetZ();
    // Divided by the largest component first, so that no square overflows or underflows; square
    // roots and quotients are correctly rounded, the same on every platform.
    const double largest = std::max({std::fabs(x), std::fabs(y), sphere ? std::fabs(z) : 0.0});
    if (largest > 0.0)
    {
      const double a = x / largest, b = y / largest, c = sphere ? z / largest : 0.0;
      const double length = std::sqrt(a * a + b * b + c * c);
      x = a / length, y = b / length;
      if (sphere)
        z = c / length;
    }
    const XelMathPoint w = placement * XelMathPoint(x, y, z);
    out[3 * k] = static_cast<float>(w.GetX());
    out[3 * k + 1] = static_cast<float>(w.GetY());
    out[3 * k + 2] = static_cast<float>(w.GetZ());
  }
}

XelMathTransformation MeshMapParameters::Placement() const { return XelMathTransformation::FromRows(placement); }

void MeshMapParameters::Configure(XelRmaMappingOperator& mapping) const
{
  // The type first and the coefficient last: the sector table is built for the placement's frame.
  mapping.SetType(type);
  mapping.SetMatrix(Placement());
  mapping.SetFlipS(flipS ? 1 : 0);
  mapping.SetFlipT(flipT ? 1 : 0);
  mapping.SetScaleS(scaleS);
  mapping.SetScaleT(scaleT);
  mapping.SetTranslationS(translationS);
  mapping.SetTranslationT(translationT);
  mapping.SetRotation(rotation);
  mapping.SetSize(size);
  mapping.SetAdaptiveCoeff(adaptiveCoeff);
  mapping.SetUseNormal(useNormal ? 1 : 0);
}

std::string MeshMapParameters::Describe() const
{
  const auto f = [](float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", double(value));
    return std::string(text);
  };
  std::string line = std::string(perFace ? "per-face" : "type ") +
                     (perFace ? ""
                              : (MappingTypeName(type) != nullptr ? MappingTypeName(type) : std::to_string(int(type))));
  line += "; placement";
  for (double value : placement)
  {
    char text[40];
    std::snprintf(text, sizeof text, " %.17g", value);
    line += text;
  }
  // The names are the settings table's, so that a reader finds the option that sets each one.
  using S = MeshMapSettings;
  const auto name = [](const SettingRow<S>* row) { return std::string("; ") + row->name + " "; };
  const std::vector<SettingRow<S>>& rows = MeshSettingRows();
  line += name(RowOfField<&S::flipS>(rows)) + std::to_string(int(flipS));
  line += name(RowOfField<&S::flipT>(rows)) + std::to_string(int(flipT));
  line += name(RowOfField<&S::scaleS>(rows)) + f(scaleS) + name(RowOfField<&S::scaleT>(rows)) + f(scaleT);
  line += name(RowOfField<&S::translateS>(rows)) + f(translationS);
  line += name(RowOfField<&S::translateT>(rows)) + f(translationT);
  line += name(RowOfField<&S::rotationDegrees>(rows)) + f(rotation) + " rad" + name(RowOfField<&S::size>(rows)) +
          f(size);
  line += name(RowOfField<&S::adaptiveCoeff>(rows)) + std::to_string(adaptiveCoeff);
  line += name(RowOfField<&S::useNormal>(rows)) + std::to_string(int(useNormal));
  if (wrapS == WrapS::Angle && (type == SphericalMapping || type == OpenCylindricalMapping))
    line += type == SphericalMapping ? "; positions on the unit sphere about the placement"
                                     : "; positions on the unit cylinder about the placement";
  return line;
}

MeshMapResult MeshMapper::Map(const MeshMapSettings& settings)
{
  settings.Validate();
  State& state = *_State;
  const std::vector<MeshInput>& meshes = state.meshes;
  struct CallCounter
  {
    std::size_t& calls;
    ~CallCounter() { ++calls; }
  } counter{state.calls};
  std::vector<Preparation*> preparations;
  std::vector<PreparedMesh*> preparedMeshes;
  std::vector<unsigned> generations;
  for (std::size_t m = 0; m < meshes.size(); ++m)
  {
    preparations.push_back(&PreparedFor(state, m, settings));
    preparedMeshes.push_back(&preparations.back()->prepared);
    generations.push_back(preparations.back()->generation);
  }
  std::vector<SlotMemo>* const slots = state.bySlots ? &state.slots : nullptr;
  std::vector<SeamMemo>* const seamCaches = state.bySlots ? &state.seams : nullptr;

  const FitMode fit = settings.EffectiveFit();
  const MappingPath path = PathOf(settings);
  const bool fixSeams = settings.EffectiveFixSeams();
  // 0 asks for one thread per core on calls large enough to gain from them; the chunks of corners
  // (or the ranges of the vertex call) are what the threads share.
  std::size_t elements = 0;
  for (const MeshInput& mesh : meshes)
    elements += PathOf(settings) == MappingPath::Vertex ? mesh.vertexCount : 3 * mesh.triangleCount;
  const std::size_t threads = static_cast<std::size_t>(ThreadsForCall(settings.threads, elements));
  const bool readsUVs = !settings.perFace && ReadsUVs(settings.type);

  // The gizmo: the user's placement, turned to the axis, centred on the box when fitting.
  XelMathTransformation placement = settings.GizmoPlacement();
  const XelMath3x3Matrix turn = GizmoAxisTurn(settings.EffectiveAxis());
  if (fit != FitMode::Off)
  {
    // Mesh by mesh, the first of equal extremes kept, as over all vertices in one sweep.
    double low[3] = {INFINITY, INFINITY, INFINITY}, high[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (std::size_t m = 0; m < meshes.size(); ++m)
    {
      Preparation& c = *preparations[m];
      if (!c.boxKnown)
        c.KnowBox();
      for (int axis = 0; axis < 3; ++axis)
      {
        low[axis] = std::min(low[axis], c.low[axis]);
        high[axis] = std::max(high[axis], c.high[axis]);
      }
    }
    XelMathVector centre;
    if (low[0] <= high[0])  // nothing mapped: nothing to centre on
      centre = XelMathVector(low[0] / 2 + high[0] / 2, low[1] / 2 + high[1] / 2, low[2] / 2 + high[2] / 2);
    placement = XelCompose(XelMathTransformation(turn, centre), placement);
  }
  else if (settings.EffectiveAxis() != GizmoAxis::Z)
    placement = XelCompose(XelMathTransformation(turn, XelMathVector()), placement);

  MeshMapParameters parameters;
  parameters.type = settings.type;
  placement.ToRows(parameters.placement);
  parameters.flipS = settings.flipS;
  parameters.flipT = settings.flipT;
  parameters.rotation = static_cast<float>(XelRadians(settings.rotationDegrees));
  parameters.size = static_cast<float>(settings.size);
  parameters.adaptiveCoeff = settings.adaptiveCoeff;
  parameters.useNormal = settings.useNormal;
  parameters.perFace = settings.perFace;
  // The uv type's placement adds 0.5 to the channel unless its translation takes it back.
  const double uvOffset = readsUVs ? 0.5 : 0.0;
  parameters.scaleS = static_cast<float>(settings.scaleS);
  parameters.scaleT = static_cast<float>(settings.scaleT);
  parameters.translationS = static_cast<float>(settings.translateS + uvOffset);
  parameters.translationT = static_cast<float>(settings.translateT + uvOffset);

  parameters.wrapS = settings.EffectiveWrapS();

  // A real-world tile: its size in the model's unit sets the texture scales (the uv type's channel
  // has none); `size` then plays no part.
  const double tile = readsUVs ? 0.0 : settings.TileInModelUnits();
  if (tile > 0.0)
    parameters.size = 1.0f;
  // Whole tiles round the wrap: one turn of s is 2 pi with the projected positions, 2 pi times the
  // widest radius otherwise, and holds `tiles` tiles (with a tile size, "auto" is the whole number
  // nearest to the widest ring over the tile), starting at the jump (longitude -pi).
  int tiles = settings.EffectiveWrapTiles();
  const bool wraps = HasLongitudeSeam(settings.type) && !settings.perFace;
  double widest = 0.0;  // the largest radius of the operator's s, of the model's own positions
  if (wraps && (tiles != 0 || tile > 0.0))
  {
    OperatorHolder measurer;
    parameters.Configure(*measurer.mapping);
    const XelRmaPreparedCall placing(*measurer.mapping, nullptr, 0, nullptr, 0, nullptr, 0, nullptr);
    std::vector<float> longitudes, radii;
    for (const PreparedMesh* p : preparedMeshes)
    {
      const int count = static_cast<int>(p->VertexCount());
      longitudes.resize(count), radii.resize(count);
      placing.Longitudes(p->worldPositions, count, longitudes.data(), radii.data());
      for (float radius : radii)
        widest = std::max(widest, double(radius));
    }
    if (!(widest > 0.0) || !std::isfinite(widest))
      tiles = 0, widest = 0.0;  // everything on the axis: no turn to divide
  }
  const double turnOfS = parameters.wrapS == WrapS::Angle ? XelTWOPI : XelTWOPI * widest;
  if (tiles < 0)
    tiles = static_cast<int>(std::min<double>(kMaxWrapTiles, std::max(1.0, std::round(XelTWOPI * widest / tile))));
  // The scales that the tiles and the tile size set (0 where they set none): s, and t, as lengths of
  // the rule's raw pairs. Round the wrap with angle, a length along the surface is an angle at the
  // widest ring (and the sphere's t an elevation too).
  const bool angles = wraps && parameters.wrapS == WrapS::Angle;
  double tileS = tile > 0.0 ? (angles ? tile / widest : tile) : 0.0;
  // A W:H texture keeps square texels when one of its heights covers H/W of what its width covers.
  const double aspect = readsUVs ? 1.0 : settings.TextureHeightOverWidth();
  double tileT = tile > 0.0 ? (angles && settings.type == SphericalMapping ? tile / widest : tile) * aspect : 0.0;
  if (tiles > 0)
    tileS = turnOfS / tiles;

  // With wrap-s angle the operator maps the positions projected about the gizmo (the box was taken
  // of the model's own).
  PositionsForCall projected;
  // The poles: vertices on the gizmo's axis, up to the rounding that the world matrices and the axis
  // turn leave (2^-20 of the box's diagonal), where the longitude is no longer defined. They take
  // their s from each triangle's other corners once the seam fix has unwrapped it.
  if (fixSeams && !settings.perFace && (settings.type == SphericalMapping || settings.type == OpenCylindricalMapping))
  {
    double low[3] = {INFINITY, INFINITY, INFINITY}, high[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (Preparation* c : preparations)
    {
      if (!c->boxKnown)
        c->KnowBox();
      for (int axis = 0; axis < 3; ++axis)
        low[axis] = std::min(low[axis], c->low[axis]), high[axis] = std::max(high[axis], c->high[axis]);
    }
    if (low[0] <= high[0])
    {
      const double d[3] = {high[0] - low[0], high[1] - low[1], high[2] - low[2]};
      const double tolerance = std::ldexp(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), -20);
      for (Preparation* c : preparations)
      {
        std::vector<unsigned char> poles;
        if (FindPoles(c->prepared, placement, tolerance, poles) > 0)
          projected.UsePoles(c->prepared, std::move(poles));
      }
    }
  }
  if (parameters.wrapS == WrapS::Angle)
    for (std::size_t m = 0; m < meshes.size(); ++m)
    {
      // Kept across calls while the type and the placement stay, bit for bit (a texture being tuned).
      Preparation& c = *preparations[m];
      PreparedMesh& p = c.prepared;
      const GizmoKey key(int(parameters.type), parameters.placement, c.generation);
      const std::vector<float>& positions = c.projected.For(key, [&](std::vector<float>& made) {
        made.resize(3 * p.VertexCount());
        WrapPositions(parameters, p.worldPositions, p.VertexCount(), made.data());
      });
      projected.Use(p, positions.data());
      generations[m] |= kProjectedGeneration;
    }

  // No speckles: on the sides-face path the face normals of small islands near a side boundary
  // are replaced for the call by normals of their neighbours' side.
  const int islands = path == MappingPath::FaceSides && settings.minIsland > 1 ? settings.minIsland : 0;
  if (islands > 0)
  {
    OperatorHolder chooser;
    parameters.Configure(*chooser.mapping);
    const XelRmaPreparedCall sides(*chooser.mapping, nullptr, 0, nullptr, 0, nullptr, 0, nullptr);
    XelMathTransformation inverse;
    parameters.Placement().Inverse(inverse);
    for (std::size_t m = 0; m < meshes.size(); ++m)
    {
      Preparation& c = *preparations[m];
      const GizmoKey key(int(parameters.type), parameters.placement, c.generation, islands);
      Preparation::Joined& joined = c.islands.For(key, [&](Preparation::Joined& made) {
        made.joined = state.bySlots
                        ? JoinSpeckles(sides, inverse.Linear(), c.prepared, islands, threads, state.speckles,
                                       made.sides, made.vertexSides, made.normals)
                        : JoinSpecklesEdgeByEdge(sides, inverse.Linear(), c.prepared, islands, made.normals);
      });
      if (state.releases)
        state.speckles = SpeckleBuffers();
      if (joined.joined)
        projected.UseFaceNormals(c.prepared, joined.normals);
      if (!joined.sides.empty())
        projected.UseFaceSides(c.prepared, joined.sides.data(),
                               joined.vertexSides.empty() ? nullptr : joined.vertexSides.data());
    }
  }

  OperatorHolder holder;
  // Whether the fitted run places the measuring run's raw pairs (see RawResults): everywhere but on
  // the per-face paths, whose mesh form places within the call. Placing costs less than mapping
  // where the rule is costly (the corners, the arctangents); on the vertex path of the other types
  // the vector loops map about as fast as they would place, so only a mapper called again (which
  // then keeps the measuring run, and places alone on a change of the texture) keeps them there.
  //
  // With the fit off there is nothing to measure, but the same run serves a mapper whose texture
  // alone changes: once two calls in a row have had the same run's parameters (a texture being
  // tuned rather than a gizmo being dragged), it keeps the run's results and places them alone.
  // Measure: scales 1 and translations 0.5 make the operator write the flipped, turned raw pair
  // (its placement subtracts translation - 0.5 = 0), whose range the fit scales to.
  MeshMapParameters measuring = parameters;
  measuring.scaleS = measuring.scaleT = 1.0f;
  measuring.translationS = measuring.translationT = 0.5f;
  const RunKey measuringKey{measuring, path, generations, islands};
  const bool tuning = state.lastMeasuring.Find(measuringKey) != nullptr;
  state.lastMeasuring.Remake(measuringKey, [](bool&) {});
  const bool costlyRule = path != MappingPath::Vertex || HasLongitudeSeam(settings.type) || state.calls > 0;
  const bool reuseMeasure = (fit != FitMode::Off || tuning) && !IsPerFace(path) && costlyRule;
  std::vector<RawResults>* raw = nullptr;  // the measuring run's, when the fitted run places them
  // Planar use-normal markers are no coordinates: the placed marker pair is left out of the measure.
  const bool marks = settings.useNormal && settings.type == PlanarMapping && !IsPerFace(path);
  float marker[3] = {0, 0, 0};
  Range range;
  if (fit != FitMode::Off || reuseMeasure)
  {
    if (marks)
    {
      range.marker = marker;
      measuring.Configure(*holder.mapping);
      PlacedMarker(*holder.mapping, marker);
    }
    // The measuring run depends on neither texture scale nor translation: a change of those alone
    // finds it done already.
    Measured& measured = state.measured.For(MeasuringKey{measuringKey, fixSeams, reuseMeasure}, [&](Measured& found) {
      found.raw.resize(reuseMeasure ? preparedMeshes.size() : 0);
      for (RawResults& kept : found.raw)
        kept.merged = false;
      Range measure = range;
      Run measuringRun{&measuring, path, fixSeams, threads, reuseMeasure ? RawPairs::Keep : RawPairs::Map, &measure};
      measuringRun.release = state.releases;
      measuringRun.islands = islands;
      MapAll(measuringRun, preparedMeshes, holder, generations, slots, seamCaches, &found.raw);
      found.range[0] = measure.sMin, found.range[1] = measure.sMax;
      found.range[2] = measure.tMin, found.range[3] = measure.tMax;
    });
    // The measuring run may have freed the face normals (Run::release).
    for (Preparation* c : preparations)
      c->faceNormals = c->faceNormals && !c->prepared.faceValid.empty();
    range.sMin = measured.range[0], range.sMax = measured.range[1];
    range.tMin = measured.range[2], range.tMax = measured.range[3];
    raw = &measured.raw;
  }
  // With the fit off and no tile size, t's own scale covers H/W of a texture height.
  if (fit == FitMode::Off && aspect != 1.0 && !(tileT > 0.0))
  {
    parameters.scaleT = static_cast<float>(aspect * double(parameters.scaleT));
    if (parameters.scaleT == 0.0f || !std::isfinite(parameters.scaleT))
      throw MeshSettingsError("texture-aspect", "the scale of t is beyond the float range");
  }
  if (fit == FitMode::Off && (tileS > 0.0 || tileT > 0.0))
  {
    if (tileS > 0.0)
      parameters.scaleS = static_cast<float>(tileS * double(parameters.scaleS));
    if (tileT > 0.0)
      parameters.scaleT = static_cast<float>(tileT * double(parameters.scaleT));
    if (parameters.scaleS == 0.0f || !std::isfinite(parameters.scaleS) || parameters.scaleT == 0.0f ||
        !std::isfinite(parameters.scaleT))
      throw MeshSettingsError(tile > 0.0 ? "tile-size" : "wrap-tiles",
                              "the scale of one tile is beyond the float range");
  }
  if (fit != FitMode::Off)
  {
    double extentS = range.Empty() ? 0.0 : range.sMax - range.sMin;
    double extentT = range.Empty() ? 0.0 : range.tMax - range.tMin;
    if (tileS > 0.0 || tileT > 0.0)
    {
      // A tile's width is the turn's share or the tile size, whatever the mesh covers; the fit
      // then only translates. Without a tile size, aspect gives t the width of s.
      extentS = tileS > 0.0 ? tileS : extentS;
      extentT = tileT > 0.0 ? tileT : fit == FitMode::Aspect ? extentS * aspect : extentT;
    }
    else if (fit == FitMode::Aspect)
    {
      // One scale u for s and u * H/W for t, the larger side spanning [0, 1].
      extentS = std::max(extentS, extentT / aspect);
      extentT = extentS * aspect;
    }
    // A side of zero extent keeps scale 1; the fitted scale then takes the user's on top.
    const double scaleS = (extentS > 0.0 ? extentS : 1.0) * double(parameters.scaleS);
    const double scaleT = (extentT > 0.0 ? extentT : 1.0) * double(parameters.scaleT);
    parameters.scaleS = static_cast<float>(scaleS);
    parameters.scaleT = static_cast<float>(scaleT);
    if (parameters.scaleS == 0.0f || !std::isfinite(parameters.scaleS) || parameters.scaleT == 0.0f ||
        !std::isfinite(parameters.scaleT))
      throw MeshSettingsError(parameters.scaleS == 0.0f || !std::isfinite(parameters.scaleS) ? "scale-s" : "scale-t",
                              "the fitted texture scale is beyond the float range (give a scale nearer 1)");
    // s_out = s' / scale - (translation - 0.5): the start of the range goes to 0, then the user's
    // translation moves the fitted texture.
    const double startS = tiles > 0 ? -turnOfS / 2 : range.Empty() ? 0.0 : range.sMin;
    const double startT = range.Empty() ? 0.0 : range.tMin;
    parameters.translationS = static_cast<float>((startS / double(parameters.scaleS) + settings.translateS) + 0.5);
    parameters.translationT = static_cast<float>((startT / double(parameters.scaleT) + settings.translateT) + 0.5);
  }

  Run fitted{&parameters, path, fixSeams, threads, reuseMeasure ? RawPairs::Place : RawPairs::Map, nullptr};
  fitted.last = state.oneShot;
  fitted.release = state.releases;
  fitted.islands = islands;
  std::vector<Pass> passes = MapAll(fitted, preparedMeshes, holder, generations, slots, seamCaches, raw);
  if (state.oneShot)
    state.measured.Forget();  // its raw pairs were placed where they lay
  MeshMapResult result;
  result.parameters = parameters;
  if (marks)
  {
    result.marksVertices = true;
    PlacedMarker(*holder.mapping, marker);
    result.marker[0] = marker[0], result.marker[1] = marker[1];
  }
  result.meshes.reserve(passes.size());
  bool anyVertex = false;
  float sMin = INFINITY, sMax = -INFINITY, tMin = INFINITY, tMax = -INFINITY;
  for (std::size_t m = 0; m < passes.size(); ++m)
  {
    Pass& pass = passes[m];
    const PreparedMesh& p = *preparedMeshes[m];
    MappedMesh& out = pass.mesh;
    const std::size_t count = pass.prepared.size();
    // By chunks of vertices on the call's threads: the range of the pairs (each chunk's, combined
    // in chunk order: the first of equal extremes kept, as in one sweep), the source vertices (the
    // pass's prepared vertices renumbered in place) and the written normals.
    constexpr std::size_t kChunk = std::size_t(1) << 16;
    struct Extremes
    {
      float sMin = INFINITY, sMax = -INFINITY, tMin = INFINITY, tMax = -INFINITY;
      std::size_t finite = 0;
    };
    std::vector<Extremes> chunks((count + kChunk - 1) / kChunk);
    out.sourceVertex = std::move(pass.prepared);
    const bool renumber = p.VertexCount() != p.input->vertexCount;  // else p.used is the identity
    out.normals.resize(3 * count);
    const float* const written = p.WrittenNormals();
    FanOut(chunks.size(), threads, [&](std::size_t chunk) {
      Extremes& e = chunks[chunk];
      const std::size_t end = std::min(count, (chunk + 1) * kChunk);
      float low[2], high[2];
      e.finite = SweepExtremes<2>(
        out.textureCoords.data() + 2 * chunk * kChunk, end - chunk * kChunk, 2,
        [](const float* st) { return std::isfinite(st[0]) && std::isfinite(st[1]); }, low, high);
      e.sMin = low[0], e.sMax = high[0], e.tMin = low[1], e.tMax = high[1];
      if (renumber)
        for (std::size_t k = chunk * kChunk; k < end; ++k)
          out.sourceVertex[k] = p.used[out.sourceVertex[k]];
      // The written normals: local, the vertex's own (flat: the triangle's face normal, below).
      if (!IsFlat(path))
        for (std::size_t k = chunk * kChunk; k < end; ++k)
          std::memcpy(&out.normals[3 * k], written + 3 * std::size_t(out.sourceVertex[k]), 3 * sizeof(float));
    });
    std::size_t notFinite = count;
    for (const Extremes& e : chunks)
    {
      notFinite -= e.finite;
      if (e.finite == 0)
        continue;
      anyVertex = true;
      sMin = std::min(sMin, e.sMin), sMax = std::max(sMax, e.sMax), tMin = std::min(tMin, e.tMin),
      tMax = std::max(tMax, e.tMax);
    }
    // Coordinates beyond the float range (positions near it, scales near 0) are no texture
    // coordinates: say so rather than return them.
    if (notFinite > 0)
      throw MeshInputError(p.input->name, Count(notFinite) + " of " + Count(count) +
                                            " vertices got texture coordinates beyond the float range (positions "
                                            "too large for this mapping and placement)");
    if (IsFlat(path))
      for (std::size_t t = 0; t < p.cornerCount / 3; ++t)
        for (int corner = 0; corner < 3; ++corner)
          std::memcpy(&out.normals[3 * std::size_t(out.triangles[3 * t + corner])], &p.writtenFaceNormals[3 * t],
                      3 * sizeof(float));
    result.verticesAddedBySplit += pass.split;
    result.verticesAddedBySeamFix += pass.seamCopies;
    result.verticesAddedAtPoles += pass.poleCopies;
    result.meshes.push_back(std::move(out));
  }
  if (anyVertex)
  {
    result.sMin = sMin, result.sMax = sMax, result.tMin = tMin, result.tMax = tMax;
  }
  return result;
}
}  // namespace xelrma
