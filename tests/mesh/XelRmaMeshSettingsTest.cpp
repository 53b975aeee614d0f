// MeshMapSettings: the checks, the warnings for settings that play no part, and the names.

#include <functional>

#include "XelRmaMeshTestSupport.h"
#include "XelRmaSettingsTable.h"

using namespace xelrma;

// Exercises settings objects on their own, with no mesh mapped. Two table-driven tests apply one
// small change per row to a freshly built default object, so rows stay independent, then compare
// what Validate throws or what IneffectiveSettings returns. The others turn enum values into names
// and back, and push one point through the composed gizmo matrix. An invalid setting is an
// exception carrying the setting's name, while a setting without effect is only a returned note
// that ToolLine turns into text.
TEST(MeshMapSettings, ValidateNamesTheSetting)
{
  // Several rows sit just past a float limit although the fields take doubles: 1e-50 is nonzero as
  // a double but rounds to 0 as a float, and 1e39 and -1e40 exceed the largest float, about
  // 3.4e38. In the singular row, matrix[10] is the third diagonal term of a 4x4 matrix (4 * 2 +
  // 2), so zeroing it flattens z and leaves no inverse.
  struct Row
  {
    const char* what;
    std::function<void(MeshMapSettings&)> change;
    const char* setting;  // null: valid
  } rows[] = {
    {"defaults", [](MeshMapSettings&) {}, nullptr},
    {"size 0 means 1", [](MeshMapSettings& s) { s.size = 0; }, nullptr},
    {"raw type allowed", [](MeshMapSettings& s) { s.type = XelMappingType(12), s.allowRawType = true; }, nullptr},
    {"unknown type", [](MeshMapSettings& s) { s.type = XelMappingType(9); }, "type"},
    {"negative type", [](MeshMapSettings& s) { s.type = XelMappingType(-1); }, "type"},
    {"scale rounding to float 0", [](MeshMapSettings& s) { s.scaleS = 1e-50; }, "scale-s"},
    {"scale of 0", [](MeshMapSettings& s) { s.scaleT = 0; }, "scale-t"},
    {"scale beyond the float range", [](MeshMapSettings& s) { s.scaleS = 1e39; }, "scale-s"},
    {"NaN translation", [](MeshMapSettings& s) { s.translateT = std::nan(""); }, "translate-t"},
    {"infinite rotation", [](MeshMapSettings& s) { s.rotationDegrees = INFINITY; }, "rotation"},
    {"NaN in the matrix", [](MeshMapSettings& s) { s.matrix[5] = std::nan(""); }, "matrix"},
    {"singular matrix", [](MeshMapSettings& s) { s.matrix[10] = 0; }, "matrix"},
    {"gizmo scale 0", [](MeshMapSettings& s) { s.gizmoScale = 0; }, "gizmo-scale"},
    {"infinite gizmo translation", [](MeshMapSettings& s) { s.translate[1] = -INFINITY; }, "translate"},
    {"NaN gizmo turn", [](MeshMapSettings& s) { s.rotateGizmoDegrees[2] = std::nan(""); }, "rotate-gizmo"},
    {"coefficient above the table", [](MeshMapSettings& s) { s.adaptiveCoeff = kMaxAdaptiveCoeff + 1; },
     "adaptive-coeff"},
    {"negative coefficient", [](MeshMapSettings& s) { s.adaptiveCoeff = -1; }, "adaptive-coeff"},
    {"size beyond the float range", [](MeshMapSettings& s) { s.size = -1e40; }, "size"},
    {"negative uv source", [](MeshMapSettings& s) { s.uvSource = -1; }, "uv-source"},
    {"negative threads", [](MeshMapSettings& s) { s.threads = -2; }, "threads"},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.what);
    MeshMapSettings settings;
    row.change(settings);
    if (row.setting == nullptr)
    {
      EXPECT_NO_THROW(settings.Validate());
      continue;
    }
    try
    {
      settings.Validate();
      // Reached only if Validate returned normally. The failure is not fatal, so the remaining
      // rows still run.
      ADD_FAILURE() << "accepted";
    }
    catch (const MeshSettingsError& error)
    {
      EXPECT_EQ(error.Setting(), row.setting);
      // The message must be the setting, a colon and a space, then the problem text, so callers
      // can show what() alone or use the two parts.
      EXPECT_EQ(std::string(error.what()), std::string(row.setting) + ": " + error.Problem());
    }
  }
}

TEST(MeshMapSettings, IneffectiveSettingsOnePerLine)
{
  // Whether an option acts depends on the rest of the settings: size 3 is reported with cubic but
  // not with normal projection, and sides acts in cubic until flat is set. Rows that set no type
  // rely on cubic being the default.
  struct Row
  {
    const char* what;
    std::function<void(MeshMapSettings&)> change;
    std::vector<std::string> options;  // the options warned about, in order
  } rows[] = {
    {"defaults", [](MeshMapSettings&) {}, {}},
    {"every setting that acts in cubic",
     [](MeshMapSettings& s) { s.flipS = true, s.scaleS = 2, s.sides = SideChoice::Vertex; },
     {}},
    {"flips with per-face",
     [](MeshMapSettings& s) { s.perFace = true, s.flipS = s.flipT = true; },
     {"--flip-s", "--flip-t"}},
    {"size with cubic", [](MeshMapSettings& s) { s.size = 3; }, {"--size"}},
    {"size with normal", [](MeshMapSettings& s) { s.type = NormalProjectionMapping, s.size = 3; }, {}},
    {"use-normal outside planar",
     [](MeshMapSettings& s) { s.type = SphericalMapping, s.useNormal = true; },
     {"--use-normal"}},
    {"adaptive coefficient outside adaptive", [](MeshMapSettings& s) { s.adaptiveCoeff = 4; }, {"--adaptive-coeff"}},
    {"sides outside cubic and cylindrical",
     [](MeshMapSettings& s) { s.type = PlanarMapping, s.sides = SideChoice::Face; },
     {"--sides"}},
    {"sides with flat", [](MeshMapSettings& s) { s.flat = true, s.sides = SideChoice::Vertex; }, {"--sides"}},
    {"fix-seams outside the seam types", [](MeshMapSettings& s) { s.fixSeams = true; }, {"--fix-seams"}},
    {"no-fix-seams with spherical", [](MeshMapSettings& s) { s.type = SphericalMapping, s.fixSeams = false; }, {}},
    {"uv-source outside uv", [](MeshMapSettings& s) { s.uvSource = 1; }, {"--uv-source"}},
    {"gizmo options with uv",
     [](MeshMapSettings& s) { s.type = ExplicitUVMapping, s.gizmoScale = 2, s.axis = GizmoAxis::Y; },
     {"--gizmo-scale", "--axis"}},
    {"smooth normals with flat",
     [](MeshMapSettings& s) { s.flat = true, s.smoothNormals = true; },
     {"--smooth-normals"}},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.what);
    MeshMapSettings settings;
    row.change(settings);
    const std::vector<IneffectiveSetting> notes = settings.IneffectiveSettings();
    // Must stop the test on a mismatch, because the loop below indexes row.options by the position
    // in notes.
    ASSERT_EQ(notes.size(), row.options.size());
    for (std::size_t k = 0; k < notes.size(); ++k)
    {
      const std::string line = ToolLine(notes[k]);
      // Searching backwards from position 0 can match only at the start of the line, which makes
      // this a prefix test. The text after the option keeps a longer option name from matching.
      EXPECT_EQ(line.rfind(row.options[k] + " plays no part ", 0), 0u) << line;
    }
  }
}

TEST(MeshMapSettings, NamesRoundTrip)
{
  for (FitMode mode : {FitMode::Aspect, FitMode::Stretch, FitMode::Off})
  {
    // Starting from Off, Aspect and Stretch can compare equal only if the parser wrote its result.
    FitMode back = FitMode::Off;
    ASSERT_TRUE(FitModeFromName(FitModeName(mode), back));
    EXPECT_EQ(back, mode);
  }
  for (GizmoAxis axis : {GizmoAxis::X, GizmoAxis::Y, GizmoAxis::Z, GizmoAxis::NegX, GizmoAxis::NegY, GizmoAxis::NegZ})
  {
    GizmoAxis back = GizmoAxis::Z;
    ASSERT_TRUE(GizmoAxisFromName(GizmoAxisName(axis), back));
    EXPECT_EQ(back, axis);
    // The turn takes the gizmo's z onto the named model axis and is a rotation.
    const XelMath3x3Matrix turn = GizmoAxisTurn(axis);
    // A mirroring matrix would give -1.
    EXPECT_EQ(turn.Determinant(), 1.0);
  }
  // The third column is the image of (0, 0, 1), so it shows where the gizmo's z goes, which the
  // determinant cannot tell.
  XelMathVector z;
  GizmoAxisTurn(GizmoAxis::NegY).GetThirdColumn(z);
  EXPECT_EQ(z.GetY(), -1.0);
  SideChoice side = SideChoice::Face;
  EXPECT_TRUE(SideChoiceFromName("vertex", side));
  EXPECT_EQ(side, SideChoice::Vertex);
  // Names are case-sensitive.
  EXPECT_FALSE(SideChoiceFromName("Vertex", side));
  // A value other than the one a reset might leave shows that a refused name, here a null pointer,
  // keeps the caller's variable unchanged.
  FitMode mode = FitMode::Stretch;
  EXPECT_FALSE(FitModeFromName(nullptr, mode));
  EXPECT_EQ(mode, FitMode::Stretch);
}

// The gizmo placement composes T * Rz * Ry * Rx * S * M: a point goes through M first.
TEST(MeshMapSettings, GizmoPlacementOrder)
{
  // The values are chosen so that a wrong order changes the result: scaling before M would give y
  // = 1 instead of 2, and translating before the scale would give z = 10 instead of 5.
  MeshMapSettings settings;
  settings.matrix[3] = 1;  // M moves by +x
  settings.gizmoScale = 2;
  settings.rotateGizmoDegrees[2] = 90;
  settings.translate[2] = 5;
  const XelMathPoint p = settings.GizmoPlacement() * XelMathPoint(0, 0, 0);
  // (0,0,0) -> M (1,0,0) -> S (2,0,0) -> Rz (0,2,0) -> T (0,2,5)
  EXPECT_NEAR(p.GetX(), 0.0, 1e-15);
  // Comparing y and z to within a few float steps works because they are far from zero. The x
  // above needs an absolute tolerance, since the cosine of 90 degrees in doubles can leave about
  // 1.2e-16 after doubling.
  EXPECT_DOUBLE_EQ(p.GetY(), 2.0);
  EXPECT_DOUBLE_EQ(p.GetZ(), 5.0);
}
