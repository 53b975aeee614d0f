// The settings' names, checks and warnings, and the composition of the user's gizmo placement.

#include "XelRmaMeshSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "XelMathConstants.h"
#include "XelMathCorrectlyRounded.h"
#include "XelRmaMappingTypes.h"
#include "XelRmaSettingsTable.h"

#include <initializer_list>

namespace xelrma
{
namespace
{
// A name's place in the table is its enum value, so a table must list its words in the order of
// the enumerators. The match is exact, case included. A null or unknown name returns false and
// leaves value as it was.
template <class Enum, std::size_t N>
bool FromName(const char* name, const char* const (&names)[N], Enum& value)
{
  for (std::size_t i = 0; i < N; ++i)
    if (name != nullptr && std::strcmp(name, names[i]) == 0)
    {
      value = static_cast<Enum>(i);
      return true;
    }
  return false;
}

// Gives null for a value outside the table. A negative value turns into a huge index and fails the
// same test. FirstProblem relies on this to refuse a wrap-s that was cast from a bad number.
template <class Enum, std::size_t N>
const char* NameOf(Enum value, const char* const (&names)[N])
{
  const auto index = static_cast<std::size_t>(value);
  return index < N ? names[index] : nullptr;
}

// A word added in the middle of a table shifts the values of those after it, so the enum must
// change with it: "auto", at index 6, is read as GizmoAxis value 6.
constexpr const char* kFitModeNames[] = {"aspect", "stretch", "off"};
constexpr const char* kSideChoiceNames[] = {"face", "vertex"};
constexpr const char* kGizmoAxisNames[] = {"x", "y", "z", "-x", "-y", "-z", "auto"};
constexpr const char* kWrapSNames[] = {"angle", "arc"};

// The largest float, held as a double so that a value can be compared before it is narrowed.
constexpr double kFloatMax = 3.4028234663852886e38;

// Nine significant digits need at most 16 characters, as in -1.23456789e-308, so the buffer holds
// whatever double is given.
std::string Number(double value)
{
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

void RequireFinite(const char* setting, double value)
{
  if (!std::isfinite(value))
    throw MeshSettingsError(setting, Number(value) + " is not a finite number");
}

// A value the operator stores as a float: finite and within the float range.
void RequireFloat(const char* setting, double value)
{
  // Must come first: a NaN compares false with the limit and would pass the range test.
  RequireFinite(setting, value);
  if (std::fabs(value) > kFloatMax)
    throw MeshSettingsError(setting, Number(value) + " is beyond the float range (a number from -3.4e38 to 3.4e38)");
}

// A divisor: a float that does not round to 0.
void RequireScale(const char* setting, double value)
{
  RequireFloat(setting, value);
  // Tested after narrowing, because the double itself may be non-zero: 1e-50 is, yet it becomes 0
  // as a float.
  if (static_cast<float>(value) == 0.0f)
    throw MeshSettingsError(setting, Number(value) +
                                       " rounds to 0 as a float and a scale divides (a non-zero number from "
                                       "1.2e-38 to 3.4e38 in size)");
}

// A size of 0 means 1, so it plays no part when it is either.
bool SizeIsDefault(double size) { return size == 0.0 || size == 1.0; }
}  // namespace

const char* FitModeName(FitMode mode) { return NameOf(mode, kFitModeNames); }
bool FitModeFromName(const char* name, FitMode& value) { return FromName(name, kFitModeNames, value); }
const char* SideChoiceName(SideChoice choice) { return NameOf(choice, kSideChoiceNames); }
bool SideChoiceFromName(const char* name, SideChoice& value) { return FromName(name, kSideChoiceNames, value); }
const char* GizmoAxisName(GizmoAxis axis) { return NameOf(axis, kGizmoAxisNames); }
bool GizmoAxisFromName(const char* name, GizmoAxis& value) { return FromName(name, kGizmoAxisNames, value); }
const char* WrapSName(WrapS wrap) { return NameOf(wrap, kWrapSNames); }
bool WrapSFromName(const char* name, WrapS& value) { return FromName(name, kWrapSNames, value); }

// Auto falls back to Z here, which GizmoAxisTurn answers with no turn.
GizmoAxis MeshMapSettings::EffectiveAxis() const { return axis == GizmoAxis::Auto ? GizmoAxis::Z : axis; }

// The setting stays optional so that IneffectiveSettings can tell a choice that was made from this
// default, even where the two are equal.
SideChoice MeshMapSettings::EffectiveSides() const { return sides.value_or(SideChoice::Face); }

bool MeshMapSettings::EffectiveFixSeams() const { return fixSeams.value_or(true); }

FitMode MeshMapSettings::EffectiveFit() const
{
  // The uv type reads coordinates the artist already laid out: by default they pass through.
  if (fit)
    return *fit;
  // Tested before the type, because per-face mapping projects without regard to it: a spherical
  // type mapped per face gets Aspect, not Stretch.
  if (perFace)
    return FitMode::Aspect;
  if (type == ExplicitUVMapping)
    return FitMode::Off;
  // Round the axis one turn spans s and the height t: stretched, both fill the texture; with one
  // scale the sphere's half turn pole to pole would fill half of t.
  return HasLongitudeSeam(type) ? FitMode::Stretch : FitMode::Aspect;
}

// The first test overrides even a wrapS that was set; past it, a set value wins over the default.
// A spherical type with nothing set is stretched and wraps by angle; giving it a tile size, or
// turning the fit off, makes the default an arc length.
WrapS MeshMapSettings::EffectiveWrapS() const
{
  // The caps of the cylindrical type are planar, in model units: only an arc-length side meets
  // them at the rim with the same scale.
  if (perFace || !HasLongitudeSeam(type) || type == CylindricalMapping)
    return WrapS::Arc;
  // A tile size is a length along the surface: s an arc length measures it.
  return wrapS.value_or(EffectiveFit() != FitMode::Off && !(tileSize.value > 0.0) ? WrapS::Angle : WrapS::Arc);
}

// An aspect of 2048:1024 gives 0.5. A word in place of the numbers gives 1. The division relies on
// the positive numbers that FirstProblem demands.
double MeshMapSettings::TextureHeightOverWidth() const
{
  return textureAspect.word.empty() ? textureAspect.height / textureAspect.width : 1.0;
}

// The unit stated by the file wins over the unit setting, and 0 means that the file states none.
// The final 1.0 is for a word that matches no suffix.
double MeshMapSettings::MetresPerModelUnit() const
{
  if (fileMetresPerUnit > 0.0)
    return fileMetresPerUnit;
  for (LengthUnit u :
       {LengthUnit::Millimetre, LengthUnit::Centimetre, LengthUnit::Metre, LengthUnit::Inch, LengthUnit::Foot})
    if (unit == LengthUnitSuffix(u))
      return MetresPerUnit(u);
  return 1.0;
}

// Gives 0 when there is no tile size. A size in the file's unit is already in model units; others
// go through metres: 50 cm in a model in mm is 50 * 0.01 / 0.001 = 500 units.
double MeshMapSettings::TileInModelUnits() const
{
  if (!(tileSize.value > 0.0))
    return 0.0;
  return tileSize.unit == LengthUnit::File ? tileSize.value
                                           : tileSize.value * MetresPerUnit(tileSize.unit) / MetresPerModelUnit();
}

// The same length in metres, with 0 again for none. Here it is the file's unit that needs the
// model's scale: 2 units of a model in inches are 2 * 0.0254 = 0.0508 m.
double MeshMapSettings::TileMetres() const
{
  if (!(tileSize.value > 0.0))
    return 0.0;
  return tileSize.unit == LengthUnit::File ? tileSize.value * MetresPerModelUnit()
                                           : tileSize.value * MetresPerUnit(tileSize.unit);
}

// Returns 0 where no count of tiles applies, a positive count where one does, and -1 where auto is
// combined with a tile size, so callers must tell the three apart by sign.
int MeshMapSettings::EffectiveWrapTiles() const
{
  // A texture rotation turns s off the wrap: no count of tiles meets itself there.
  if (perFace || !HasLongitudeSeam(type) || rotationDegrees != 0.0 || wrapTiles.word == "off")
    return 0;
  // A spherical type with its default fit and no tile size gets 1, one texture round the axis;
  // with the fit off it gets 0.
  if (wrapTiles.word == "auto")
    return tileSize.value > 0.0 ? -1 : EffectiveFit() != FitMode::Off ? 1 : 0;
  return wrapTiles.count;
}

// The steps do not commute, so their order is part of what the settings mean: the matrix, the
// uniform scale, the turns about x, y and z, then the shift. FirstProblem checks the result as a
// whole, since fields that are fine one by one can still combine into a singular or overflowing
// placement.
XelMathTransformation MeshMapSettings::GizmoPlacement() const
{
  const double* m = matrix;
  XelMathTransformation placement = XelMathTransformation::FromRows(m);
  placement = XelCompose(XelMathTransformation(XelMathPoint(), gizmoScale), placement);
  // The turns' sines and cosines are the correctly rounded doubles, the same on every platform.
  const double ax = XelRadians(rotateGizmoDegrees[0]);
  const double ay = XelRadians(rotateGizmoDegrees[1]);
  const double az = XelRadians(rotateGizmoDegrees[2]);
  // A zero angle skips its composition, so the coefficients stay bit for bit as they were.
  if (ax != 0.0)
  {
    // The matrix is given by rows. At 90 degrees c is 0 and s is 1, so this turn takes y to z; the
    // ones below take z to x and x to y.
    const double c = XelCosine(ax), s = XelSine(ax);
    placement = XelCompose(XelMathTransformation(XelMath3x3Matrix(1, 0, 0, 0, c, -s, 0, s, c), XelMathVector()),
                           placement);
  }
  if (ay != 0.0)
  {
    const double c = XelCosine(ay), s = XelSine(ay);
    placement = XelCompose(XelMathTransformation(XelMath3x3Matrix(c, 0, s, 0, 1, 0, -s, 0, c), XelMathVector()),
                           placement);
  }
  if (az != 0.0)
  {
    const double c = XelCosine(az), s = XelSine(az);
    placement = XelCompose(XelMathTransformation(XelMath3x3Matrix(c, -s, 0, s, c, 0, 0, 0, 1), XelMathVector()),
                           placement);
  }
  // Added to the finished translation, so neither the scale nor the turns affect it: a translate
  // of 1 0 0 moves the gizmo by 1 along the model's x whatever the angles.
  const XelMathVector& t = placement.Translation();
  return XelMathTransformation(placement.Linear(), XelMathVector(t.GetX() + translate[0], t.GetY() + translate[1],
                                                                 t.GetZ() + translate[2]));
}

// The third column is where the gizmo's z axis goes, and so the axis asked for: for X it is (1, 0,
// 0), for NegY (0, -1, 0). The matrices written out here have determinant 1, so they turn the
// gizmo without mirroring it. Keep that when changing an entry.
XelMath3x3Matrix GizmoAxisTurn(GizmoAxis axis)
{
  // Columns: where the gizmo's x, y and z axes go in the model.
  switch (axis)
  {
  case GizmoAxis::X:
    return XelMath3x3Matrix(0, 0, 1, 0, 1, 0, -1, 0, 0);
  case GizmoAxis::Y:
    return XelMath3x3Matrix(1, 0, 0, 0, 0, 1, 0, -1, 0);
  case GizmoAxis::NegX:
    return XelMath3x3Matrix(0, 0, -1, 0, 1, 0, 1, 0, 0);
  case GizmoAxis::NegY:
    return XelMath3x3Matrix(1, 0, 0, 0, 0, -1, 0, 1, 0);
  case GizmoAxis::NegZ:
    return XelMath3x3Matrix(1, 0, 0, 0, -1, 0, 0, 0, -1);
  case GizmoAxis::Z:
  case GizmoAxis::Auto:
    break;
  }
  // Reached for Z and Auto, and for a value outside the enum. It relies on the default matrix
  // being the identity.
  return XelMath3x3Matrix();
}

// The throwing form of FirstProblem, so both report the same setting in the same words.
void MeshMapSettings::Validate() const
{
  if (const std::optional<SettingProblem> problem = FirstProblem())
    throw MeshSettingsError(problem->setting, problem->problem);
}

// Returns nothing when the settings can be used. The order of the checks decides which problem is
// reported when there are several, and later checks build on earlier ones: the placement is
// composed from values already checked. Exceptions other than MeshSettingsError pass through to
// the caller.
std::optional<SettingProblem> MeshMapSettings::FirstProblem() const
{
  // The checks stop at the first problem by throwing; the caller gets it as a value.
  const auto check = [this] {
    if (!allowRawType && (type < 0 || type >= kMappingTypeCount))
    {
      std::string names;
      for (const char* name : kMappingTypeNames)
        names += (names.empty() ? "" : ", ") + std::string(name);
      throw MeshSettingsError("type", "unknown mapping type " + std::to_string(static_cast<int>(type)) + " (0 to " +
                                        std::to_string(kMappingTypeCount - 1) + ": " + names + ")");
    }
    // Every row's own grammar, choices and range, as the front ends check a value they read: one
    // check, so that a value refused there is refused here in the same words. A raw type (a host's
    // escape, allowed above) is not among the type row's words.
    for (const SettingRow<MeshMapSettings>& row : MeshSettingRows())
    {
      if (allowRawType && std::strcmp(row.name, "type") == 0)
        continue;
      // Made anew for each row, so nothing read from one setting is left over for the next.
      SettingValue value;
      row.get(*this, value);
      CheckSettingValue(row, value);
    }
    // The inverse test further down is about the whole placement and blames the matrix; testing
    // the scale here names the setting that is at fault.
    if (gizmoScale == 0.0)
      throw MeshSettingsError("gizmo-scale", "0 makes the placement singular (a non-zero number)");
    RequireScale("scale-s", scaleS);
    RequireScale("scale-t", scaleT);
    RequireFloat("translate-s", translateS);
    RequireFloat("translate-t", translateT);
    // The limit applies after the conversion: 1e40 degrees is more than a float holds, but about
    // 1.7e38 radians, and passes this test.
    if (!std::isfinite(static_cast<float>(XelRadians(rotationDegrees))))
      throw MeshSettingsError("rotation", Number(rotationDegrees) + " degrees is beyond the float range in radians");
    RequireFloat("size", size);
    // What the rows' kinds do not say: a length's unit, a ratio of two positive numbers, the file's
    // own unit.
    if (minIsland < 0 || minIsland > 1000)
      throw MeshSettingsError("min-island", std::to_string(minIsland) + " is outside 0 to 1000");
    // A negative answer from MetresPerUnit marks a unit that is not a length, and is refused along
    // with a bad value.
    if (!std::isfinite(tileSize.value) || tileSize.value < 0.0 || tileSize.value > kFloatMax ||
        MetresPerUnit(tileSize.unit) < 0.0)
      throw MeshSettingsError("tile-size", Number(tileSize.value) +
                                             " is not a size (0 for none, or a positive length with mm, cm, m, in "
                                             "or ft)");
    // The quotient is tested as well as the two numbers, since TextureHeightOverWidth returns it:
    // 1e200:1e-200 has two positive finite sides, but its height over width underflows to 0.
    if (textureAspect.word.empty()
          ? !(textureAspect.width > 0.0 && textureAspect.height > 0.0 && std::isfinite(textureAspect.width) &&
              std::isfinite(textureAspect.height) && std::isfinite(textureAspect.height / textureAspect.width) &&
              textureAspect.height / textureAspect.width > 0.0)
          : textureAspect.word != "auto")
      throw MeshSettingsError("texture-aspect", "not W:H of two positive numbers, or auto");
    // These are the words MetresPerModelUnit looks up, so a unit added here needs its place in
    // that loop too, or it would count as metres.
    if (unit != "mm" && unit != "cm" && unit != "m" && unit != "in" && unit != "ft")
      throw MeshSettingsError("unit", "'" + unit + "' is not one of mm, cm, m, in, ft");
    if (!std::isfinite(fileMetresPerUnit) || fileMetresPerUnit < 0.0)
      throw MeshSettingsError("unit", "the file's unit of " + Number(fileMetresPerUnit) + " m is not a length");
    if (wrapS && WrapSName(*wrapS) == nullptr)
      throw MeshSettingsError("wrap-s", "not one of angle, arc");
    // An empty word means that the count is the setting, and it must lie in range; otherwise the
    // word decides and the count is not looked at.
    if (wrapTiles.word.empty() ? wrapTiles.count < 1 || wrapTiles.count > kMaxWrapTiles
                               : wrapTiles.word != "auto" && wrapTiles.word != "off")
      throw MeshSettingsError("wrap-tiles",
                              (wrapTiles.word.empty() ? std::to_string(wrapTiles.count) : "'" + wrapTiles.word + "'") +
                                " is not auto, off or a count of tiles from 1 to " + std::to_string(kMaxWrapTiles));

    // The whole placement must be invertible with finite coefficients: the operator maps with its
    // inverse, and a singular one would keep the previous transformation without a word.
    const XelMathTransformation placement = GizmoPlacement();
    // Three rows of four: the linear part and the translation. They are tested before the inverse
    // is taken, so that an overflow is reported as such and not as a singular matrix.
    double coefficients[12];
    placement.GetCoef(coefficients, 12);
    for (double value : coefficients)
      if (!std::isfinite(value))
        throw MeshSettingsError("matrix", "the placement has coefficients beyond the double range");
    XelMathTransformation inverse;
    if (!placement.Inverse(inverse))
      throw MeshSettingsError("matrix", "the placement is singular: its linear part has no inverse (give a matrix "
                                        "of non-zero determinant)");
    // An inverse can exist and still overflow: a scale of 1e-310 is a non-zero double, but its
    // reciprocal, 1e310, is beyond the double range.
    inverse.GetCoef(coefficients, 12);
    for (double value : coefficients)
      if (!std::isfinite(value))
        throw MeshSettingsError("matrix", "the placement's inverse has coefficients beyond the double range");
  };
  try
  {
    check();
  }
  catch (const MeshSettingsError& error)
  {
    // The exception's parts are copied into the result, which therefore does not depend on the
    // exception's lifetime.
    return SettingProblem{error.Setting(), error.Problem()};
  }
  return std::nullopt;
}

// Lists settings that were changed but have no effect with the others as they are. These are
// notes, not errors: nothing is thrown for them, and an empty list means there is nothing to say.
// The conditions mirror PathOf and the Effective functions, so a change to those rules has to be
// repeated here.
std::vector<IneffectiveSetting> MeshMapSettings::IneffectiveSettings() const
{
  std::vector<IneffectiveSetting> notes;
  // A raw type may have no name in the table, and a null pointer must not reach the string.
  const std::string typeName = MappingTypeName(type) != nullptr ? MappingTypeName(type) : "raw";
  const auto note = [&](const char* setting, const char* cause, const std::string& reason) {
    // The row supplies the setting's value as text; a name without a row gets an empty text
    // instead. The type's name is filled in when the type is the cause, and left empty otherwise.
    const SettingRow<MeshMapSettings>* row = FindSetting(MeshSettingRows(), setting);
    notes.push_back({setting, row != nullptr ? SettingText(*row, *this) : std::string(), cause,
                     std::strcmp(cause, "type") == 0 ? typeName : std::string(), reason});
  };
  const auto byType = [&](const char* setting, const std::string& reason) { note(setting, "type", reason); };
  const bool vertexPath = !perFace;
  // Judged from the settings alone: whether a mesh really has UVs is not known here, whereas
  // Prepare looks at that too.
  const bool readsUVs = vertexPath && ReadsUVs(type);

  if (perFace)
  {
    if (flipS)
      note("flip-s", "per-face", "the per-face projection has no flips");
    if (flipT)
      note("flip-t", "per-face", "the per-face projection has no flips");
    if (type != CubicMapping)
      note("type", "per-face", "every triangle is projected along its own normal");
    if (useNormal)
      note("use-normal", "per-face", "the per-face projection marks no vertex");
    if (adaptiveCoeff != 0)
      note("adaptive-coeff", "per-face", "the per-face projection uses no sectors");
  }
  else
  {
    // Sizes 0 and 1 behave alike, so neither is worth a note.
    if (!SizeIsDefault(size) && !UsesSize(type))
      byType("size", "only the normal and adaptive types and per-face mapping divide by it");
    if (useNormal && type != PlanarMapping)
      byType("use-normal", "only the planar type marks vertices facing +z");
    if (adaptiveCoeff != 0 && type != AdaptiveMapping)
      byType("adaptive-coeff", "only the adaptive type uses sectors");
  }
  // At most one note comes out of this chain, with the causes in the order PathOf tests them: per
  // face, flat, then the type.
  if (sides)
  {
    if (perFace)
      note("sides", "per-face", "every triangle is projected on its own");
    else if (flat)
      note("sides", "flat", "every corner already carries its face's normal");
    else if (!ChoosesSideByNormal(type))
      byType("sides", "only the cubic and cylindrical types choose a side by the normal");
  }
  // Tests whether the setting was given, not whether it is true, so an explicit "no" is noted as
  // well.
  if (fixSeams && perFace)
    note("fix-seams", "per-face", "no triangle crosses a wrap");
  else if (fixSeams && !HasLongitudeSeam(type))
    byType("fix-seams", "only the spherical and cylindrical types have a longitude seam");
  // The wrap settings: only the types with a longitude seam wrap, not per face.
  const bool wrapSSet = wrapS.has_value(), wrapTilesSet = wrapTiles.word != "auto";
  const char* const noWrap = "only the spherical and cylindrical types wrap round an axis";
  if (perFace)
  {
    if (wrapSSet)
      note("wrap-s", "per-face", "every triangle is projected on its own");
    if (wrapTilesSet)
      note("wrap-tiles", "per-face", "every triangle is projected on its own");
  }
  else if (!HasLongitudeSeam(type))
  {
    if (wrapSSet)
      byType("wrap-s", noWrap);
    if (wrapTilesSet)
      byType("wrap-tiles", noWrap);
  }
  else
  {
    // An explicit arc is not noted, since it is what EffectiveWrapS returns for the cylindrical
    // type anyway.
    if (wrapSSet && *wrapS == WrapS::Angle && type == CylindricalMapping)
      byType("wrap-s", "its planar caps keep s an arc length, which the side must meet at the rim");
    // Concerns a count of tiles alone: with "off" EffectiveWrapTiles gives 0 whether there is a
    // rotation or not.
    if (wrapTilesSet && wrapTiles.word.empty() && rotationDegrees != 0.0)
      note("wrap-tiles", "rotation", "the texture rotation turns s off the wrap");
  }
  // The real-world size: the uv type's channel has no length; the size then sets the scale.
  const bool tiled = tileSize.value > 0.0;
  if (tiled && readsUVs)
    byType("tile-size", "the channel is read, not measured on the surface");
  // Limited to the cases where size would otherwise count, so it does not add to the note above
  // about types that ignore size.
  if (tiled && !SizeIsDefault(size) && (perFace || UsesSize(type)))
    note("size", "tile-size", "the tile size sets the texture's scale");
  // An aspect given as two numbers has no word. A 2:1 aspect on a spherical type with the default
  // fit and no tile size lands in the second branch, because stretching fills the texture whatever
  // its shape.
  if (textureAspect.word.empty() && readsUVs)
    byType("texture-aspect", "the channel is read, not measured on the surface");
  else if (textureAspect.word.empty() && !tiled && EffectiveFit() == FitMode::Stretch)
    note("texture-aspect", "fit", "stretch fills the texture on both sides");
  // The unit matters solely through a tile size that is measured on the surface. Where there is
  // one, a unit stated by the file still wins, as in MetresPerModelUnit, and the second branch
  // says so.
  if (unit != "m" && !(tiled && !readsUVs))
    note("unit", "tile-size", "only a tile size is measured in the model's unit");
  else if (unit != "m" && fileMetresPerUnit > 0.0)
    note("unit", "tile-size", "the file states its own unit");
  // Compared with a freshly made settings object, so the note follows the default if that is
  // changed.
  if (minIsland != MeshMapSettings().minIsland)
  {
    if (perFace)
      note("min-island", "per-face", "every triangle is projected on its own");
    else if (flat)
      note("min-island", "flat", "every corner is mapped on its own");
    else if (!ChoosesSideByNormal(type))
      byType("min-island", "only the cubic and cylindrical types choose a side by the normal");
    else if (EffectiveSides() != SideChoice::Face)
      note("min-island", "sides", "only the side chosen per face has islands");
  }
  if (uvSource != 0 && !readsUVs)
  {
    if (perFace)
      note("uv-source", "per-face", "the per-face projection reads no UVs");
    else
      byType("uv-source", "only the uv type reads a UV channel");
  }
  // Reading a channel ignores the gizmo, so its fields are compared with their defaults one by
  // one. The comparison is exact: a matrix typed in with the default values gets no note, the
  // smallest difference does.
  if (readsUVs)
  {
    const MeshMapSettings defaults;
    const char* const reason = "the channel is read, not projected";
    if (!std::equal(std::begin(matrix), std::end(matrix), std::begin(defaults.matrix)))
      byType("matrix", reason);
    if (!std::equal(std::begin(translate), std::end(translate), std::begin(defaults.translate)))
      byType("translate", reason);
    if (!std::equal(std::begin(rotateGizmoDegrees), std::end(rotateGizmoDegrees),
                    std::begin(defaults.rotateGizmoDegrees)))
      byType("rotate-gizmo", reason);
    if (gizmoScale != defaults.gizmoScale)
      byType("gizmo-scale", reason);
    if (axis != defaults.axis)
      byType("axis", reason);
  }
  if (smoothNormals && flat)
    note("smooth-normals", "flat", "every corner gets its face's normal");
  return notes;
}
}  // namespace xelrma
