// The settings of one mesh-mapping run: the mapping type, where the projection gizmo sits, how the
// texture is placed on the result, and how the meshes are split, fitted and given normals. Every
// front end (the tool, the Python module, the browser build) fills one MeshMapSettings value and
// hands it to MapMeshes; the checks and the warnings below are theirs to share.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "XelMappingType.h"
#include "XelMathTransformation.h"

namespace xelrma
{
// How the gizmo is fitted to the mapped meshes. Aspect: one texture scale for s and t, so that the
// longer side of the result spans [0, 1]; Stretch: each side spans [0, 1]; Off: the raw placement
// that the gizmo and texture settings give, nothing measured.
enum class FitMode
{
  Aspect,
  Stretch,
  Off
};

// Where the side-choosing types (cubic; cylindrical caps or side) take the normal that picks the
// side. Face: every triangle picks one side from its face normal, and only the vertices shared by
// triangles that picked differently are split; Vertex: every vertex picks from its own normal (the
// mapping library's rule), so a triangle whose corners disagree spans two sides.
enum class SideChoice
{
  Face,
  Vertex
};

// The model axis that the gizmo's z axis (the pole of the sphere and the cylinder, the planar
// projection direction) follows. Auto: the up axis of the file the meshes come from (a scene front
// end resolves it, UpAxisOfFormat); for arrays and anything else without a file, z.
enum class GizmoAxis
{
  X,
  Y,
  Z,
  NegX,
  NegY,
  NegZ,
  Auto
};

// The unit of a Length: File means none was given (the file's own unit applies).
enum class LengthUnit
{
  File,
  Millimetre,
  Centimetre,
  Metre,
  Inch,
  Foot
};

// The field types of the setting kinds that have no C++ type of their own (XelRmaSettingsTable.h).
struct Length
{
  double value = 0.0;
  LengthUnit unit = LengthUnit::File;
};
// A count, or one of the row's words when `word` is not empty (the count then unused).
struct CountOrChoice
{
  int count = 0;
  std::string word = "auto";
};
// W:H, or one of the row's words when `word` is not empty (width and height then unused).
struct Ratio
{
  double width = 1.0;
  double height = 1.0;
  std::string word = "auto";
};

// What s measures round the axis of the spherical and open cylindrical types. Angle: the longitude
// alone (the positions handed to the operator are projected onto the unit sphere or the unit
// cylinder about the gizmo, so s is the same fraction of a turn at every radius and a whole number
// of tiles meets itself at the wrap); Arc: the longitude times the distance from the axis (the
// operator's own s, an arc length in model units).
enum class WrapS
{
  Angle,
  Arc
};

// The most tiles one turn may hold (--wrap-tiles N).
inline constexpr int kMaxWrapTiles = 4096;

// Names as the front ends take them: "aspect", "stretch", "off"; "face", "vertex"; "x", "y", "z",
// "-x", "-y", "-z", "auto"; "angle", "arc". The From* functions return false, `value` unchanged, for any other name (null
// included); the *Name functions return null for a value outside the enumeration.
const char* FitModeName(FitMode mode);
bool FitModeFromName(const char* name, FitMode& value);
const char* SideChoiceName(SideChoice choice);
bool SideChoiceFromName(const char* name, SideChoice& value);
const char* GizmoAxisName(GizmoAxis axis);
bool GizmoAxisFromName(const char* name, GizmoAxis& value);
const char* WrapSName(WrapS wrap);
bool WrapSFromName(const char* name, WrapS& value);

// A setting that cannot be used. Setting() is the tool's long option name without its dashes
// ("scale-s", "matrix", "adaptive-coeff", ...); what() is "<setting>: <problem and allowed range>";
// Problem() is the same text without the setting's name.
class MeshSettingsError : public std::invalid_argument
{
public:
  MeshSettingsError(const std::string& setting, const std::string& problem)
    : std::invalid_argument(setting + ": " + problem), _Setting(setting), _Problem(problem)
  {}
  const std::string& Setting() const { return _Setting; }
  const std::string& Problem() const { return _Problem; }

private:
  std::string _Setting;
  std::string _Problem;
};

// A setting that cannot be used: the setting's name as the settings table spells it and the problem
// (with the allowed range), for a front end to word in its own terms.
struct SettingProblem
{
  std::string setting;  // "scale-s"
  std::string problem;  // "1e-50 rounds to 0 as a float and a scale divides (...)"
};

// A setting away from its default that plays no part in the chosen type and mode: the setting and
// its value as the table writes them, what makes it play no part (`cause`: the setting "per-face",
// "flat" or "type", `causeValue` the type's name for "type"), and why.
struct IneffectiveSetting
{
  std::string setting;     // "flip-s"
  std::string value;       // "true"; "off" for a fix-seams set off
  std::string cause;       // "per-face"
  std::string causeValue;  // "spherical" when cause is "type", else ""
  std::string reason;      // "the per-face projection has no flips"
};

// Everything one run of MapMeshes needs besides the meshes. The defaults are the tool's: cubic,
// identity gizmo along z, fitted with the aspect kept, one side per face, seams fixed.
//
// The gizmo's placement is composed as T * Rz * Ry * Rx * S * M: the `matrix` M first, then the
// `gizmoScale` S, the `rotateGizmoDegrees` turns about x, then y, then z, then the `translate` T.
// The fit (unless Off) then centres this placement on the bounding box of the mapped meshes in
// world space, and the `axis` turns it, so that the whole placement passed to the operator is
//     Translate(box centre) * AxisTurn * T * Rz * Ry * Rx * S * M
// (with Off: AxisTurn * T * Rz * Ry * Rx * S * M, nothing centred): the explicit gizmo options act in
// the fitted, turned frame. The texture side: flips and rotation act on the raw pair first; the
// fit divides by the measured extent and shifts the result to start at 0; `scaleS`/`scaleT` then
// divide and `translateS`/`translateT` subtract, on the fitted [0, 1] texture (scale 2 makes the
// texture look twice as large, about the corner (0, 0)). With Off the texture values go to the
// operator as given (its placement adds 0.5 to s and t). The uv type maps the channel itself: its
// default is no fit, and its translations are offset by 0.5 so that the defaults pass the channel
// through unchanged.
struct MeshMapSettings
{
  // The mapping type. A value outside 0 to 8 is refused unless `allowRawType` is set (the operator
  // then places every vertex at the placement of (0, 0)).
  XelMappingType type = CubicMapping;
  bool allowRawType = false;

  // The gizmo. `matrix`: 12 numbers row by row with the translation last in each row, as the tool's
  // --matrix takes them (a00 a01 a02 t0 a10 a11 a12 t1 a20 a21 a22 t2).
  double matrix[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  double translate[3] = {0, 0, 0};
  double rotateGizmoDegrees[3] = {0, 0, 0};
  double gizmoScale = 1.0;
  GizmoAxis axis = GizmoAxis::Auto;

  // The texture placement. Scales divide (not 0 once rounded to float); translations subtract;
  // the rotation turns (s, t) before the scales. `size` divides positions in the normal and
  // adaptive types and in per-face mapping (0 means 1). `adaptiveCoeff`: 0 to kMaxAdaptiveCoeff.
  // `useNormal`: planar vertices whose mapped normal has z > 0 get s = t = 65535 (the fit leaves
  // them out of its measure).
  bool flipS = false;
  bool flipT = false;
  double scaleS = 1.0;
  double scaleT = 1.0;
  double translateS = 0.0;
  double translateT = 0.0;
  double rotationDegrees = 0.0;
  double size = 1.0;
  int adaptiveCoeff = 0;
  bool useNormal = false;

  // The mesh handling.
  // perFace: every triangle is a face set of the operator's mesh path (projected along its own
  //   normals; the type, the flips and use-normal play no part).
  // flat: every triangle gets its own three vertices with its face normal, for the mapping and in
  //   the result.
  // sides: unset means Face for the side-choosing types (see ChoosesSideByNormal).
  // fixSeams: unset means on for the types with a longitude seam (see HasLongitudeSeam).
  // fit: unset means Aspect; Stretch for the spherical and cylindrical types (one turn across s
  //   and the height across t fill the whole texture); Off for the uv type.
  // wrapS: unset means Angle with the fit and Arc without; the cylindrical type with caps always
  //   takes Arc (its planar caps are in model units, which only an arc-length side meets at the
  //   rim). See EffectiveWrapS.
  // wrapTiles: how many tiles one turn holds round the wrap of the spherical and cylindrical types,
  //   so that a tiling texture meets itself there: "auto" is one with the fit and nothing without,
  //   a count forces that many, "off" lets the fit measure s like any other range. A turn is 2 pi
  //   with Angle, 2 pi times the widest radius with Arc. Only a texture rotation of 0 keeps s along
  //   the wrap; with another the count plays no part.
  // uvSource: the UV channel the uv type reads; the scene layer picks it, MapMeshes reads what the
  //   MeshInput's `uvs` points to.
  // smoothNormals: compute area-weighted smooth normals even for meshes that carry their own.
  // threads: workers that map ranges of the vertex call, or chunks of triangles on the corner paths
  //   (sides face, per-face, flat), side by side; 0 means one per core for calls of 10^5 vertices
  //   or corners or more (2^21 corners on the sides-face path) and 1 below (ThreadsForCall), 1
  //   maps on the calling thread. Any count gives the same bits.
  bool perFace = false;
  bool flat = false;
  std::optional<SideChoice> sides;
  std::optional<bool> fixSeams;
  std::optional<FitMode> fit;
  std::optional<WrapS> wrapS;
  CountOrChoice wrapTiles;
  // tileSize: the real-world size of one texture repeat along the surface (round the wrap an arc
  //   length), in s and in t; 0 means none (the fit scales, or the scales alone with it off). With
  //   a size the fit only translates, and `size` plays no part. A value without a unit is in the
  //   model's unit.
  // unit: the model's unit where the file states none ("mm", "cm", "m", "in", "ft"); the file's
  //   own, fileMetresPerUnit, wins.
  // fileMetresPerUnit: the metres of one model unit as the file states them (glTF 1; an FBX file's
  //   unit factor); 0 when it states none. A scene front end sets it; no front end offers it.
  // textureAspect: the texture's width to height, so that a non-square texture keeps square
  //   texels on the surface: t's scale is s's times H/W (with the aspect fit, a tile size, or the
  //   fit off; stretch fills the texture and takes none). "auto": the front end's image (the tool's
  //   --texture); 1:1 where there is none.
  // minIsland: with one side per face (cubic, cylindrical), an island of fewer triangles than this
  //   whose normals all lie near a side boundary joins its neighbour (no speckles on noisy or
  //   decimated surfaces); 0 or 1 keeps every island.
  Length tileSize;
  Ratio textureAspect;
  int minIsland = 16;
  std::string unit = "m";
  double fileMetresPerUnit = 0.0;
  int uvSource = 0;
  bool smoothNormals = false;
  int threads = 0;

  // The side choice, seam fix and fit that apply to this type and mode, the unset ones resolved.
  SideChoice EffectiveSides() const;
  bool EffectiveFixSeams() const;
  FitMode EffectiveFit() const;
  // The axis the gizmo follows: `axis`, Auto taken as z (a scene front end resolves Auto first).
  GizmoAxis EffectiveAxis() const;
  // The texture's height over its width (1 for auto).
  double TextureHeightOverWidth() const;
  // The metres of one model unit: fileMetresPerUnit when the file states it, else `unit`'s.
  double MetresPerModelUnit() const;
  // The tile size in the model's unit, and in metres; 0 for none.
  double TileInModelUnits() const;
  double TileMetres() const;
  // What s measures round the wrap (Arc for every type without one, and per face).
  WrapS EffectiveWrapS() const;
  // The tiles one turn holds, or 0 when the wrap sets no scale (no wrap, per face, a texture
  // rotation, "off", or "auto" with the fit off and no tile size); -1 for "auto" with a tile size:
  // the whole number nearest to the widest ring over the tile (MapMeshes measures the ring).
  int EffectiveWrapTiles() const;

  // Throws MeshSettingsError for the first setting that cannot be used: an unknown type, a value
  // its row of the settings table refuses (CheckSettingValue: a non-finite number, a choice outside
  // the row's words, a count outside the row's range), then one beyond the float range where the
  // operator stores floats, a scale that rounds to float 0, a singular placement (gizmo-scale 0 or
  // a singular matrix). Size 0 is valid (it means 1). Returns normally when every setting can be
  // used.
  void Validate() const;

  // The problem Validate throws for, or nothing when every setting can be used.
  std::optional<SettingProblem> FirstProblem() const;

  // One entry per setting that plays no part in the chosen type and mode, in a fixed order; empty when every setting set away from its default acts. Settings at their
  // defaults (or unset) are never named. ToolLine (XelRmaSettingsTable.h) words one as the tool does.
  std::vector<IneffectiveSetting> IneffectiveSettings() const;

  // The user's gizmo placement T * Rz * Ry * Rx * S * M, degrees turned to radians in double.
  // Does not check the settings (Validate does).
  XelMathTransformation GizmoPlacement() const;
};

// The rotation that turns the gizmo's z axis onto the model's `axis` (exact: every coefficient is
// 0, 1 or -1). Z gives the identity; Y turns about x by -90 degrees (gizmo x stays x, gizmo y goes
// to -z), X turns about y by +90 degrees (gizmo y stays y, gizmo x goes to -z); the negative axes
// turn the other way (NegZ: half a turn about x). Auto gives the identity, as Z.
XelMath3x3Matrix GizmoAxisTurn(GizmoAxis axis);
}  // namespace xelrma
